// Helpers shared by the collector's own files: colour changes, marking,
// gray lists, sweeping and the weak-table passes.
#ifndef KEZ_GC_GC_INTERNAL_H
#define KEZ_GC_GC_INTERNAL_H

#include "gc/gc.h"

constexpr uint8_t BIT_BLACK = 1 << MARK_BLACK;
constexpr uint8_t BIT_FINALIZED = 1 << MARK_FINALIZED;
constexpr uint8_t BIT_SEPARATED = 1 << MARK_SEPARATED;
constexpr uint8_t BIT_FIXED = 1 << MARK_FIXED;
constexpr uint8_t BIT_OLD = 1 << MARK_OLD;
// Bits a sweep (or making an object white) resets.
constexpr uint8_t COLOR_BITS = WHITE_BITS | BIT_BLACK | BIT_OLD;

inline void gc_make_white(const GlobalState *g, GcHeader *o) {
  o->marked = static_cast<uint8_t>((o->marked & ~COLOR_BITS) | gc_current_white(g));
}
inline void gc_white_to_gray(GcHeader *o) { o->marked &= static_cast<uint8_t>(~WHITE_BITS); }
inline void gc_black_to_gray(GcHeader *o) { o->marked &= static_cast<uint8_t>(~BIT_BLACK); }
inline void gc_gray_to_black(GcHeader *o) { o->marked |= BIT_BLACK; }
inline void gc_clear_old(GcHeader *o) { o->marked &= static_cast<uint8_t>(~BIT_OLD); }

// Marks a white object: strings, userdata and closed upvalues turn black at
// once, the kinds with a gray_link go onto the gray list.
void gc_really_mark(GlobalState *g, GcHeader *o);
inline void gc_mark_object(GlobalState *g, GcHeader *o) {
  if (o != nullptr && gc_is_white(o)) gc_really_mark(g, o);
}
inline void gc_mark_value(GlobalState *g, const Value *v) {
  if (obj_is_collectable(v) && gc_is_white(val_gc(v))) gc_really_mark(g, val_gc(v));
}
void gc_propagate_all(GlobalState *g);

inline void gc_link_table(Table *t, GcHeader **list) {
  t->gray_link = *list;
  *list = gco(t);
}

// The one sweep rule, for object lists and string buckets alike: what is
// dead, what a survivor's marks become, and where a minor collection's
// sweep stops. In generational mode survivors keep their colour and turn
// old, and the old part of a list (behind the first old object) is left
// alone; otherwise survivors turn the current white.
struct SweepRule {
  uint8_t other_white;
  uint8_t to_clear;
  uint8_t to_set;
  uint8_t to_stop;
  bool is_dead(uint8_t marked) const { return gc_is_dead_marks(other_white, marked); }
  bool stops(uint8_t marked) const { return (marked & to_stop) != 0; }
  uint8_t survivor(uint8_t marked) const { return static_cast<uint8_t>((marked & to_clear) | to_set); }
};
inline SweepRule gc_sweep_rule(const GlobalState *g) {
  if (g->gc_kind == GC_KIND_GENERATIONAL) return {gc_other_white(g), 0xFF, BIT_OLD, BIT_OLD};
  return {gc_other_white(g), static_cast<uint8_t>(~COLOR_BITS), gc_current_white(g), 0};
}

// Sweeping; the result is the position to continue from, null at the end.
GcHeader **gc_sweep_list(KezThread *T, GcHeader **p, size_t count);
inline void gc_sweep_whole_list(KezThread *T, GcHeader **p) {
  gc_sweep_list(T, p, ~static_cast<size_t>(0));
}
GcHeader **gc_sweep_to_live(KezThread *T, GcHeader **p, int *swept);
int gc_enter_sweep(KezThread *T);
void gc_set_pause(GlobalState *g, size_t live);

// Weak tables (gc_weak.cpp).
// A removed entry whose key is a white object keeps the address for
// traversal by next, but no longer keeps the key alive.
inline void gc_remove_entry(TableNode *n) {
  if (obj_is_collectable(&n->key) && gc_is_white(val_gc(&n->key))) n->key.tag = TAG_DEADKEY;
}
void gc_traverse_weak_values(GlobalState *g, Table *t);
bool gc_traverse_ephemeron(GlobalState *g, Table *t);
void gc_converge_ephemerons(GlobalState *g);
void gc_clear_keys(GlobalState *g, GcHeader *list);
void gc_clear_values(GlobalState *g, GcHeader *list, GcHeader *stop);

#if defined(KEZ_ASSERTS)
// Aborts when a black object refers to a white one (end of the atomic phase).
void gc_verify_invariant(KezThread *T);
#endif

#endif
