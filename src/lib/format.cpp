// string.format. The host formatter defines every conversion; the common
// ones (integers, plain strings and fixed-point numbers without the "#"
// flag or an integer precision) are written here directly with the same
// results, because a call of the host formatter costs more than the item.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kezaux.h"
#include "core/str.h"
#include "lib/strlib.h"
#include "runtime/state.h"
#include "vm/tm.h"

namespace {

// Every formatted item fits this size: widths and precisions have at
// most two digits.
constexpr size_t FORMAT_ITEM_SIZE = AUX_BUFFER_SIZE;
// Room for '%', five flags, width, '.', precision, the conversion and the
// terminator.
constexpr size_t FORMAT_SPEC_SIZE = 32;
constexpr char FORMAT_FLAGS[] = "-+ #0";
// Longest "%s" argument still run through the formatter; longer ones are
// copied whole so they never meet the item limit.
constexpr size_t FORMAT_LONG_STRING = 100;

struct FormatSpec {
  const char *start;  // the specification after '%', through the conversion
  size_t length;
  bool left;                    // "-"
  bool zero;                    // "0"
  bool plus;                    // "+"
  bool space;                   // " "
  bool alternate;               // "#"
  size_t width;
  int precision;  // -1 when absent
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses the specification at p (just after '%') into spec and returns the
// address of its conversion character.
const char *scan_format(Thread *T, const char *p, FormatSpec *spec) {
  const char *start = p;
  spec->left = spec->zero = spec->plus = spec->space = spec->alternate = false;
  for (;; p++) {
    switch (*p) {
      case '-': spec->left = true; continue;
      case '0': spec->zero = true; continue;
      case '+': spec->plus = true; continue;
      case ' ': spec->space = true; continue;
      case '#': spec->alternate = true; continue;
      default: break;
    }
    break;
  }
  if (static_cast<size_t>(p - start) >= sizeof(FORMAT_FLAGS))
    kezaux_error(T, "invalid format (repeated flags)");
  spec->width = 0;
  for (int i = 0; i < 2 && is_digit(*p); i++, p++) spec->width = spec->width * 10 + (*p - '0');
  spec->precision = -1;
  if (*p == '.') {
    p++;
    spec->precision = 0;
    for (int i = 0; i < 2 && is_digit(*p); i++, p++)
      spec->precision = spec->precision * 10 + (*p - '0');
  }
  if (is_digit(*p)) kezaux_error(T, "invalid format (width or precision too long)");
  spec->start = start;
  spec->length = static_cast<size_t>(p - start) + 1;
  return p;
}

// Appends the sign (0 for none) and body, padded to the width: blanks on
// the left, blanks on the right with "-", or zeros between the sign and
// the body when zero_fill is asked and "-" is not.
void add_item(AuxBuffer *b, const FormatSpec &spec, bool zero_fill, char sign, const char *body,
              size_t length) {
  size_t size = length + (sign != 0);
  size_t pad = spec.width > size ? spec.width - size : 0;
  char *out = kezaux_reservebuffer(b, size + pad);
  char *p = out;
  // Paddings are short: plain loops beat calls of the block routines.
  if (!spec.left && !zero_fill)
    for (size_t i = 0; i < pad; i++) *p++ = ' ';
  if (sign != 0) *p++ = sign;
  if (!spec.left && zero_fill)
    for (size_t i = 0; i < pad; i++) *p++ = '0';
  std::memcpy(p, body, length);
  p += length;
  if (spec.left)
    for (size_t i = 0; i < pad; i++) *p++ = ' ';
  kezaux_commit(b, static_cast<size_t>(p - out));
}

// Writes the digits of v in base BASE backward, ending at end; returns the
// first one. The base is a constant so that no division is left.
template <unsigned BASE>
char *digits_before(char *end, unsigned long long v, const char *alphabet) {
  do {
    *--end = alphabet[v % BASE];
    v /= BASE;
  } while (v != 0);
  return end;
}

constexpr const char LOWER_DIGITS[] = "0123456789abcdef";
constexpr const char UPPER_DIGITS[] = "0123456789ABCDEF";

// Integer conversions without "#" or a precision.
bool is_plain_integer(const FormatSpec &spec) { return !spec.alternate && spec.precision < 0; }

void add_integer(AuxBuffer *b, const FormatSpec &spec, char sign, unsigned long long v,
                 char conversion) {
  char digits[32];
  char *end = digits + sizeof digits;
  char *start;
  switch (conversion) {
    case 'o': start = digits_before<8>(end, v, LOWER_DIGITS); break;
    case 'x': start = digits_before<16>(end, v, LOWER_DIGITS); break;
    case 'X': start = digits_before<16>(end, v, UPPER_DIGITS); break;
    default: start = digits_before<10>(end, v, LOWER_DIGITS); break;
  }
  add_item(b, spec, spec.zero, sign, start, static_cast<size_t>(end - start));
}

char sign_of(const FormatSpec &spec, bool negative) {
  if (negative) return '-';
  if (spec.plus) return '+';
  return spec.space ? ' ' : 0;
}

constexpr unsigned long long POWERS_OF_TEN[] = {1ull,
                                                10ull,
                                                100ull,
                                                1000ull,
                                                10000ull,
                                                100000ull,
                                                1000000ull,
                                                10000000ull,
                                                100000000ull,
                                                1000000000ull,
                                                10000000000ull,
                                                100000000000ull,
                                                1000000000000ull,
                                                10000000000000ull,
                                                100000000000000ull,
                                                1000000000000000ull,
                                                10000000000000000ull,
                                                100000000000000000ull};
constexpr int MAX_FIXED_PRECISION = 17;

// The magnitude of x scaled by 10^precision and rounded to an integer
// exactly as the host formatter rounds (to nearest, ties to even, on the
// exact binary value). False, leaving the host formatter to do it, when
// the result could pass 10^18 (or x is not finite).
bool scaled_magnitude(double x, int precision, unsigned long long *out) {
  double ax = std::fabs(x);
  // Keeps the scaled value below 10^18 < 2^64.
  if (!(ax < 1e18 / static_cast<double>(POWERS_OF_TEN[precision]))) return false;
  uint64_t bits;
  std::memcpy(&bits, &ax, sizeof bits);
  int exponent = static_cast<int>(bits >> 52);
  uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
  if (exponent == 0) {
    exponent = 1;  // subnormal (or zero): no hidden bit
  } else {
    mantissa |= uint64_t(1) << 52;
  }
  exponent -= 1075;  // ax = mantissa * 2^exponent
  unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * POWERS_OF_TEN[precision];
  if (exponent >= 0) {
    *out = static_cast<unsigned long long>(scaled << exponent);
    return true;
  }
  int shift = -exponent;
  if (shift >= 128) {  // below half a unit: scaled < 2^127 <= 2^(shift - 1)
    *out = 0;
    return true;
  }
  unsigned __int128 q = scaled >> shift;
  unsigned __int128 rest = scaled - (q << shift);
  unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (rest > half || (rest == half && (q & 1) != 0)) q++;
  *out = static_cast<unsigned long long>(q);
  return true;
}

// "%f" without "#": false when the host formatter must do it.
bool add_fixed(AuxBuffer *b, const FormatSpec &spec, double x) {
  int precision = spec.precision < 0 ? 6 : spec.precision;
  unsigned long long q;
  if (spec.alternate || precision > MAX_FIXED_PRECISION || !scaled_magnitude(x, precision, &q))
    return false;
  char body[48];
  char *end = body + sizeof body;
  char *p = end;
  if (precision > 0) {
    unsigned long long fraction = q % POWERS_OF_TEN[precision];
    q /= POWERS_OF_TEN[precision];
    for (int i = 0; i < precision; i++) {
      *--p = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    *--p = '.';
  }
  p = digits_before<10>(p, q, LOWER_DIGITS);
  add_item(b, spec, spec.zero, sign_of(spec, std::signbit(x)), p, static_cast<size_t>(end - p));
  return true;
}

// A "%s" item of at most FORMAT_LONG_STRING bytes, or one with a
// precision. The host formatter stops at the first zero byte.
void add_string(AuxBuffer *b, const FormatSpec &spec, const char *s, size_t length) {
  if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < length)
    length = static_cast<size_t>(spec.precision);
  const void *zero = std::memchr(s, '\0', length);
  if (zero != nullptr) length = static_cast<size_t>(static_cast<const char *>(zero) - s);
  add_item(b, spec, false, 0, s, length);
}

void add_quoted(Thread *T, AuxBuffer *b, int arg) {
  size_t l;
  const char *s = kezaux_checkstring(T, arg, &l);
  kezaux_addchar(b, '"');
  for (; l > 0; l--, s++) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\' || c == '\n') {
      kezaux_addchar(b, '\\');
      kezaux_addchar(b, static_cast<char>(c));
    } else if (c == '\0' || std::iscntrl(c)) {
      // The byte after the last one is the terminator, never a digit.
      char text[8];
      bool digit_follows = std::isdigit(static_cast<unsigned char>(s[1])) != 0;
      std::snprintf(text, sizeof(text), digit_follows ? "\\%03d" : "\\%d", c);
      kezaux_addstring(b, text);
    } else {
      kezaux_addchar(b, static_cast<char>(c));
    }
  }
  kezaux_addchar(b, '"');
}

// The host formatter writes the item aside and it is copied in, so that
// a format with several items still fits the buffer's inline area.
template <typename V>
void add_host_formatted(AuxBuffer *b, const FormatSpec &spec, V value) {
  char text[FORMAT_SPEC_SIZE];
  text[0] = '%';
  std::memcpy(text + 1, spec.start, spec.length);
  text[spec.length + 1] = '\0';
  char item[FORMAT_ITEM_SIZE];
  int produced = std::snprintf(item, sizeof item, text, value);
  if (produced > 0) kezaux_addbytes(b, item, static_cast<size_t>(produced));
}

// An argument known to be present: a number is read in place, anything
// else goes through the checking conversion.
inline double check_number(Thread *T, int arg) {
  const Value *v = T->frame->function + arg;
  return val_is_number(v) ? val_number(v) : kezaux_checknumber(T, arg);
}

// Whether a string argument may be used as it is for "%s": true when
// strings have no "__tostring". Asked for each item, as a finalizer run
// by the buffer's growth may set one meanwhile.
bool strings_print_plain(Thread *T, const Value *v) {
  Table *mt = tm_metatable_of(G(T), v);
  if (mt == nullptr) return true;
  return val_is_nil(tab_get_short_string(mt, G(T)->tostring_name));
}

}  // namespace

int strlib_format(Thread *T) {
  int top = kez_topindex(T);
  int arg = 1;
  size_t length;
  const char *f = kezaux_checkstring(T, arg, &length);
  const char *end = f + length;
  AuxBuffer b;
  kezaux_startbuffer(T, &b);
  while (f < end) {
    const char *percent = static_cast<const char *>(std::memchr(f, '%', static_cast<size_t>(end - f)));
    if (percent == nullptr) {
      kezaux_addbytes(&b, f, static_cast<size_t>(end - f));
      break;
    }
    if (percent - f == 1)
      kezaux_addchar(&b, *f);
    else
      kezaux_addbytes(&b, f, static_cast<size_t>(percent - f));
    f = percent + 1;
    if (*f == '%') {
      kezaux_addchar(&b, *f++);
      continue;
    }
    FormatSpec spec;
    if (++arg > top) kezaux_argumenterror(T, arg, "no value");
    f = scan_format(T, f, &spec);
    char conversion = *f++;
    switch (conversion) {
      case 'c':
        add_host_formatted(&b, spec, static_cast<int>(kezaux_checkinteger(T, arg)));
        break;
      case 'd':
      case 'i': {
        double n = check_number(T, arg);
        kezaux_argcheck(T, n > -2147483649.0 && n < 2147483648.0, arg,
                        "not a number in proper range");
        int v = static_cast<int>(n);
        if (is_plain_integer(spec)) {
          unsigned long long magnitude =
              v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
          add_integer(&b, spec, sign_of(spec, v < 0), magnitude, 'd');
        } else {
          add_host_formatted(&b, spec, v);
        }
        break;
      }
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        double n = check_number(T, arg);
        kezaux_argcheck(T, n > -1.0 && n < 4294967296.0, arg,
                        "not a non-negative number in proper range");
        unsigned v = static_cast<unsigned>(static_cast<int64_t>(n));
        if (is_plain_integer(spec)) {
          // The sign flags do not apply to unsigned conversions.
          add_integer(&b, spec, 0, v, conversion);
        } else {
          add_host_formatted(&b, spec, v);
        }
        break;
      }
      case 'f': {
        double n = check_number(T, arg);
        if (!add_fixed(&b, spec, n)) add_host_formatted(&b, spec, n);
        break;
      }
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        add_host_formatted(&b, spec, kezaux_checknumber(T, arg));
        break;
      case 'q':
        add_quoted(T, &b, arg);
        break;
      case 's': {
        // A string argument needs no conversion: it is used in place,
        // anchored by its argument slot while the buffer grows.
        const Value *v = T->frame->function + arg;
        if (val_is_string(v) && strings_print_plain(T, v) && !spec.zero &&
            !spec.plus && !spec.space && !spec.alternate) {
          const String *str = val_string(v);
          if (spec.precision < 0 && str->length >= FORMAT_LONG_STRING)
            kezaux_addbytes(&b, str_bytes(str), str->length);
          else
            add_string(&b, spec, str_bytes(str), str->length);
          break;
        }
        // The converted value stays on top while the item is written, so
        // the buffer must not move meanwhile: reserve the longest item
        // first (below FORMAT_LONG_STRING bytes, as width and precision
        // have two digits).
        kezaux_reservebuffer(&b, FORMAT_LONG_STRING);
        size_t l;
        const char *s = kezaux_tostring(T, arg, &l);
        if (spec.precision < 0 && l >= FORMAT_LONG_STRING) {
          kezaux_addstackvalue(&b);
        } else {
          // Only "-" has a defined meaning for strings; other flags go to
          // the host formatter.
          if (spec.zero || spec.plus || spec.space || spec.alternate)
            add_host_formatted(&b, spec, s);
          else
            add_string(&b, spec, s, l);
          kez_pop(T, 1);
        }
        break;
      }
      default:
        return kezaux_error(T, "invalid option '%%%c' to 'format'", conversion);
    }
  }
  kezaux_finishbuffer(&b);
  return 1;
}
