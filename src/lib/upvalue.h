// Natives that keep their state in upvalues (iterators, require, the
// coroutine wrapper) read them back on every call, and debug.setupvalue
// can put anything there: each checks what it reads and raises
// "bad upvalue #N of OWNER (EXPECTED expected, got TYPE)" instead.
#ifndef KEZ_LIB_UPVALUE_H
#define KEZ_LIB_UPVALUE_H

#include "kez.h"
#include "kezaux.h"

// Raises the message above for upvalue n of the running native.
inline int lib_bad_upvalue(KezThread *T, int n, const char *owner, const char *expected) {
  return kezaux_error(T, "bad upvalue #%d of %s (%s expected, got %s)", n, owner, expected,
                      kezaux_typename(T, KEZ_UPVALUE_INDEX(n)));
}

// Upvalue n must have the given type.
inline void lib_check_upvalue(KezThread *T, int n, int type, const char *owner) {
  if (kez_type(T, KEZ_UPVALUE_INDEX(n)) != type) lib_bad_upvalue(T, n, owner, kez_nameoftype(T, type));
}

#endif
