// setmetatable. Giving a new object its class (setmetatable({...}, C))
// is read from the stack directly: a table that has no metatable yet
// cannot have a protected one. Any other call takes the checked path
// with its errors and the "__metatable" test.
#include "kezaux.h"
#include "core/object.h"
#include "corelib/baselib.h"
#include "gc/gc.h"
#include "runtime/state.h"

namespace {

int setmetatable_general(KezThread *T) {
  int t = kez_type(T, 2);
  kezaux_checktype(T, 1, KEZ_TYPE_TABLE);
  kezaux_argcheck(T, t == KEZ_TYPE_NIL || t == KEZ_TYPE_TABLE, 2, "nil or table expected");
  if (kezaux_getmetaentry(T, 1, "__metatable")) return kezaux_error(T, "cannot change a protected metatable");
  kez_settopindex(T, 2);
  kez_setmetatable(T, 1);
  return 1;
}

}  // namespace

int baselib_setmetatable(KezThread *T) {
  Value *args = T->frame->function + 1;
  if (T->top - args != 2 || !val_is_table(args) || val_table(args)->metatable != nullptr ||
      !val_is_table(args + 1))
    return setmetatable_general(T);
  Table *t = val_table(args);
  Table *mt = val_table(args + 1);
  t->metatable = mt;
  if (gc_is_black(gco(t)) && gc_is_white(gco(mt))) gc_barrier_back(T, t);
  gc_check_finalizer(T, gco(t), mt);
  T->top = args + 1;  // the table is the result
  return 1;
}
