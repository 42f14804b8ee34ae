// The string library: byte-string functions and the metatable that lets
// every string answer method calls. string.format lives in format.cpp,
// pattern matching in pattern.cpp, string.sub and string.byte in slice.cpp.
#include <cctype>
#include <cstring>

#include "kezaux.h"
#include "corelib/strlib.h"

namespace {

// Counts bytes, not characters: a letter that takes two bytes in UTF-8 adds 2.
int strlib_len(KezThread *T) {
  size_t l;
  kezaux_checkstring(T, 1, &l);
  kez_pushinteger(T, static_cast<int64_t>(l));
  return 1;
}

int strlib_reverse(KezThread *T) {
  size_t l;
  const char *s = kezaux_checkstring(T, 1, &l);
  KezAuxBuffer b;
  char *p = kezaux_startbuffersized(T, &b, l);
  for (size_t i = 0; i < l; i++) p[i] = s[l - 1 - i];
  kezaux_finishbuffersized(&b, l);
  return 1;
}

// These wrappers give strlib_map plain functions of exactly the type its template parameter asks
// for.
int to_lower(int c) { return std::tolower(c); }
int to_upper(int c) { return std::toupper(c); }

template <int (*map)(int)>
int strlib_map(KezThread *T) {
  size_t l;
  const char *s = kezaux_checkstring(T, 1, &l);
  KezAuxBuffer b;
  char *p = kezaux_startbuffersized(T, &b, l);
  // The cast to unsigned char is required: bytes above 127 can be negative as char, and tolower
  // and toupper are undefined for such values. The mapping follows the current C locale and keeps
  // the length.
  for (size_t i = 0; i < l; i++) p[i] = static_cast<char>(map(static_cast<unsigned char>(s[i])));
  kezaux_finishbuffersized(&b, l);
  return 1;
}

int strlib_rep(KezThread *T) {
  size_t l, lsep;
  const char *s = kezaux_checkstring(T, 1, &l);
  int n = kezaux_checkint(T, 2);
  const char *sep = kezaux_optstring(T, 3, "", &lsep);
  if (n <= 0 || l + lsep == 0) {  // empty: no need to loop up to n
    kez_pushliteral(T, "");
    return 1;
  }
  const size_t max_size = 9223372036854775807u;
  // The first test catches a sum that wrapped around. The second divides the limit instead of
  // multiplying the sizes, so the check itself cannot overflow.
  if (l + lsep < l || l + lsep >= max_size / static_cast<size_t>(n))
    return kezaux_error(T, "resulting string too large");
  // One separator fewer than copies: "ab" three times with "," is 3 * 2 + 2 * 1 = 8 bytes,
  // "ab,ab,ab".
  size_t total = static_cast<size_t>(n) * l + static_cast<size_t>(n - 1) * lsep;
  KezAuxBuffer b;
  char *p = kezaux_startbuffersized(T, &b, total);
  // Runs n - 1 times; the last copy follows the loop, so no separator ends the result.
  while (n-- > 1) {
    std::memcpy(p, s, l);
    p += l;
    if (lsep > 0) {
      std::memcpy(p, sep, lsep);
      p += lsep;
    }
  }
  std::memcpy(p, s, l);
  kezaux_finishbuffersized(&b, total);
  return 1;
}

int strlib_char(KezThread *T) {
  int n = kez_topindex(T);
  KezAuxBuffer b;
  char *p = kezaux_startbuffersized(T, &b, static_cast<size_t>(n));
  for (int i = 1; i <= n; i++) {
    int c = kezaux_checkint(T, i);
    // Only 0 through 255 survive the round trip: 256 turns into 0 and -1 into 255, so both are
    // refused.
    kezaux_argcheck(T, static_cast<unsigned char>(c) == c, i, "value out of range");
    p[i - 1] = static_cast<char>(c);
  }
  kezaux_finishbuffersized(&b, static_cast<size_t>(n));
  return 1;
}

// Receives the dump piece by piece; data is the buffer strlib_dump passed along, and 0 reports
// success.
int dump_writer(KezThread *, const void *bytes, size_t size, void *data) {
  kezaux_addbytes(static_cast<KezAuxBuffer *>(data), static_cast<const char *>(bytes), size);
  return 0;
}

int strlib_dump(KezThread *T) {
  kezaux_checktype(T, 1, KEZ_TYPE_FUNCTION);
  // Drops extra arguments so that the function is on top.
  kez_settopindex(T, 1);
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  if (kez_dump(T, dump_writer, &b) != 0) return kezaux_error(T, "unable to dump given function");
  kezaux_finishbuffer(&b);
  return 1;
}

const KezLibEntry STRING_FUNCTIONS[] = {
    {"byte", strlib_byte},
    {"char", strlib_char},
    {"dump", strlib_dump},
    {"find", strlib_find},
    {"format", strlib_format},
    {"gmatch", strlib_gmatch},
    {"gsub", strlib_gsub},
    {"len", strlib_len},
    {"lower", strlib_map<to_lower>},
    {"match", strlib_match},
    {"rep", strlib_rep},
    {"reverse", strlib_reverse},
    {"sub", strlib_sub},
    {"upper", strlib_map<to_upper>},
    {nullptr, nullptr},
};

// One metatable shared by all strings, so that s:f() finds string.f.
void make_string_metatable(KezThread *T) {
  kez_maketable(T, 0, 1);
  // The empty string is just a sample value to attach the shared metatable to, and is popped right
  // after.
  kez_pushliteral(T, "");
  kez_pushcopy(T, -2);
  kez_setmetatable(T, -2);
  kez_pop(T, 1);
  // The library table must lie directly below the metatable here. It becomes "__index", and the
  // last pop leaves it on top again for kezopen_string to return.
  kez_pushcopy(T, -2);
  kez_setnamedfield(T, -2, "__index");
  kez_pop(T, 1);
}

}  // namespace

int kezopen_string(KezThread *T) {
  kezaux_newlib(T, STRING_FUNCTIONS);
  make_string_metatable(T);
  return 1;
}
