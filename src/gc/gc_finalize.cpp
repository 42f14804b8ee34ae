// Finalizers. A table or userdata whose metatable holds "__gc" when it is
// set moves to finalizable_objects. When the atomic phase finds it
// unreachable it moves to to_be_finalized (most recently registered first)
// and is marked, with everything it reaches, until its finalizer has run;
// then it returns to all_objects, finalized for good, and is freed when it
// is next found unreachable.

#include "core/text.h"
#include "gc/gc_internal.h"
#include "runtime/call.h"
#include "vm/metamethod.h"

namespace {

void run_finalizer(KezThread *T, void *) { call_invoke(T, T->top - 2, 0, false); }

}  // namespace

void gc_check_finalizer(KezThread *T, GcHeader *o, Table *mt) {
  GlobalState *g = G(T);
  if ((o->marked & (BIT_SEPARATED | BIT_FINALIZED)) || tm_lookup(g, mt, EVENT_GC) == nullptr) return;
  // The sweep position must not follow an object that leaves the list.
  if (g->sweep_position == &o->next) g->sweep_position = gc_sweep_to_live(T, g->sweep_position, nullptr);
  GcHeader **p = &g->all_objects;
  while (*p != o) {
    kez_assert(*p != nullptr);
    p = &(*p)->next;
  }
  *p = o->next;
  o->next = g->finalizable_objects;
  g->finalizable_objects = o;
  o->marked |= BIT_SEPARATED;
  if (g->gc_phase > GC_ATOMIC)
    gc_make_white(g, o);  // already swept, or to be swept as new
  else
    gc_clear_old(o);
}

void gc_separate(KezThread *T, bool all) {
  GlobalState *g = G(T);
  GcHeader **last = &g->to_be_finalized;
  while (*last != nullptr) last = &(*last)->next;
  GcHeader **p = &g->finalizable_objects;
  while (GcHeader *curr = *p) {
    kez_assert(!(curr->marked & BIT_FINALIZED));
    if (!(all || gc_is_white(curr))) {
      p = &curr->next;
      continue;
    }
    curr->marked |= BIT_FINALIZED;
    *p = curr->next;
    curr->next = *last;
    *last = curr;
    last = &curr->next;
  }
}

void gc_call_finalizer(KezThread *T, bool propagate_errors) {
  GlobalState *g = G(T);
  GcHeader *o = g->to_be_finalized;
  g->to_be_finalized = o->next;
  o->next = g->all_objects;
  g->all_objects = o;
  o->marked &= static_cast<uint8_t>(~BIT_SEPARATED);
  gc_clear_old(o);  // it is at a list head now
  if (g->gc_phase > GC_ATOMIC) gc_make_white(g, o);
  Value object;
  set_gc(&object, o);
  const Value *tm = tm_of_value(T, &object, EVENT_GC);
  if (!val_is_function(tm)) return;
  uint8_t hooks_allowed = T->hooks_allowed;
  uint8_t running = g->gc_running;
  T->hooks_allowed = 0;  // no hooks and no collection inside a finalizer
  g->gc_running = 0;
  // The two slots come from EXTRA_STACK; the call checks its own room.
  T->top[0] = *tm;
  T->top[1] = object;
  T->top += 2;
  int status = call_protectedcall(T, run_finalizer, nullptr, stack_save(T, T->top - 2), 0);
  T->hooks_allowed = hooks_allowed;
  g->gc_running = running;
  if (status == KEZ_STATUS_OK) return;
  if (!propagate_errors) {
    T->top--;  // drop the error object
    return;
  }
  if (status == KEZ_STATUS_RUNTIME_ERROR) {
    const Value *error = T->top - 1;
    const char *message = val_is_string(error) ? val_text(error) : "no message";
    text_pushformat(T, "error in __gc metamethod (%s)", message);
    status = KEZ_STATUS_FINALIZER_ERROR;
  }
  call_throw(T, status);
}

void gc_call_all_pending(KezThread *T, bool propagate_errors) {
  GlobalState *g = G(T);
  while (g->to_be_finalized != nullptr) {
    gc_clear_old(g->to_be_finalized);
    gc_call_finalizer(T, propagate_errors);
  }
}
