// Index conversion shared by the host API's files: turns a stack index or
// pseudo-index into the slot it names, or the shared nil sentinel when it
// names nothing. Kept inline because every API call starts here.
#ifndef KEZ_API_API_INDEX_H
#define KEZ_API_API_INDEX_H

#include "runtime/state.h"

inline Value *api_sentinel() { return const_cast<Value *>(&NIL_SENTINEL); }

inline Value *api_index2value(KezThread *T, int index) {
  KezCallFrame *f = T->frame;
  if (index > 0) {
    Value *o = f->function + index;
    return o < T->top ? o : api_sentinel();
  }
  if (index > KEZ_REGISTRY_INDEX) return T->top + index;
  if (index == KEZ_REGISTRY_INDEX) return &G(T)->registry;
  // Upvalues of the running native closure; a light native function (or
  // anything else) has none.
  int n = KEZ_REGISTRY_INDEX - index;
  if (!val_is_native_closure(f->function)) return api_sentinel();
  NativeClosure *c = val_native_closure(f->function);
  return n <= c->upvalue_count ? &c->upvalues[n - 1] : api_sentinel();
}

inline bool api_is_sentinel(const Value *v) { return v == &NIL_SENTINEL; }

// Pushes helper: the caller keeps to the room rules of the API.
inline void api_incr_top(KezThread *T) {
  T->top++;
  kez_assert(T->top <= T->frame->top);
}

#endif
