// Numbers: conversion between numbers and text, raw arithmetic, and the
// one-byte float size encoding.
#ifndef KEZ_CORE_NUMBER_H
#define KEZ_CORE_NUMBER_H

#include <cstring>

#include "core/object.h"

#define NUMBER_FORMAT "%.14g"
constexpr int NUMBER_BUFFER_SIZE = 32;

enum ArithOp { ARITH_ADD, ARITH_SUB, ARITH_MUL, ARITH_DIV, ARITH_MOD, ARITH_POW, ARITH_UNM };

bool num_string_to_number(const char *text, size_t length, double *out);
double num_hex_string_to_number(const char *text, char **end);
int num_hex_digit_value(int c);
double num_arith(int op, double a, double b);
int num_int_to_float_byte(unsigned x);
// Inline: every table constructor with a size hint decodes two of them.
inline int num_float_byte_to_int(int b) {
  int e = (b >> 3) & 31;
  if (e == 0) return b;
  uint64_t v = static_cast<uint64_t>((b & 7) + 8) << (e - 1);
  return v > 2147483647u ? 2147483647 : static_cast<int>(v);
}
int num_ceil_log2(unsigned x);
// Adding 2^52 + 2^51 puts the integer part of n into the low 32 bits of
// the mantissa (rounded to nearest, ties to even).
inline uint32_t num_to_uint32(double n) {
  double d = n + 6755399441055744.0;
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return static_cast<uint32_t>(bits);
}
inline int32_t num_to_int(double n) {
  return static_cast<int32_t>(num_to_uint32(n));
}
// Writes the text of n (NUMBER_FORMAT) into buffer; returns its length.
int num_to_text(double n, char *buffer);
// Writes the decimal digits of v (no terminator); returns their count.
int num_uint_to_text(uint64_t v, char *buffer);
// The two digits of each value below 100, for writers that count first
// and then fill in place from the last digit down.
extern const char NUM_DIGIT_PAIRS[201];
// Narrower unsigned types divide faster: callers pass the narrowest that
// holds the value.
template <typename U>
inline int num_decimal_length(U v) {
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
inline void num_write_decimal(U v, char *end) {
  while (v >= 100) {
    std::memcpy(end -= 2, &NUM_DIGIT_PAIRS[(v % 100) * 2], 2);
    v /= 100;
  }
  if (v >= 10)
    std::memcpy(end - 2, &NUM_DIGIT_PAIRS[v * 2], 2);
  else
    end[-1] = static_cast<char>('0' + v);
}

#endif
