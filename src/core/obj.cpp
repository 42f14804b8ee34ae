// Text to number and back, raw arithmetic, the one-byte size encoding,
// the message formatter and printable chunk names.
#include "core/obj.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/str.h"
#include "debug/dbg.h"
#include "runtime/call.h"
#include "runtime/error.h"
#include "vm/vm.h"

// Converts between text and doubles, encodes sizes, and builds message and chunk-name text. Text
// is tried first by a short whole-decimal reader, then by the hex reader or the host's strtod, and
// it counts as a number only if nothing but spaces follows the digits. On the way back, whole
// numbers below a limit go to a digit writer that fills backwards from the end, the rest to
// snprintf. The message formatter pushes its pieces on the thread's stack and joins them with one
// concatenation.
int obj_hex_digit_value(int c) {
  if (char_is_digit(c)) return c - '0';
  // Setting bit 0x20 folds capitals onto small letters: 'A' is 65, becomes 97, and 97 - 87 is 10.
  // The caller must already know that c is a hex digit.
  return (c | 0x20) - 87;
}

// Gathers all digits into one mantissa and places the point by exponent: "0x1.8p1" gives r = 24
// and e = -4 + 1, so 24 * 2^-3 = 3. On failure end stays at text, which is how
// obj_string_to_number tells a failed read from a real zero.
double obj_hex_string_to_number(const char *text, char **end) {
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
  for (; char_is_xdigit(*s); s++, digits++) r = r * 16.0 + obj_hex_digit_value(*s);
  if (*s == '.') {
    for (s++; char_is_xdigit(*s); s++, digits++, fraction_digits++)
      r = r * 16.0 + obj_hex_digit_value(*s);
  }
  if (digits == 0) return 0.0;
  long e = -4 * fraction_digits;
  *end = reinterpret_cast<char *>(const_cast<unsigned char *>(s));
  // end already stands before the 'p' and moves on only after an exponent digit, so "0x1p" leaves
  // the 'p' over and obj_string_to_number rejects it.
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
  // Negating the double, not the integer, keeps the sign of "-0".
  double d = static_cast<double>(v);
  *out = negative ? -d : d;
  return true;
}

// text needs a zero byte at text[length], since strpbrk and strtod take no length. out is written
// only on success.
bool obj_string_to_number(const char *text, size_t length, double *out) {
  if (short_decimal_to_number(text, length, out)) return true;
  // The host conversion would accept the words inf and nan.
  if (std::strpbrk(text, "nN") != nullptr) return false;
  char *end;
  double r;
  if (std::strpbrk(text, "xX") != nullptr)
    r = obj_hex_string_to_number(text, &end);
  else
    r = std::strtod(text, &end);
  if (end == text) return false;
  while (char_is_space(*end)) end++;
  if (end != text + length) return false;  // trailing text or an embedded zero
  *out = r;
  return true;
}

double obj_arith(int op, double a, double b) {
  switch (op) {
    case ARITH_ADD: return a + b;
    case ARITH_SUB: return a - b;
    case ARITH_MUL: return a * b;
    case ARITH_DIV: return a / b;
    // The floor gives the result the divisor's sign: -5 mod 3 is -5 - (-2 * 3) = 1, where fmod
    // would give -2.
    case ARITH_MOD: return a - std::floor(a / b) * b;
    case ARITH_POW: return std::pow(a, b);
    case ARITH_UNM: return -a;
    default: return 0.0;
  }
}

// Packs an exponent above three mantissa bits, which obj_float_byte_to_int reads back as (8 +
// mantissa) << (exponent - 1). Each halving rounds up, so the encoded size never falls below x: 17
// becomes 9 with e = 1, giving byte 17, which decodes to 18. Sizes below 16 come back exact.
int obj_int_to_float_byte(unsigned x) {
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

// Finds the bit length of x - 1, eight bits at a time: 1000 becomes 999, one shift leaves 3 with l
// = 8, and 8 + 2 = 10. An x of 0 wraps round and gives 32.
int obj_ceil_log2(unsigned x) {
  int l = 0;
  x--;
  while (x >= 256) {
    l += 8;
    x >>= 8;
  }
  return l + BIT_LENGTH[x];
}

const char OBJ_DIGIT_PAIRS[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int obj_uint_to_text(uint64_t v, char *buffer) {
  // Narrower divisions where the value allows.
  if (v <= UINT32_MAX) {
    int length = obj_decimal_length(static_cast<uint32_t>(v));
    obj_write_decimal(static_cast<uint32_t>(v), buffer + length);
    return length;
  }
  int length = obj_decimal_length(v);
  obj_write_decimal(v, buffer + length);
  return length;
}

int obj_number_to_text(double n, char *buffer) {
  // Whole numbers of at most 14 digits print as plain digits under
  // NUMBER_FORMAT; they are most of what gets converted, and the host
  // formatter is slow. Negative zero keeps its sign through the slow path.
  if (n > -1e14 && n < 1e14) {
    // The range test must come first, because casting a NaN or a double too large for int64_t is
    // undefined. The limit itself is excluded since NUMBER_FORMAT prints it as 1e+14.
    int64_t i = static_cast<int64_t>(n);
    if (static_cast<double>(i) == n && (i != 0 || !std::signbit(n))) {
      int length = 0;
      uint64_t magnitude = static_cast<uint64_t>(i);
      if (i < 0) {
        buffer[length++] = '-';
        magnitude = 0 - magnitude;
      }
      length += obj_uint_to_text(magnitude, buffer + length);
      buffer[length] = '\0';
      return length;
    }
  }
  return std::snprintf(buffer, NUMBER_BUFFER_SIZE, NUMBER_FORMAT, n);
}

// ---- formatted messages ----

static void push_text(KezThread *T, const char *text, size_t length) {
  String *s = str_new(T, text, length);
  set_string(T->top, s);
  T->top++;
}

// Each option adds two stack values, the literal run before it (even an empty one) and its
// argument; the tail adds one more. "%s:%d" thus pushes five, which is n + 1 with n = 4. The
// joined string stays on the stack, and the returned pointer reads its bytes, so it must not
// outlive that string.
const char *obj_push_vformat(KezThread *T, const char *format, va_list args) {
  int n = 0;
  for (;;) {
    const char *e = std::strchr(format, '%');
    if (e == nullptr) break;
    stack_ensure(T, 2);
    push_text(T, format, static_cast<size_t>(e - format));
    switch (e[1]) {
      case 's': {
        const char *s = va_arg(args, const char *);
        if (s == nullptr) s = "(null)";
        push_text(T, s, std::strlen(s));
        break;
      }
      case 'c': {
        // Varargs promote a char to int, so it has to be fetched as int.
        char c = static_cast<char>(va_arg(args, int));
        push_text(T, &c, 1);
        break;
      }
      case 'd':
        set_number(T->top, static_cast<double>(va_arg(args, int)));
        T->top++;
        break;
      case 'f':
        set_number(T->top, va_arg(args, double));
        T->top++;
        break;
      case 'p': {
        char buffer[4 * sizeof(void *) + 8];
        int l = std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void *));
        push_text(T, buffer, static_cast<size_t>(l));
        break;
      }
      case '%':
        push_text(T, "%", 1);
        break;
      default:
        error_runtime(T, "invalid option '%%%c' to 'kez_pushfstring'", e[1]);
    }
    n += 2;
    format = e + 2;
  }
  stack_ensure(T, 1);
  push_text(T, format, std::strlen(format));
  if (n > 0) vm_concat(T, n + 1);
  return val_text(T->top - 1);
}

const char *obj_push_format(KezThread *T, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const char *text = obj_push_vformat(T, format, args);
  va_end(args);
  return text;
}

// ---- printable chunk names ----

void obj_chunk_id(char *out, const char *source, size_t size) {
  size_t l = std::strlen(source);
  if (*source == '=') {  // literal name
    // l counts the marker, so it equals the length of the rest plus its terminator.
    if (l <= size) {
      std::memcpy(out, source + 1, l);  // the rest and its terminator
    } else {
      std::memcpy(out, source + 1, size - 1);
      out[size - 1] = '\0';
    }
  } else if (*source == '@') {  // file name: keep its end
    if (l <= size) {
      std::memcpy(out, source + 1, l);
    } else {
      std::memcpy(out, "...", 3);
      // Dots, tail and terminator fill size exactly: with size 20 and l = 30, 16 bytes are copied
      // from index 14.
      std::memcpy(out + 3, source + l - (size - 4), size - 4);
      out[size - 1] = '\0';
    }
  } else {  // source text: its first line, marked when cut
    static const char PREFIX[] = "[string \"";
    static const char SUFFIX[] = "\"]";
    kez_assert(size > 15);
    const char *newline = std::strchr(source, '\n');
    size_t room = size - 15;  // prefix, "...", suffix and terminator
    char *p = out;
    std::memcpy(p, PREFIX, sizeof PREFIX - 1);
    p += sizeof PREFIX - 1;
    if (l < room && newline == nullptr) {
      std::memcpy(p, source, l);
      p += l;
    } else {
      // Text cut at a newline gets the dots even when its first line fits.
      if (newline != nullptr) l = static_cast<size_t>(newline - source);
      if (l > room) l = room;
      std::memcpy(p, source, l);
      p += l;
      std::memcpy(p, "...", 3);
      p += 3;
    }
    std::memcpy(p, SUFFIX, sizeof SUFFIX);
  }
}
