// The utf8 library: encoding code points, and counting, walking and
// validating UTF-8 text held in byte strings. Decoding is strict: no
// overlong forms, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF.
#include <cstdint>

#include "kezaux.h"
#include "corelib/strlib.h"

namespace {

const uint32_t MAX_CODE = 0x10FFFF;
const char INVALID_CODE[] = "invalid UTF-8 code";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
bool is_surrogate(uint32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

// Decodes the sequence that starts s (n bytes available). Returns its
// length and stores the code point, or returns 0 when the bytes there are
// not a whole, shortest-form sequence of a scalar value. The narrowed
// range of the second byte after E0, ED, F0 and F4 is what rules out
// overlongs, surrogates and codes past U+10FFFF.
size_t utf8_decode(const unsigned char *s, size_t n, uint32_t *code) {
  unsigned c = s[0];
  if (c < 0x80) {
    *code = c;
    return 1;
  }
  size_t length;
  uint32_t value;
  unsigned low = 0x80, high = 0xBF;
  if (c < 0xC2) {
    return 0;  // a continuation byte, or the overlong leads C0 and C1
  } else if (c < 0xE0) {
    length = 2;
    value = c & 0x1F;
  } else if (c < 0xF0) {
    length = 3;
    value = c & 0x0F;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c < 0xF5) {
    length = 4;
    value = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (n < length) return 0;
  if (s[1] < low || s[1] > high) return 0;
  for (size_t k = 1; k < length; k++) {
    if (!is_continuation(s[k])) return 0;
    value = (value << 6) | (s[k] & 0x3F);
  }
  *code = value;
  return length;
}

// Writes the encoding of a scalar value into out (4 bytes of room);
// returns its length.
size_t utf8_encode(uint32_t code, char *out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

const unsigned char *bytes_of(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

int utf8_char(KezThread *T) {
  int n = kez_topindex(T);
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  for (int i = 1; i <= n; i++) {
    int64_t code = kezaux_checkinteger(T, i);
    kezaux_argcheck(T, code >= 0 && code <= MAX_CODE && !is_surrogate(static_cast<uint32_t>(code)), i,
                    "value out of range");
    char *p = kezaux_reservebuffer(&b, 4);
    kezaux_commit(&b, utf8_encode(static_cast<uint32_t>(code), p));
  }
  kezaux_finishbuffer(&b);
  return 1;
}

// utf8.codepoint(s [, i [, j]]): the code points of the characters that
// start between byte positions i and j.
int utf8_codepoint(KezThread *T) {
  size_t l;
  const char *s = kezaux_checkstring(T, 1, &l);
  size_t posi = strlib_position(kezaux_optinteger(T, 2, 1), l);
  size_t pose = strlib_position(kezaux_optinteger(T, 3, static_cast<int64_t>(posi)), l);
  kezaux_argcheck(T, posi >= 1, 2, "out of bounds");
  kezaux_argcheck(T, pose <= l, 3, "out of bounds");
  if (posi > pose) return 0;
  if (pose - posi >= static_cast<size_t>(INT32_MAX)) return kezaux_error(T, "string slice too long");
  // At most one result per byte.
  kezaux_ensurestack(T, static_cast<int>(pose - posi + 1), "string slice too long");
  const unsigned char *p = bytes_of(s) + posi - 1;
  const unsigned char *end = bytes_of(s) + pose;  // the last character starts before end
  const unsigned char *limit = bytes_of(s) + l;
  int count = 0;
  while (p < end) {
    uint32_t code;
    size_t length = utf8_decode(p, static_cast<size_t>(limit - p), &code);
    if (length == 0) return kezaux_error(T, INVALID_CODE);
    kez_pushinteger(T, code);
    count++;
    p += length;
  }
  return count;
}

// utf8.len(s [, i [, j]]): the number of characters that start between
// byte positions i and j, or nil and the position of the first byte that
// does not begin a valid sequence.
int utf8_len(KezThread *T) {
  size_t l;
  const char *s = kezaux_checkstring(T, 1, &l);
  size_t posi = strlib_position(kezaux_optinteger(T, 2, 1), l);
  size_t pose = strlib_position(kezaux_optinteger(T, 3, -1), l);
  kezaux_argcheck(T, posi >= 1 && posi <= l + 1, 2, "initial position out of bounds");
  kezaux_argcheck(T, pose <= l, 3, "final position out of bounds");
  size_t at = posi - 1;
  int64_t count = 0;
  while (at < pose) {
    uint32_t code;
    size_t length = utf8_decode(bytes_of(s) + at, l - at, &code);
    if (length == 0) {
      kez_pushnil(T);
      kez_pushinteger(T, static_cast<int64_t>(at + 1));
      return 2;
    }
    at += length;
    count++;
  }
  kez_pushinteger(T, count);
  return 1;
}

// utf8.offset(s, n [, i]): the byte position where the n-th character
// counted from position i starts (n = 0: the start of the character that
// holds byte i), or nil when the string has too few characters. Only
// continuation bytes are looked at: the text is not validated.
int utf8_offset(KezThread *T) {
  size_t l;
  const char *text = kezaux_checkstring(T, 1, &l);
  const unsigned char *s = bytes_of(text);
  int64_t n = kezaux_checkinteger(T, 2);
  int64_t def = n >= 0 ? 1 : static_cast<int64_t>(l) + 1;
  size_t posi = strlib_position(kezaux_optinteger(T, 3, def), l);
  kezaux_argcheck(T, posi >= 1 && posi <= l + 1, 3, "position out of bounds");
  size_t at = posi - 1;  // 0-based; at == l is the end of the string
  auto continuation_at = [&](size_t k) { return k < l && is_continuation(s[k]); };
  if (n == 0) {
    while (at > 0 && continuation_at(at)) at--;
  } else {
    if (continuation_at(at)) return kezaux_error(T, "initial position is a continuation byte");
    if (n < 0) {
      while (n < 0 && at > 0) {
        do at--;
        while (at > 0 && continuation_at(at));
        n++;
      }
    } else {
      n--;  // the character at i is the first
      while (n > 0 && at < l) {
        do at++;
        while (continuation_at(at));
        n--;
      }
    }
  }
  if (n == 0)
    kez_pushinteger(T, static_cast<int64_t>(at + 1));
  else
    kez_pushnil(T);
  return 1;
}

// The iterator of utf8.codes: the control value is the byte position of
// the previous character (0 before the first).
int codes_next(KezThread *T) {
  size_t l;
  const char *text = kezaux_checkstring(T, 1, &l);
  const unsigned char *s = bytes_of(text);
  int64_t previous = kezaux_checkinteger(T, 2);
  kezaux_argcheck(T, previous >= 0, 2, "position out of bounds");
  size_t at = 0;
  if (previous > 0) {
    if (static_cast<uint64_t>(previous) > l) return 0;
    // Step over the previous character, which was decoded already (a
    // control value that starts no character steps over one byte).
    uint32_t code;
    size_t length = utf8_decode(s + previous - 1, l - static_cast<size_t>(previous - 1), &code);
    at = static_cast<size_t>(previous - 1) + (length > 0 ? length : 1);
  }
  if (at >= l) return 0;
  uint32_t code;
  if (utf8_decode(s + at, l - at, &code) == 0) return kezaux_error(T, INVALID_CODE);
  kez_pushinteger(T, static_cast<int64_t>(at + 1));
  kez_pushinteger(T, code);
  return 2;
}

int utf8_codes(KezThread *T) {
  kezaux_checkstring(T, 1, nullptr);
  kez_pushnativefunction(T, codes_next);
  kez_pushcopy(T, 1);
  kez_pushinteger(T, 0);
  return 3;
}

const KezLibEntry UTF8_FUNCTIONS[] = {
    {"char", utf8_char},
    {"codepoint", utf8_codepoint},
    {"codes", utf8_codes},
    {"len", utf8_len},
    {"offset", utf8_offset},
    {nullptr, nullptr},
};

// One character: a lead byte (or ASCII) and its continuation bytes. The
// class holds a zero byte, hence the explicit length.
const char CHAR_PATTERN[] = "[\0-\x7F\xC2-\xF4][\x80-\xBF]*";

}  // namespace

int kezopen_utf8(KezThread *T) {
  kez_maketable(T, 0, 6);
  kezaux_registerfunctions(T, UTF8_FUNCTIONS, 0);
  kez_pushbytes(T, CHAR_PATTERN, sizeof CHAR_PATTERN - 1);
  kez_setnamedfield(T, -2, "charpattern");
  return 1;
}
