// Write barriers: they keep "no black object refers to a white one" true
// while the collector marks, so that an incremental cycle never misses an
// object that the program stored behind its back.

#include "gc/gc_internal.h"

namespace {

inline bool keeps_invariant(const GlobalState *g) { return g->gc_phase <= GC_ATOMIC; }

}  // namespace

void gc_barrier_forward(KezThread *T, GcHeader *black, GcHeader *white) {
  GlobalState *g = G(T);
  kez_assert(gc_is_black(black) && gc_is_white(white));
  kez_assert(!gc_is_dead(g, black) && !gc_is_dead(g, white));
  kez_assert(black->tag != KEZ_TYPE_TABLE);
  if (keeps_invariant(g))
    gc_really_mark(g, white);
  else
    gc_make_white(g, black);  // sweeping: spare further barriers on the owner
}

void gc_barrier_back(KezThread *T, Table *t) {
  GlobalState *g = G(T);
  kez_assert(gc_is_black(gco(t)) && !gc_is_dead(g, gco(t)));
  gc_black_to_gray(gco(t));
  gc_link_table(t, &g->gray_again);
}

void gc_barrier_proto(KezThread *T, Proto *p, ScriptClosure *c) {
  GlobalState *g = G(T);
  if (!gc_is_black(gco(p))) return;
  if (p->cache == nullptr) {
    gc_barrier_object(T, gco(p), gco(c));
  } else {
    // Cache replacements can be frequent: revisit the prototype atomically.
    gc_black_to_gray(gco(p));
    p->gray_link = g->gray_again;
    g->gray_again = gco(p);
  }
}

void gc_check_upval_color(GlobalState *g, Upval *uv) {
  GcHeader *o = gco(uv);
  kez_assert(!gc_is_black(o));
  if (!gc_is_gray(o)) return;
  if (g->gc_kind == GC_KIND_GENERATIONAL || keeps_invariant(g)) {
    gc_clear_old(o);
    gc_gray_to_black(o);
    gc_mark_value(g, uv->value_ref);
  } else {
    gc_make_white(g, o);
  }
}
