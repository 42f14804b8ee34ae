// Numbers and text: conversions, raw arithmetic, the one-byte float size
// encoding, the formatted-message engine and printable chunk names.
#ifndef KEZ_CORE_OBJ_H
#define KEZ_CORE_OBJ_H

#include <cstdarg>
#include <cstring>

#include "core/object.h"

#define NUMBER_FORMAT "%.14g"
constexpr int NUMBER_BUFFER_SIZE = 32;

enum ArithOp { ARITH_ADD, ARITH_SUB, ARITH_MUL, ARITH_DIV, ARITH_MOD, ARITH_POW, ARITH_UNM };

bool obj_string_to_number(const char *text, size_t length, double *out);
double obj_hex_string_to_number(const char *text, char **end);
int obj_hex_digit_value(int c);
double obj_arith(int op, double a, double b);
int obj_int_to_float_byte(unsigned x);
// Inline: every table constructor with a size hint decodes two of them.
inline int obj_float_byte_to_int(int b) {
  int e = (b >> 3) & 31;
  if (e == 0) return b;
  uint64_t v = static_cast<uint64_t>((b & 7) + 8) << (e - 1);
  return v > 2147483647u ? 2147483647 : static_cast<int>(v);
}
int obj_ceil_log2(unsigned x);
// Adding 2^52 + 2^51 puts the integer part of n into the low 32 bits of
// the mantissa (rounded to nearest, ties to even).
inline uint32_t obj_number_to_uint32(double n) {
  double d = n + 6755399441055744.0;
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return static_cast<uint32_t>(bits);
}
inline int32_t obj_number_to_int(double n) {
  return static_cast<int32_t>(obj_number_to_uint32(n));
}
// Writes the text of n (NUMBER_FORMAT) into buffer; returns its length.
int obj_number_to_text(double n, char *buffer);
// Writes the decimal digits of v (no terminator); returns their count.
int obj_uint_to_text(uint64_t v, char *buffer);
// The two digits of each value below 100, for writers that count first
// and then fill in place from the last digit down.
extern const char OBJ_DIGIT_PAIRS[201];
// Narrower unsigned types divide faster: callers pass the narrowest that
// holds the value.
template <typename U>
inline int obj_decimal_length(U v) {
  int n = 1;
  for (;;) {
    if (v < 10) return n;
    if (v < 100) return n + 1;
    if (v < 1000) return n + 2;
    if (v < 10000) return n + 3;
    v /= 10000;
    n += 4;
  }
}
// Writes the decimal digits of v so that the last one is just before end.
template <typename U>
inline void obj_write_decimal(U v, char *end) {
  while (v >= 100) {
    std::memcpy(end -= 2, &OBJ_DIGIT_PAIRS[(v % 100) * 2], 2);
    v /= 100;
  }
  if (v >= 10)
    std::memcpy(end - 2, &OBJ_DIGIT_PAIRS[v * 2], 2);
  else
    end[-1] = static_cast<char>('0' + v);
}
const char *obj_push_vformat(KezThread *T, const char *format, va_list args);
const char *obj_push_format(KezThread *T, const char *format, ...);
void obj_chunk_id(char *out, const char *source, size_t size);

// Character classes shared by the lexer and the conversions: fixed ASCII
// data, independent of the locale. The table is indexed by the byte as
// unsigned char, so the end-of-stream mark -1 lands on 255, which has no
// class, and plain (possibly signed) chars are safe to pass.
constexpr uint8_t CLASS_ALPHA = 1;
constexpr uint8_t CLASS_DIGIT = 2;
constexpr uint8_t CLASS_PRINT = 4;
constexpr uint8_t CLASS_SPACE = 8;
constexpr uint8_t CLASS_XDIGIT = 16;
extern const uint8_t CHAR_CLASSES[256];
inline bool char_has_class(int c, uint8_t cls) {
  return (CHAR_CLASSES[static_cast<unsigned char>(c)] & cls) != 0;
}
inline bool char_is_space(int c) { return char_has_class(c, CLASS_SPACE); }
inline bool char_is_digit(int c) { return char_has_class(c, CLASS_DIGIT); }
inline bool char_is_xdigit(int c) { return char_has_class(c, CLASS_XDIGIT); }
inline bool char_is_alpha(int c) { return char_has_class(c, CLASS_ALPHA); }  // letters and '_'
inline bool char_is_alnum(int c) { return char_has_class(c, CLASS_ALPHA | CLASS_DIGIT); }
inline bool char_is_print(int c) { return char_has_class(c, CLASS_PRINT); }

#endif
