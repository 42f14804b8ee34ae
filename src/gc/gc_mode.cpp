// The generational mode and the step request of the host API.
//
// In generational mode the collector rests in the propagate phase between
// collections. A minor collection runs the atomic phase and a sweep that
// keeps the survivors' colours and makes them old; since new objects are
// linked at list heads, the sweep stops at the first old object and only
// looks at what was created since the previous collection. When memory has
// grown past major_increment percent of the last major estimate, the next
// step is a full (major) collection.

#include "gc/gc_internal.h"

void gc_generational_step(KezThread *T) {
  GlobalState *g = G(T);
  kez_assert(g->gc_phase == GC_PROPAGATE);
  if (g->estimate == 0) {  // a major collection was requested
    gc_full(T, false);
    g->estimate = gc_total_bytes(g);
  } else {
    size_t estimate = g->estimate;
    gc_run_until_state(T, 1 << GC_PAUSE);
    g->gc_phase = GC_PROPAGATE;  // skip the restart: old objects stay marked
    size_t limit = (estimate / 100) * static_cast<size_t>(g->major_increment);
    g->estimate = gc_total_bytes(g) > limit ? 0 : estimate;
  }
  gc_set_pause(g, gc_total_bytes(g));
  kez_assert(g->gc_phase == GC_PROPAGATE);
}

void gc_switch_mode(KezThread *T, int kind) {
  GlobalState *g = G(T);
  if (kind == g->gc_kind) return;
  if (kind == GC_KIND_GENERATIONAL) {
    gc_run_until_state(T, 1 << GC_PROPAGATE);  // gray lists consistent
    g->estimate = gc_total_bytes(g);
    g->gc_kind = GC_KIND_GENERATIONAL;
  } else {
    // Sweep everything white again; the white has not changed, so nothing
    // more than usual is freed.
    g->gc_kind = GC_KIND_NORMAL;
    gc_enter_sweep(T);
    constexpr int sweep_phases =
        (1 << GC_SWEEP_STRINGS) | (1 << GC_SWEEP_FINALIZABLE) | (1 << GC_SWEEP);
    gc_run_until_state(T, ~sweep_phases);
  }
}

int gc_step_api(KezThread *T, int data) {
  GlobalState *g = G(T);
  if (g->gc_kind == GC_KIND_GENERATIONAL) {
    int major = g->estimate == 0;
    gc_force_step(T);
    return major;
  }
  ptrdiff_t debt = static_cast<ptrdiff_t>(data) * 1024 - STEP_SIZE;
  if (g->gc_running) debt += g->gc_debt;
  state_setdebt(g, debt);
  gc_force_step(T);
  return g->gc_phase == GC_PAUSE;
}
