// Metamethod calls, indexing and assignment through "__index" and
// "__newindex" chains, and the length operator.
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/call.h"
#include "runtime/error.h"
#include "vm/metamethod.h"
#include "vm/vm.h"

void vm_call_metamethod(KezThread *T, const Value *f, const Value *p1, const Value *p2, Value *p3,
                        bool has_result) {
  // The call may reallocate the stack, so the result slot travels as an
  // offset. Callers leave room for these pushes: the frame's top stays at
  // least EXTRA_STACK slots below the end of the stack.
  ptrdiff_t result = has_result ? stack_save(T, p3) : 0;
  Value *func = T->top;
  func[0] = *f;
  func[1] = *p1;
  func[2] = *p2;
  T->top = func + 3;
  if (!has_result) *T->top++ = *p3;
  // A metamethod may yield only when script code asked for it: the loop
  // knows how to finish the interrupted instruction, native code does not.
  call_invoke(T, func, has_result ? 1 : 0, frame_is_script(T->frame));
  if (has_result) {
    T->top--;
    *stack_restore(T, result) = *T->top;
  }
}

bool vm_call_binary_metamethod(KezThread *T, const Value *p1, const Value *p2, Value *result,
                               int event) {
  const Value *tm = tm_of_value(T, p1, event);
  if (val_is_nil(tm)) tm = tm_of_value(T, p2, event);
  if (val_is_nil(tm)) return false;
  vm_call_metamethod(T, tm, p1, p2, result, true);
  return true;
}

void vm_gettable(KezThread *T, const Value *t, const Value *key, Value *result) {
  for (int loop = 0; loop < META_CHAIN_LIMIT; loop++) {
    const Value *tm;
    if (val_is_table(t)) {
      Table *h = val_table(t);
      const Value *v = tab_get(h, key);
      if (!val_is_nil(v) || (tm = tm_lookup(G(T), h->metatable, EVENT_INDEX)) == nullptr) {
        *result = *v;
        return;
      }
    } else {
      tm = tm_of_value(T, t, EVENT_INDEX);
      if (val_is_nil(tm)) error_type(T, t, "index");
    }
    if (val_is_function(tm)) {
      vm_call_metamethod(T, tm, t, key, result, true);
      return;
    }
    t = tm;
  }
  error_runtime(T, "loop in gettable");
}

void vm_settable(KezThread *T, const Value *t, const Value *key, const Value *value) {
  for (int loop = 0; loop < META_CHAIN_LIMIT; loop++) {
    const Value *tm;
    if (val_is_table(t)) {
      Table *h = val_table(t);
      // A present key with a nil value counts as absent for "__newindex",
      // but its node is reused when there is no metamethod.
      Value *slot = const_cast<Value *>(tab_get(h, key));
      if (!val_is_nil(slot) || (tm = tm_lookup(G(T), h->metatable, EVENT_NEWINDEX)) == nullptr) {
        if (slot == &NIL_SENTINEL) slot = tab_new_key(T, h, key);
        *slot = *value;
        // The key may be an event name: forget every cached absence.
        h->absent_metamethods = 0;
        gc_barrier_table(T, h, value);
        return;
      }
    } else {
      tm = tm_of_value(T, t, EVENT_NEWINDEX);
      if (val_is_nil(tm)) error_type(T, t, "index");
    }
    if (val_is_function(tm)) {
      vm_call_metamethod(T, tm, t, key, const_cast<Value *>(value), false);
      return;
    }
    t = tm;
  }
  error_runtime(T, "loop in settable");
}

void vm_length(KezThread *T, Value *result, const Value *v) {
  const Value *tm;
  switch (val_type(v)) {
    case KEZ_TYPE_TABLE: {
      Table *h = val_table(v);
      tm = tm_lookup(G(T), h->metatable, EVENT_LEN);
      if (tm == nullptr) {
        set_number(result, static_cast<double>(tab_length(h)));
        return;
      }
      break;
    }
    case KEZ_TYPE_STRING:
      set_number(result, static_cast<double>(val_string(v)->length));
      return;
    default:
      tm = tm_of_value(T, v, EVENT_LEN);
      if (val_is_nil(tm)) error_type(T, v, "get length of");
      break;
  }
  vm_call_metamethod(T, tm, v, v, result, true);
}
