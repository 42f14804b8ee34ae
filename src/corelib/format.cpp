// string.format. The host formatter defines every conversion; the common
// ones (integers, plain strings and fixed-point numbers without the "#"
// flag or an integer precision) are written here directly with the same
// results, because a call of the host formatter costs more than the item.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kezaux.h"
#include "core/number.h"
#include "core/str.h"
#include "gc/gc.h"
#include "corelib/strlib.h"
#include "runtime/state.h"
#include "vm/metamethod.h"

namespace {

// Every formatted item fits this size: widths and precisions have at
// most two digits.
constexpr size_t FORMAT_ITEM_SIZE = KEZ_AUX_BUFFER_SIZE;
// Room for '%', five flags, width, '.', precision, the conversion and the
// terminator.
constexpr size_t FORMAT_SPEC_SIZE = 32;
constexpr char FORMAT_FLAGS[] = "-+ #0";
// Longest "%s" argument still run through the formatter; longer ones are
// copied whole so they never meet the item limit.
constexpr size_t FORMAT_LONG_STRING = 100;
// Items are written with word stores that may pass their end by up to
// this many bytes; each reservation covers them.
constexpr size_t ITEM_SLACK = 16;

struct FormatSpec {
  size_t start;  // offset in the format of the specification after '%'
  size_t length;  // through the conversion
  bool left;                    // "-"
  bool zero;                    // "0"
  bool plus;                    // "+"
  bool space;                   // " "
  bool alternate;               // "#"
  size_t width;
  int precision;  // -1 when absent
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What parse_spec found wrong, if anything.
enum SpecFault { SPEC_OK, SPEC_REPEATED_FLAGS, SPEC_TOO_LONG };

// Parses the specification at p (just after '%', in the format at base)
// into spec and sets *end to the address of its conversion character.
inline SpecFault parse_spec(const char *base, const char *p, FormatSpec *spec, const char **end) {
  const char *start = p;
  bool left = false, zero = false, plus = false, space = false, alternate = false;
  // Every flag sorts at or below '0', most specifications start above it.
  for (; *p <= '0'; p++) {
    char c = *p;
    if (c == '-')
      left = true;
    else if (c == '0')
      zero = true;
    else if (c == '+')
      plus = true;
    else if (c == ' ')
      space = true;
    else if (c == '#')
      alternate = true;
    else
      break;
  }
  if (static_cast<size_t>(p - start) >= sizeof(FORMAT_FLAGS)) return SPEC_REPEATED_FLAGS;
  spec->left = left;
  spec->zero = zero;
  spec->plus = plus;
  spec->space = space;
  spec->alternate = alternate;
  size_t width = 0;
  if (is_digit(*p)) {
    width = static_cast<size_t>(*p++ - '0');
    if (is_digit(*p)) width = width * 10 + static_cast<size_t>(*p++ - '0');
  }
  spec->width = width;
  int precision = -1;
  if (*p == '.') {
    p++;
    precision = 0;
    if (is_digit(*p)) {
      precision = *p++ - '0';
      if (is_digit(*p)) precision = precision * 10 + (*p++ - '0');
    }
  }
  spec->precision = precision;
  if (is_digit(*p)) return SPEC_TOO_LONG;
  spec->start = static_cast<size_t>(start - base);
  spec->length = static_cast<size_t>(p - start) + 1;
  *end = p;
  return SPEC_OK;
}

// parse_spec, raising its faults.
const char *scan_format(KezThread *T, const char *base, const char *p, FormatSpec *spec) {
  const char *end = p;
  switch (parse_spec(base, p, spec, &end)) {
    case SPEC_REPEATED_FLAGS:
      kezaux_error(T, "invalid format (repeated flags)");
      break;
    case SPEC_TOO_LONG:
      kezaux_error(T, "invalid format (width or precision too long)");
      break;
    case SPEC_OK:
      break;
  }
  return end;
}

// The buffer's common case inline: room for n more bytes at its end.
inline char *room_for(KezAuxBuffer *b, size_t n) {
  return b->capacity - b->length >= n ? b->data + b->length : kezaux_reservebuffer(b, n);
}

inline void put_char(KezAuxBuffer *b, char c) {
  if (b->length < b->capacity)
    b->data[b->length++] = c;
  else
    kezaux_addchar(b, c);
}

// Writes n copies of c at p and returns p + n. Paddings are short: two
// word stores (the item's slack covers what passes n) beat a call.
inline char *fill(char *p, size_t n, char c) {
  if (n <= ITEM_SLACK) {
    uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(c);
    std::memcpy(p, &pattern, 8);
    std::memcpy(p + 8, &pattern, 8);
  } else {
    std::memset(p, c, n);
  }
  return p + n;
}

// Reserves an item whose body of length bytes follows an optional sign (0
// for none), padded to the width: blanks on the left, blanks on the right
// with "-", or zeros between the sign and the body when zero_fill is asked
// and "-" is not. Writes what precedes the body and returns where the
// body goes; *trailing gets the count of blanks after it.
inline char *open_item(KezAuxBuffer *b, const FormatSpec &spec, bool zero_fill, char sign,
                       size_t length, size_t *trailing) {
  size_t size = length + (sign != 0);
  size_t pad = spec.width > size ? spec.width - size : 0;
  char *p = room_for(b, size + pad + ITEM_SLACK);
  *trailing = 0;
  if (spec.left)
    *trailing = pad;
  else if (!zero_fill)
    p = fill(p, pad, ' ');
  if (sign != 0) *p++ = sign;
  if (!spec.left && zero_fill) p = fill(p, pad, '0');
  return p;
}

// Ends the item whose body ends at end.
inline void close_item(KezAuxBuffer *b, char *end, size_t trailing) {
  end = fill(end, trailing, ' ');
  b->length = static_cast<size_t>(end - b->data);
}

constexpr const char LOWER_DIGITS[] = "0123456789abcdef";
constexpr const char UPPER_DIGITS[] = "0123456789ABCDEF";

// Integer conversions without "#" or a precision.
bool is_plain_integer(const FormatSpec &spec) { return !spec.alternate && spec.precision < 0; }

inline int bit_length(uint32_t v) { return 32 - kez_clz32(v | 1); }

// The digits are counted first, then written in place from the last one.
KEZ_ALWAYS_INLINE void add_integer(KezAuxBuffer *b, const FormatSpec &spec,
                                                       char sign, uint32_t v, char conversion) {
  size_t length;
  if (conversion == 'x' || conversion == 'X')
    length = static_cast<size_t>((bit_length(v) + 3) / 4);
  else if (conversion == 'o')
    length = static_cast<size_t>((bit_length(v) + 2) / 3);
  else
    length = static_cast<size_t>(num_decimal_length(v));
  size_t trailing;
  char *p = open_item(b, spec, spec.zero, sign, length, &trailing);
  char *end = p + length;
  if (conversion == 'x' || conversion == 'X') {
    const char *alphabet = conversion == 'x' ? LOWER_DIGITS : UPPER_DIGITS;
    char *q = end;
    do {
      *--q = alphabet[v & 15];
      v >>= 4;
    } while (v != 0);
  } else if (conversion == 'o') {
    char *q = end;
    do {
      *--q = static_cast<char>('0' + (v & 7));
      v >>= 3;
    } while (v != 0);
  } else {
    num_write_decimal(v, end);
  }
  close_item(b, end, trailing);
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

// Decimal digits of a value below 10^18.
inline size_t decimal_length64(unsigned long long v) {
  // The narrower type divides faster.
  if (v <= UINT32_MAX) return static_cast<size_t>(num_decimal_length(static_cast<uint32_t>(v)));
  return static_cast<size_t>(num_decimal_length(v));
}

// "%f" without "#": false when the host formatter must do it.
bool add_fixed(KezAuxBuffer *b, const FormatSpec &spec, double x) {
  int precision = spec.precision < 0 ? 6 : spec.precision;
  unsigned long long q;
  if (spec.alternate || precision > MAX_FIXED_PRECISION || !scaled_magnitude(x, precision, &q))
    return false;
  unsigned long long whole = q, fraction = 0;
  if (precision > 0) {
    whole = q / POWERS_OF_TEN[precision];
    fraction = q - whole * POWERS_OF_TEN[precision];
  }
  size_t whole_length = decimal_length64(whole);
  size_t length = whole_length + (precision > 0 ? static_cast<size_t>(precision) + 1 : 0);
  size_t trailing;
  char *p = open_item(b, spec, spec.zero, sign_of(spec, std::signbit(x)), length, &trailing);
  char *end = p + length;
  if (precision > 0) {
    // Exactly precision digits, leading zeros kept.
    char *out = end;
    int k = precision;
    for (; k >= 2; k -= 2) {
      std::memcpy(out -= 2, &NUM_DIGIT_PAIRS[(fraction % 100) * 2], 2);
      fraction /= 100;
    }
    if (k != 0) *--out = static_cast<char>('0' + fraction);
    p[whole_length] = '.';
  }
  if (whole <= UINT32_MAX)
    num_write_decimal(static_cast<uint32_t>(whole), p + whole_length);
  else
    num_uint_to_text(whole, p);
  close_item(b, end, trailing);
  return true;
}

// Bytes before the first zero byte among the first n of s.
inline size_t length_before_zero(const char *s, size_t n) {
  constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
  if (n >= 8 && n <= 16) {
    // Two overlapping words cover every byte.
    uint64_t x, y;
    std::memcpy(&x, s, 8);
    std::memcpy(&y, s + n - 8, 8);
    if (((((x - ONES) & ~x) | ((y - ONES) & ~y)) & HIGHS) == 0) return n;
  } else if (n >= 4 && n < 8) {
    uint32_t x, y;
    std::memcpy(&x, s, 4);
    std::memcpy(&y, s + n - 4, 4);
    constexpr uint32_t ONES32 = 0x01010101u, HIGHS32 = 0x80808080u;
    if (((((x - ONES32) & ~x) | ((y - ONES32) & ~y)) & HIGHS32) == 0) return n;
  } else if (n < 4) {
    size_t i = 0;
    while (i < n && s[i] != '\0') i++;
    return i;
  }
  const void *zero = std::memchr(s, '\0', n);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char *>(zero) - s) : n;
}

// A "%s" item of at most FORMAT_LONG_STRING bytes, or one with a
// precision. The host formatter stops at the first zero byte.
void add_string(KezAuxBuffer *b, const FormatSpec &spec, const char *s, size_t length) {
  if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < length)
    length = static_cast<size_t>(spec.precision);
  length = length_before_zero(s, length);
  size_t trailing;
  char *p = open_item(b, spec, false, 0, length, &trailing);
  str_copy_bytes(p, s, length);
  close_item(b, p + length, trailing);
}

void add_quoted(KezThread *T, KezAuxBuffer *b, int arg) {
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
void add_host_formatted(KezAuxBuffer *b, const char *format, const FormatSpec &spec, V value) {
  char text[FORMAT_SPEC_SIZE];
  text[0] = '%';
  std::memcpy(text + 1, format + spec.start, spec.length);
  text[spec.length + 1] = '\0';
  char item[FORMAT_ITEM_SIZE];
  int produced = std::snprintf(item, sizeof item, text, value);
  if (produced > 0) kezaux_addbytes(b, item, static_cast<size_t>(produced));
}

// An argument known to be present: a number is read in place, anything
// else goes through the checking conversion.
inline double check_number(KezThread *T, int arg) {
  const Value *v = T->frame->function + arg;
  return val_is_number(v) ? val_number(v) : kezaux_checknumber(T, arg);
}

// Whether a string argument may be used as it is for "%s": true when
// strings have no "__tostring". Asked for each item, as a finalizer run
// by the buffer's growth may set one meanwhile.
bool strings_print_plain(KezThread *T, const Value *v) {
  Table *mt = tm_metatable_of(G(T), v);
  if (mt == nullptr) return true;
  return val_is_nil(tab_get_short_string(mt, G(T)->tostring_name));
}

// Writes the item of the given conversion for argument arg, known to be
// present. Inline in both loops: a call costs about as much as the item.
KEZ_ALWAYS_INLINE void add_item(KezThread *T, KezAuxBuffer *b, const char *format, const FormatSpec &spec,
                     char conversion, int arg) {
  switch (conversion) {
    case 'c':
      add_host_formatted(b, format, spec, static_cast<int>(kezaux_checkinteger(T, arg)));
      break;
    case 'd':
    case 'i': {
      double n = check_number(T, arg);
      kezaux_argcheck(T, n > -2147483649.0 && n < 2147483648.0, arg,
                      "not a number in proper range");
      int v = static_cast<int>(n);
      if (is_plain_integer(spec)) {
        uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        add_integer(b, spec, sign_of(spec, v < 0), magnitude, 'd');
      } else {
        add_host_formatted(b, format, spec, v);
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
        add_integer(b, spec, 0, v, conversion);
      } else {
        add_host_formatted(b, format, spec, v);
      }
      break;
    }
    case 'f': {
      double n = check_number(T, arg);
      if (!add_fixed(b, spec, n)) add_host_formatted(b, format, spec, n);
      break;
    }
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      add_host_formatted(b, format, spec, kezaux_checknumber(T, arg));
      break;
    case 'q':
      add_quoted(T, b, arg);
      break;
    case 's': {
      // A string argument needs no conversion: it is used in place,
      // anchored by its argument slot while the buffer grows.
      const Value *v = T->frame->function + arg;
      if (val_is_string(v) && strings_print_plain(T, v) && !spec.zero &&
          !spec.plus && !spec.space && !spec.alternate) {
        const String *str = val_string(v);
        if (spec.precision < 0 && str->length >= FORMAT_LONG_STRING)
          kezaux_addbytes(b, str_bytes(str), str->length);
        else
          add_string(b, spec, str_bytes(str), str->length);
        break;
      }
      // The converted value stays on top while the item is written, so
      // the buffer must not move meanwhile: reserve the longest item
      // first (below FORMAT_LONG_STRING bytes, as width and precision
      // have two digits).
      kezaux_reservebuffer(b, FORMAT_LONG_STRING + ITEM_SLACK);
      size_t l;
      const char *s = kezaux_tostring(T, arg, &l);
      if (spec.precision < 0 && l >= FORMAT_LONG_STRING) {
        kezaux_addstackvalue(b);
      } else {
        // Only "-" has a defined meaning for strings; other flags go to
        // the host formatter.
        if (spec.zero || spec.plus || spec.space || spec.alternate)
          add_host_formatted(b, format, spec, s);
        else
          add_string(b, spec, s, l);
        kez_pop(T, 1);
      }
      break;
    }
    default:
      kezaux_error(T, "invalid option '%%%c' to 'format'", conversion);
  }
}

// Formats the arguments by scanning the format f of length bytes.
void run_scanning(KezThread *T, KezAuxBuffer *b, const char *f, size_t length, int top) {
  const char *format = f, *end = f + length;
  int arg = 1;
  while (f < end) {
    // The text up to the next '%', copied while it is scanned; a long run
    // goes to the block routines.
    char *out = room_for(b, static_cast<size_t>(end - f));
    char *o = out;
    const char *stop = end - f > 16 ? f + 16 : end;
    while (f < stop && *f != '%') *o++ = *f++;
    if (f == stop && f < end && *f != '%') {
      const char *percent =
          static_cast<const char *>(std::memchr(f, '%', static_cast<size_t>(end - f)));
      if (percent == nullptr) percent = end;
      std::memcpy(o, f, static_cast<size_t>(percent - f));
      o += percent - f;
      f = percent;
    }
    b->length += static_cast<size_t>(o - out);
    if (f == end) break;
    f++;  // the '%'
    if (*f == '%') {
      put_char(b, *f++);
      continue;
    }
    FormatSpec spec;
    if (++arg > top) kezaux_argumenterror(T, arg, "no value");
    f = scan_format(T, format, f, &spec);
    char conversion = *f++;
    add_item(T, b, format, spec, conversion, arg);
  }
}
}  // namespace

int strlib_format(KezThread *T) {
  int top = static_cast<int>(T->top - (T->frame->function + 1));
  const Value *fv = T->frame->function + 1;
  KezAuxBuffer b;
  if (top >= 1 && val_is_string(fv)) {
    const String *fs = val_string(fv);
    kezaux_startbuffer(T, &b);
    run_scanning(T, &b, str_bytes(fs), fs->length, top);
  } else {
    size_t length;
    const char *f = kezaux_checkstring(T, 1, &length);
    kezaux_startbuffer(T, &b);
    run_scanning(T, &b, f, length, top);
  }
  if (b.data == b.inline_area) {
    // What kezaux_finishbuffer does for a buffer still in its inline area.
    gc_check(T);
    set_string(T->top, str_new(T, b.data, b.length));
    T->top++;
  } else {
    kezaux_finishbuffer(&b);
  }
  return 1;
}
