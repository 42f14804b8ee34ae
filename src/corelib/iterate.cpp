// The step of ipairs. A loop passes the table and the last index, a
// number: that pair is read from the stack directly, and any other call
// takes the checked path with its errors.
#include <climits>

#include "kezaux.h"
#include "core/tab.h"
#include "corelib/baselib.h"
#include "runtime/state.h"

namespace {

int ipairs_step_general(KezThread *T) {
  int i = kezaux_checkint(T, 2);
  kezaux_checktype(T, 1, KEZ_TYPE_TABLE);
  // The index wraps as 32-bit integers do, without overflowing an int.
  i = static_cast<int>(static_cast<unsigned>(i) + 1u);
  kez_pushinteger(T, i);
  kez_rawgetindex(T, 1, i);
  return kez_isnil(T, -1) ? 1 : 2;
}

}  // namespace

int baselib_ipairs_step(KezThread *T) {
  const Value *args = T->frame->function + 1;
  int i;
  if (T->top - args != 2 || !val_is_table(args) || !val_is_number(args + 1) ||
      !tab_int_key(val_number(args + 1), &i) || i == INT_MAX)
    return ipairs_step_general(T);
  i++;
  const Value *v = tab_get_int(val_table(args), i);
  // A native frame has room for its results.
  set_number(T->top, static_cast<double>(i));
  T->top[1] = *v;
  T->top += 2;
  return val_is_nil(v) ? 1 : 2;
}
