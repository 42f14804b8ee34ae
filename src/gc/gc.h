// The incremental mark-and-sweep collector with weak tables, finalizers and
// a generational mode.
#ifndef KEZ_GC_GC_H
#define KEZ_GC_GC_H

#include "core/mem.h"
#include "core/pool.h"
#include "runtime/state.h"

// Bits of GcHeader.marked.
constexpr uint8_t MARK_WHITE0 = 0;
constexpr uint8_t MARK_WHITE1 = 1;
constexpr uint8_t MARK_BLACK = 2;
constexpr uint8_t MARK_FINALIZED = 3;
constexpr uint8_t MARK_SEPARATED = 4;
constexpr uint8_t MARK_FIXED = 5;
constexpr uint8_t MARK_OLD = 6;
constexpr uint8_t WHITE_BITS = (1 << MARK_WHITE0) | (1 << MARK_WHITE1);

inline bool gc_is_white(const GcHeader *o) { return (o->marked & WHITE_BITS) != 0; }
inline bool gc_is_black(const GcHeader *o) { return (o->marked & (1 << MARK_BLACK)) != 0; }
inline bool gc_is_gray(const GcHeader *o) { return !gc_is_white(o) && !gc_is_black(o); }
inline uint8_t gc_current_white(const GlobalState *g) { return g->current_white & WHITE_BITS; }
inline uint8_t gc_other_white(const GlobalState *g) { return g->current_white ^ WHITE_BITS; }
// Dead: bears the other white and is not fixed. current_white carries the
// fixed bit, so one test spares fixed objects; at shutdown current_white is
// both whites without the fixed bit and every object tests dead.
inline bool gc_is_dead_marks(uint8_t other_white, uint8_t marked) {
  return ((marked ^ WHITE_BITS) & other_white) == 0;
}
inline bool gc_is_dead(const GlobalState *g, const GcHeader *o) {
  return gc_is_dead_marks(gc_other_white(g), o->marked);
}
inline void gc_change_white(GcHeader *o) { o->marked ^= WHITE_BITS; }
inline void gc_fix(GcHeader *o) { o->marked |= (1 << MARK_FIXED); }

// The allocation fast paths below are wanted inline at every site even
// where the compiler would judge them too large (KEZ_ALWAYS_INLINE).

// Pacing and work bounds of the incremental collector.
constexpr ptrdiff_t STEP_SIZE = 2400;       // work beyond the debt per step; debt while stopped
constexpr int SWEEP_MAX = 85;               // objects or string buckets per sweep step
constexpr int SWEEP_COST = 7;               // work units per swept object
constexpr int FINALIZER_BATCH = 4;          // finalizers per step
constexpr ptrdiff_t STEP_MUL_ADJUST = 200;  // debt bytes to work with the multiplier
constexpr size_t PAUSE_ADJUST = 100;        // divisor of the estimate for the pause
constexpr ptrdiff_t MAX_DEBT = 9223372036854775804;  // saturation of the step arithmetic
constexpr int MIN_STEP_MULTIPLIER = 40;

// Bytes in use, as the collector accounts them.
inline size_t gc_total_bytes(const GlobalState *g) {
  return g->total_bytes + static_cast<size_t>(g->gc_debt);
}

GcHeader *gc_new_object(KezThread *T, int tag, size_t size, GcHeader **list, int offset);
// The block of a new object, counted, or null when the allocator fails
// (no emergency collection): the standard allocator is reached without a
// call through the state's allocator pointer.
KEZ_ALWAYS_INLINE void *gc_try_alloc_block(KezThread *T, int tag, size_t size) {
  GlobalState *g = G(T);
  void *block;
#if !defined(KEZ_CHECKED_ALLOCATOR)
  if (kez_likely(pool_is_core(g->allocator)) && size <= POOL_SMALL_MAX)
    block = pool_alloc_small(static_cast<MemPool *>(g->allocator_data), size);
  else
#endif
    block = g->allocator(g->allocator_data, nullptr, static_cast<size_t>(tag & TAG_MASK_TYPE), size);
  if (kez_likely(block != nullptr)) g->gc_debt += static_cast<ptrdiff_t>(size);
  return block;
}
// The block of a new object: mem_realloc's road for a new block, without
// its call.
KEZ_ALWAYS_INLINE void *gc_alloc_block(KezThread *T, int tag, size_t size) {
  void *block = gc_try_alloc_block(T, tag, size);
  if (kez_unlikely(block == nullptr))
    block = mem_retry_after_collection(T, nullptr, static_cast<size_t>(tag & TAG_MASK_TYPE), size);
  return block;
}
// gc_new_object for the common case (on the all-objects list, the header
// at the start of the block), inline on the hot allocation paths.
KEZ_ALWAYS_INLINE GcHeader *gc_new(KezThread *T, int tag, size_t size) {
  GlobalState *g = G(T);
  GcHeader *o = static_cast<GcHeader *>(gc_alloc_block(T, tag, size));
  o->marked = gc_current_white(g);
  o->tag = static_cast<uint8_t>(tag);
  o->next = g->all_objects;
  g->all_objects = o;
  return o;
}
// mem_realloc's road for a request that is not a release (new_size > 0;
// a null block comes with old_size 0), without its call: small vectors
// (a constructor's array part) are made and grown often enough for the
// calls to show.
KEZ_ALWAYS_INLINE void *gc_resize_block(KezThread *T, void *block, size_t old_size, size_t new_size) {
  GlobalState *g = G(T);
  void *result;
#if !defined(KEZ_CHECKED_ALLOCATOR)
  // A new small block, or a small one that keeps its class.
  if (kez_likely(pool_is_core(g->allocator)) && (old_size | new_size) <= POOL_SMALL_MAX &&
      (block == nullptr || pool_class_of(old_size) == pool_class_of(new_size)))
    result = block != nullptr ? block : pool_alloc_small(static_cast<MemPool *>(g->allocator_data), new_size);
  else
#endif
    result = g->allocator(g->allocator_data, block, old_size, new_size);
  if (kez_unlikely(result == nullptr))
    return mem_retry_after_collection(T, block, old_size, new_size);
  g->gc_debt += static_cast<ptrdiff_t>(new_size) - static_cast<ptrdiff_t>(old_size);
  return result;
}
// mem_free inline, for the free paths of the sweep (block non-null).
KEZ_ALWAYS_INLINE void gc_free_block(KezThread *T, void *block, size_t size) {
  GlobalState *g = G(T);
#if !defined(KEZ_CHECKED_ALLOCATOR)
  if (kez_likely(pool_is_core(g->allocator)) && size <= POOL_SMALL_MAX)
    pool_free_small(static_cast<MemPool *>(g->allocator_data), block);
  else
#endif
    g->allocator(g->allocator_data, block, size, 0);
  g->gc_debt -= static_cast<ptrdiff_t>(size);
}
void gc_step(KezThread *T);
void gc_force_step(KezThread *T);
void gc_full(KezThread *T, bool emergency);
void gc_run_until_state(KezThread *T, int state_mask);
void gc_free_all(KezThread *T);
// Registers an object whose new metatable holds "__gc".
void gc_check_finalizer(KezThread *T, GcHeader *o, Table *mt);
void gc_switch_mode(KezThread *T, int kind);
void gc_generational_step(KezThread *T);
// The KEZ_GC_STEP request of the host API: returns 1 when the step finished a
// cycle (incremental) or was a major collection (generational), else 0.
int gc_step_api(KezThread *T, int data);

// Finalization: moves white (or all) finalizable objects to the end of
// to_be_finalized; runs the finalizer of its first object; runs them all.
void gc_separate(KezThread *T, bool all);
void gc_call_finalizer(KezThread *T, bool propagate_errors);
void gc_call_all_pending(KezThread *T, bool propagate_errors);

void gc_barrier_forward(KezThread *T, GcHeader *black, GcHeader *white);
void gc_barrier_back(KezThread *T, Table *t);
void gc_barrier_proto(KezThread *T, Proto *p, ScriptClosure *c);
void gc_check_upval_color(GlobalState *g, Upval *uv);

// A collection may run here when the debt is positive (and always under
// the stress build).
#if defined(KEZ_GC_STRESS)
inline void gc_check(KezThread *T) { gc_step(T); }
#else
inline void gc_check(KezThread *T) {
  if (G(T)->gc_debt > 0) gc_step(T);
}
#endif

// Forward barrier from an object to a value that may be white.
inline void gc_barrier(KezThread *T, GcHeader *owner, const Value *v) {
  if (obj_is_collectable(v) && gc_is_black(owner) && gc_is_white(val_gc(v)))
    gc_barrier_forward(T, owner, val_gc(v));
}
inline void gc_barrier_object(KezThread *T, GcHeader *owner, GcHeader *o) {
  if (gc_is_black(owner) && gc_is_white(o)) gc_barrier_forward(T, owner, o);
}
// Backward barrier for a table that received a value.
inline void gc_barrier_table(KezThread *T, Table *t, const Value *v) {
  if (obj_is_collectable(v) && gc_is_black(gco(t)) && gc_is_white(val_gc(v)))
    gc_barrier_back(T, t);
}

#endif
