// Text to number and back, raw arithmetic and the one-byte size encoding.
#include "core/number.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/chartype.h"
#include "core/str.h"
#include "runtime/call.h"
#include "runtime/error.h"
#include "vm/vm.h"

int num_hex_digit_value(int c) {
  if (char_is_digit(c)) return c - '0';
  return (c | 0x20) - 87;
}

double num_hex_string_to_number(const char *text, char **end) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  *end = const_cast<char *>(text);
  while (char_is_space(*s)) s++;
  bool negative = false;
  if (*s == '-') {
    negative = true;
    s++;
  } else if (*s == '+') {
    s++;
  }
  if (!(s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))) return 0.0;
  s += 2;
  double r = 0.0;
  long digits = 0, fraction_digits = 0;
  for (; char_is_xdigit(*s); s++, digits++) r = r * 16.0 + num_hex_digit_value(*s);
  if (*s == '.') {
    for (s++; char_is_xdigit(*s); s++, digits++, fraction_digits++)
      r = r * 16.0 + num_hex_digit_value(*s);
  }
  if (digits == 0) return 0.0;
  long e = -4 * fraction_digits;
  *end = reinterpret_cast<char *>(const_cast<unsigned char *>(s));
  if (*s == 'p' || *s == 'P') {
    s++;
    int sign = 1;
    if (*s == '-') {
      sign = -1;
      s++;
    } else if (*s == '+') {
      s++;
    }
    if (char_is_digit(*s)) {
      long exp = 0;
      // Saturate: past this any finite mantissa is already 0 or infinite.
      for (; char_is_digit(*s); s++)
        if (exp < 100000000) exp = exp * 10 + (*s - '0');
      e += sign * exp;
      *end = reinterpret_cast<char *>(const_cast<unsigned char *>(s));
    }
  }
  if (e > INT_MAX) e = INT_MAX;
  if (e < INT_MIN) e = INT_MIN;
  r = std::ldexp(r, static_cast<int>(e));
  return negative ? -r : r;
}

// Whole decimal numbers of up to 15 digits, the common case, are read
// here: they are exact in a double, as the host conversion gives them.
// Anything else (even a space the locale adds) is left to the full path.
static bool short_decimal_to_number(const char *text, size_t length, double *out) {
  const char *p = text;
  const char *end = text + length;
  while (p < end && char_is_space(*p)) p++;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  const char *digits = p;
  uint64_t v = 0;
  for (; p < end && char_is_digit(*p); p++) {
    if (p - digits == 15) return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (p == digits) return false;
  while (p < end && char_is_space(*p)) p++;
  if (p != end) return false;
  double d = static_cast<double>(v);
  *out = negative ? -d : d;
  return true;
}

bool num_string_to_number(const char *text, size_t length, double *out) {
  if (short_decimal_to_number(text, length, out)) return true;
  // The host conversion would accept the words inf and nan.
  if (std::strpbrk(text, "nN") != nullptr) return false;
  char *end;
  double r;
  if (std::strpbrk(text, "xX") != nullptr)
    r = num_hex_string_to_number(text, &end);
  else
    r = std::strtod(text, &end);
  if (end == text) return false;
  while (char_is_space(*end)) end++;
  if (end != text + length) return false;  // trailing text or an embedded zero
  *out = r;
  return true;
}

double num_arith(int op, double a, double b) {
  switch (op) {
    case ARITH_ADD: return a + b;
    case ARITH_SUB: return a - b;
    case ARITH_MUL: return a * b;
    case ARITH_DIV: return a / b;
    case ARITH_MOD: return a - std::floor(a / b) * b;
    case ARITH_POW: return std::pow(a, b);
    case ARITH_UNM: return -a;
    default: return 0.0;
  }
}

int num_int_to_float_byte(unsigned x) {
  if (x < 8) return static_cast<int>(x);
  uint64_t v = x;  // wide, so that rounding up cannot wrap
  int e = 0;
  while (v >= 16) {
    v = (v + 1) >> 1;
    e++;
  }
  return ((e + 1) << 3) | static_cast<int>(v - 8);
}

static const uint8_t BIT_LENGTH[256] = {
    0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

int num_ceil_log2(unsigned x) {
  int l = 0;
  x--;
  while (x >= 256) {
    l += 8;
    x >>= 8;
  }
  return l + BIT_LENGTH[x];
}

const char NUM_DIGIT_PAIRS[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int num_uint_to_text(uint64_t v, char *buffer) {
  // Narrower divisions where the value allows.
  if (v <= UINT32_MAX) {
    int length = num_decimal_length(static_cast<uint32_t>(v));
    num_write_decimal(static_cast<uint32_t>(v), buffer + length);
    return length;
  }
  int length = num_decimal_length(v);
  num_write_decimal(v, buffer + length);
  return length;
}

int num_to_text(double n, char *buffer) {
  // Whole numbers of at most 14 digits print as plain digits under
  // NUMBER_FORMAT; they are most of what gets converted, and the host
  // formatter is slow. Negative zero keeps its sign through the slow path.
  if (n > -1e14 && n < 1e14) {
    int64_t i = static_cast<int64_t>(n);
    if (static_cast<double>(i) == n && (i != 0 || !std::signbit(n))) {
      int length = 0;
      uint64_t magnitude = static_cast<uint64_t>(i);
      if (i < 0) {
        buffer[length++] = '-';
        magnitude = 0 - magnitude;
      }
      length += num_uint_to_text(magnitude, buffer + length);
      buffer[length] = '\0';
      return length;
    }
  }
  return std::snprintf(buffer, NUMBER_BUFFER_SIZE, NUMBER_FORMAT, n);
}

