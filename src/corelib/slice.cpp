// string.sub and string.byte, which a scanner calls for every character.
// With a string and numbers for arguments (s:sub(i, i), s:byte(i)) they
// read the stack directly, without the general checks and conversions;
// every other call (numbers as strings, strings as numbers, missing or
// wrong arguments and their errors) takes the general path.
#include <cstdint>

#include "kezaux.h"
#include "core/str.h"
#include "corelib/strlib.h"
#include "gc/gc.h"
#include "runtime/state.h"

namespace {

// A position argument as the general path converts it (kez_tointeger).
inline int64_t position_arg(const Value *v) {
  double d = val_number(v);
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(d);
}

int sub_general(KezThread *T) {
  size_t l;
  const char *s = kezaux_checkstring(T, 1, &l);
  size_t i = strlib_position(kezaux_checkinteger(T, 2), l);
  size_t j = strlib_position(kezaux_optinteger(T, 3, -1), l);
  if (i < 1) i = 1;
  if (j > l) j = l;
  if (i <= j)
    kez_pushbytes(T, s + i - 1, j - i + 1);
  else
    kez_pushliteral(T, "");
  return 1;
}

int byte_general(KezThread *T) {
  size_t l;
  const char *s = kezaux_checkstring(T, 1, &l);
  size_t posi = strlib_position(kezaux_optinteger(T, 2, 1), l);
  size_t pose = strlib_position(kezaux_optinteger(T, 3, static_cast<int64_t>(posi)), l);
  if (posi < 1) posi = 1;
  if (pose > l) pose = l;
  if (posi > pose) return 0;
  int n = static_cast<int>(pose - posi + 1);
  if (posi + static_cast<size_t>(n) <= pose) return kezaux_error(T, "string slice too long");
  kezaux_ensurestack(T, n, "string slice too long");
  for (int i = 0; i < n; i++) kez_pushinteger(T, static_cast<unsigned char>(s[posi + i - 1]));
  return n;
}

}  // namespace

int strlib_sub(KezThread *T) {
  const Value *args = T->frame->function + 1;
  ptrdiff_t count = T->top - args;
  if (!((count == 2 || count == 3) && val_is_string(args) && val_is_number(args + 1) &&
        (count == 2 || val_is_number(args + 2))))
    return sub_general(T);
  String *s = val_string(args);  // anchored in its argument slot
  size_t l = s->length;
  size_t i = strlib_position(position_arg(args + 1), l);
  size_t j = count == 3 ? strlib_position(position_arg(args + 2), l) : l;
  if (i < 1) i = 1;
  if (j > l) j = l;
  // A collection step may run finalizers, which may move the stack: the
  // top is read after it.
  gc_check(T);
  String *r = i <= j ? str_new(T, str_bytes(s) + i - 1, j - i + 1) : str_new(T, "", 0);
  set_string(T->top, r);
  T->top++;  // a native frame has room for its results
  return 1;
}

int strlib_byte(KezThread *T) {
  const Value *args = T->frame->function + 1;
  ptrdiff_t count = T->top - args;
  if (!((count == 1 || count == 2) && val_is_string(args) && (count == 1 || val_is_number(args + 1))))
    return byte_general(T);
  const String *s = val_string(args);
  size_t l = s->length;
  size_t posi = strlib_position(count == 2 ? position_arg(args + 1) : 1, l);
  size_t pose = posi;
  if (posi < 1) posi = 1;
  if (pose > l) pose = l;
  if (posi > pose) return 0;
  set_number(T->top, static_cast<double>(static_cast<unsigned char>(str_bytes(s)[posi - 1])));
  T->top++;
  return 1;
}
