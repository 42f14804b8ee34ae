// Numbers and text: conversions, raw arithmetic, the one-byte float size
// encoding, the formatted-message engine and printable chunk names.
#ifndef KEZ_CORE_OBJ_H
#define KEZ_CORE_OBJ_H

#include <cstdarg>

#include "core/object.h"

#define NUMBER_FORMAT "%.14g"
constexpr int NUMBER_BUFFER_SIZE = 32;

enum ArithOp { ARITH_ADD, ARITH_SUB, ARITH_MUL, ARITH_DIV, ARITH_MOD, ARITH_POW, ARITH_UNM };

bool obj_string_to_number(const char *text, size_t length, double *out);
double obj_hex_string_to_number(const char *text, char **end);
int obj_hex_digit_value(int c);
double obj_arith(int op, double a, double b);
int obj_int_to_float_byte(unsigned x);
int obj_float_byte_to_int(int b);
int obj_ceil_log2(unsigned x);
int32_t obj_number_to_int(double n);
uint32_t obj_number_to_uint32(double n);
// Writes the text of n (NUMBER_FORMAT) into buffer; returns its length.
int obj_number_to_text(double n, char *buffer);
const char *obj_push_vformat(Thread *T, const char *format, va_list args);
const char *obj_push_format(Thread *T, const char *format, ...);
void obj_chunk_id(char *out, const char *source, size_t size);

// Character classes shared by the lexer and the conversions.
bool char_is_space(int c);
bool char_is_digit(int c);
bool char_is_xdigit(int c);
bool char_is_alpha(int c);  // letters and '_'
bool char_is_alnum(int c);
bool char_is_print(int c);

#endif
