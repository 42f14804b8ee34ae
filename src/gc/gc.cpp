// The collector: an incremental tri-colour mark and sweep.
//
// Colours. Every object carries two white bits and a black bit in its mark
// byte. White objects have not been reached in this cycle, gray ones have
// been reached but their references not yet followed, black ones are done.
// There are two whites: objects made during a cycle get the current white,
// and the atomic phase flips which white is current. So the sweep that
// follows can tell "white of the old cycle" (dead) from "white of the new
// one" (made after marking ended, alive) without touching new objects.
// current_white also carries the fixed bit, so the one dead test spares the
// strings pinned at state open.
//
// Roots. The main thread, the registry, the nine per-type metatables and
// the objects waiting for their finalizer. In the atomic phase also the
// running thread and, through the global ring of open upvalues, the values
// of upvalues that are reachable while their thread may not be.
//
// Phases. Pause (start a cycle by marking the roots), propagate (traverse
// one gray object per single step), atomic (finish marking in one go:
// revisit threads and tables caught by barriers, converge ephemerons, clear
// weak tables, separate unreachable objects with finalizers and mark them so
// they survive until finalized, flip the white), then three sweep phases
// over the string table, the finalizable list and the list of all objects,
// each a bounded number of objects per step.
//
// Pacing. Allocation adds to gc_debt; a check point with a positive debt
// runs a step. A step converts the debt into work units with the step
// multiplier and does single steps until that work is paid plus STEP_SIZE.
// At the end of a cycle the debt is set so that the next cycle starts when
// memory reaches pause percent of the live estimate of this one.
//
// Barriers. While marking, no black object may refer to a white one. When a
// black object gets a white reference: tables, which change often, turn
// gray again and are retraversed atomically (backward barrier); everything
// else marks the new object at once (forward barrier); prototypes whose
// closure cache changes go back to gray as tables do. During the sweep the
// invariant no longer matters, so the forward barrier just whitens the
// owner. Closing an upvalue rechecks its colour: open upvalues stay gray.
//
// Weak tables, finalizers and the generational mode live in the other
// files of this folder; they share the helpers of gc_internal.h.

#include <cstring>

#include "core/buffer.h"
#include "core/func.h"
#include "core/mem.h"
#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "gc/gc_internal.h"
#include "gc/gc_visit.h"
#include "runtime/call.h"
#include "vm/metamethod.h"

namespace {

// While the collector itself allocates (shrinking a stack or the string
// table) a failure must not start a nested emergency collection in the
// middle of a sweep: with automatic collection off it is a memory error.
struct CollectorPause {
  GlobalState *g;
  uint8_t saved;
  explicit CollectorPause(GlobalState *global) : g(global), saved(global->gc_running) {
    g->gc_running = 0;
  }
  ~CollectorPause() { g->gc_running = saved; }
};

// ---- traversal of gray objects ----

// How far ahead of the marking the array part's objects are fetched.
constexpr int MARK_AHEAD = 8;

inline void prefetch_value(const Value *v) {
  if (obj_is_collectable(v)) kez_prefetch(val_gc(v));
}

// The marking visitor (gc/gc_visit.h): every child goes gray or black.
struct Marker {
  GlobalState *g;
  void object(GcHeader *o, const char *) { gc_mark_object(g, o); }
  void value(const Value *v, const char *) { gc_mark_value(g, v); }
  // Testing each child's colour misses the cache: fetch a window of them
  // ahead, so that the misses overlap instead of queueing one by one. The
  // last element is marked first: the gray list is a stack, so the first
  // one is traversed next, and structures built element by element are
  // then visited in the order (and mostly the memory order) they were made.
  void values(const Value *array, int n, const char *) {
    if (n <= MARK_AHEAD) {
      // Small arrays (the nodes of trees, pairs) fit in one window.
      for (int i = 0; i < n; i++) prefetch_value(&array[i]);
      for (int i = n - 1; i >= 0; i--) gc_mark_value(g, &array[i]);
    } else {
      for (int i = n - 1; i >= n - MARK_AHEAD; i--) prefetch_value(&array[i]);
      for (int i = n - 1; i >= MARK_AHEAD; i--) {
        prefetch_value(&array[i - MARK_AHEAD]);
        gc_mark_value(g, &array[i]);
      }
      for (int i = MARK_AHEAD - 1; i >= 0; i--) gc_mark_value(g, &array[i]);
    }
  }
  void dead_entry(TableNode *e) { gc_remove_entry(e); }
};

size_t traverse_strong_table(GlobalState *g, Table *t) {
  Marker marker{g};
  gc_visit_table(t, marker);
  if (tab_has_dummy_nodes(t)) return sizeof(Table) + sizeof(Value) * static_cast<size_t>(t->array_size);
  return tab_size(t);
}

size_t traverse_table(GlobalState *g, Table *t) {
  if (t->metatable == nullptr) return traverse_strong_table(g, t);
  const Value *mode = tm_lookup(g, t->metatable, EVENT_MODE);
  gc_mark_object(g, gco(t->metatable));
  if (mode != nullptr && val_is_string(mode)) {
    const char *text = val_text(mode);
    bool weak_keys = std::strchr(text, 'k') != nullptr;
    bool weak_values = std::strchr(text, 'v') != nullptr;
    if (weak_keys || weak_values) {
      gc_black_to_gray(gco(t));  // weak tables stay gray: revisited atomically
      if (!weak_keys)
        gc_traverse_weak_values(g, t);
      else if (!weak_values)
        gc_traverse_ephemeron(g, t);
      else
        gc_link_table(t, &g->all_weak);
      return tab_size(t);
    }
  }
  return traverse_strong_table(g, t);
}

size_t traverse_proto(GlobalState *g, Proto *p) {
  // The cache never keeps a closure alive.
  if (p->cache != nullptr && gc_is_white(gco(p->cache))) p->cache = nullptr;
  Marker marker{g};
  gc_visit_proto(p, marker);
  return proto_size(p);
}

size_t traverse_script_closure(GlobalState *g, ScriptClosure *c) {
  Marker marker{g};
  gc_visit_script_closure(c, marker);
  return script_closure_size(c->upvalue_count);
}

size_t traverse_native_closure(GlobalState *g, NativeClosure *c) {
  Marker marker{g};
  gc_visit_native_closure(c, marker);
  return native_closure_size(c->upvalue_count);
}

size_t traverse_thread(GlobalState *g, KezThread *th) {
  if (th->stack == nullptr) return 1;  // stack not built yet
  Marker marker{g};
  gc_visit_thread(th, marker);
  if (g->gc_phase == GC_ATOMIC) {
    // Dead slots above the top must not resurrect anything later.
    for (Value *slot = th->top, *end = th->stack + th->stack_size; slot < end; slot++) set_nil(slot);
  }
  // The frame records are the thread's too: deep recursion keeps more
  // memory in them than in the stack, and an estimate without them would
  // set the pause below the memory already in use.
  size_t frames = 0;
  for (KezCallFrame *f = th->base_frame.next; f != nullptr; f = f->next) frames++;
  return sizeof(KezThread) + sizeof(Value) * static_cast<size_t>(th->stack_size) +
         sizeof(KezCallFrame) * frames;
}

// Traverses the head of the gray list.
void propagate_mark(GlobalState *g) {
  GcHeader *o = g->gray;
  kez_assert(gc_is_gray(o));
  gc_gray_to_black(o);
  size_t size = 0;
  switch (o->tag) {
    case KEZ_TYPE_TABLE: {
      Table *t = gco_table(o);
      g->gray = t->gray_link;
      size = traverse_table(g, t);
      break;
    }
    case VARIANT_SCRIPT_CLOSURE: {
      ScriptClosure *c = gco_script_closure(o);
      g->gray = c->gray_link;
      size = traverse_script_closure(g, c);
      break;
    }
    case VARIANT_NATIVE_CLOSURE: {
      NativeClosure *c = gco_native_closure(o);
      g->gray = c->gray_link;
      size = traverse_native_closure(g, c);
      break;
    }
    case KEZ_TYPE_THREAD: {
      // Threads change without barriers: always revisited atomically.
      KezThread *th = gco_thread(o);
      g->gray = th->gray_link;
      th->gray_link = g->gray_again;
      g->gray_again = o;
      gc_black_to_gray(o);
      size = traverse_thread(g, th);
      break;
    }
    case TYPE_PROTO: {
      Proto *p = gco_proto(o);
      g->gray = p->gray_link;
      size = traverse_proto(g, p);
      break;
    }
    default:
      kez_assert(false);
      return;
  }
  g->traversed_bytes += size;
}

void propagate_list(GlobalState *g, GcHeader *list) {
  kez_assert(g->gray == nullptr);
  g->gray = list;
  gc_propagate_all(g);
}

void mark_basic_roots(GlobalState *g) {
  gc_mark_value(g, &g->registry);
  for (Table *mt : g->basic_metatables) gc_mark_object(g, gco(mt));
}

// Objects waiting for their finalizer, and all they reach, stay alive.
void mark_being_finalized(GlobalState *g) {
  for (GcHeader *o = g->to_be_finalized; o != nullptr; o = o->next) {
    gc_make_white(g, o);
    gc_really_mark(g, o);
  }
}

void restart_collection(GlobalState *g) {
  g->gray = g->gray_again = nullptr;
  g->weak_values = g->all_weak = g->ephemerons = nullptr;
  gc_mark_object(g, gco(g->main_thread));
  mark_basic_roots(g);
  mark_being_finalized(g);
}

// Upvalues reached this cycle whose thread may be unreachable.
void remark_upvalues(GlobalState *g) {
  Upval *ring = &g->open_upvalue_ring;
  for (Upval *uv = ring->u.open.ring_next; uv != ring; uv = uv->u.open.ring_next) {
    kez_assert(upval_is_open(uv));
    if (gc_is_gray(gco(uv))) gc_mark_value(g, uv->value_ref);
  }
}

// Revisits everything the barriers and the propagate phase queued.
void retraverse_grays(GlobalState *g) {
  GcHeader *weak = g->weak_values;
  GcHeader *again = g->gray_again;
  GcHeader *ephemerons = g->ephemerons;
  g->weak_values = g->gray_again = g->ephemerons = nullptr;
  gc_propagate_all(g);
  propagate_list(g, again);
  propagate_list(g, weak);
  propagate_list(g, ephemerons);
}

size_t atomic(KezThread *T) {
  GlobalState *g = G(T);
  size_t work = 0 - g->traversed_bytes;
  gc_mark_object(g, gco(T));
  mark_basic_roots(g);
  remark_upvalues(g);
  gc_propagate_all(g);
  work += g->traversed_bytes;
  retraverse_grays(g);
  work -= g->traversed_bytes;  // retraversals were counted already
  gc_converge_ephemerons(g);
  // Weak values die before finalizers can see them again.
  gc_clear_values(g, g->weak_values, nullptr);
  gc_clear_values(g, g->all_weak, nullptr);
  GcHeader *old_weak = g->weak_values;
  GcHeader *old_all = g->all_weak;
  work += g->traversed_bytes;
  gc_separate(T, false);
  mark_being_finalized(g);
  gc_propagate_all(g);
  work -= g->traversed_bytes;  // objects kept for finalization are not live
  gc_converge_ephemerons(g);
  // Objects being finalized keep their weak-key entries.
  gc_clear_keys(g, g->ephemerons);
  gc_clear_keys(g, g->all_weak);
  gc_clear_values(g, g->weak_values, old_weak);
  gc_clear_values(g, g->all_weak, old_all);
#if defined(KEZ_ASSERTS)
  gc_verify_invariant(T);
#endif
  g->current_white = gc_other_white(g);
  work += g->traversed_bytes;
  return work;
}

// ---- sweeping and freeing ----

void free_object(KezThread *T, GcHeader *o) {
  switch (o->tag) {
    case TYPE_PROTO:
      func_free_proto(T, gco_proto(o));
      break;
    case VARIANT_SCRIPT_CLOSURE:
      gc_free_block(T, o, script_closure_size(gco_script_closure(o)->upvalue_count));
      break;
    case VARIANT_NATIVE_CLOSURE:
      gc_free_block(T, o, native_closure_size(gco_native_closure(o)->upvalue_count));
      break;
    case TYPE_UPVAL:
      func_free_upval(T, gco_upval(o));
      break;
    case KEZ_TYPE_TABLE:
      tab_free(T, gco_table(o));
      break;
    case KEZ_TYPE_THREAD:
      state_freethread(T, gco_thread(o));
      break;
    case KEZ_TYPE_USERDATA:
      mem_free(T, o, udata_size(gco_userdata(o)->length));
      break;
    case VARIANT_SHORT_STRING:
      G(T)->string_table.count--;
      gc_free_block(T, o, str_size(gco_string(o)->length));
      break;
    case VARIANT_LONG_STRING:
      mem_free(T, o, str_size(gco_string(o)->length));
      break;
    default:
      kez_assert(false);
  }
}

void sweep_thread(KezThread *T, KezThread *th) {
  if (th->stack == nullptr) return;
  gc_sweep_whole_list(T, &th->open_upvalues);
  state_freeframes(th);
  if (G(T)->gc_kind != GC_KIND_EMERGENCY) {
    CollectorPause pause(G(T));
    stack_shrink(th);
  }
}

void check_sizes(KezThread *T) {
  GlobalState *g = G(T);
  if (g->gc_kind == GC_KIND_EMERGENCY) return;
  int half = g->string_table.size / 2;
  if (g->string_table.count < static_cast<uint32_t>(half)) {
    CollectorPause pause(g);
    str_resize_table(T, half);
  }
  buffer_free(T, &g->concat_buffer);
}

// Sweeps up to count buckets of the string table from first; returns how
// many it swept. The strings lie scattered in memory, so the first string
// of a bucket some way ahead is fetched while the current one is swept.
int sweep_string_buckets(KezThread *T, int first, int count) {
  GlobalState *g = G(T);
  StringTable *st = &g->string_table;
  const SweepRule rule = gc_sweep_rule(g);
  int end = st->size - first < count ? st->size : first + count;
  int i = first;
  for (; i < end; i++) {
    STR_PREFETCH_CHAINS(st->buckets, st->size, i);
    // The survivors' filter bits are gathered on the way, which drops the
    // bits of the dead.
    StringFilter filter = 0;
    GcHeader **p = &st->buckets[i];
    while (GcHeader *curr = *p) {
      String *s = gco_string(curr);
      uint8_t marked = curr->marked;
      if (rule.is_dead(marked)) {
        *p = curr->next;
        st->count--;
        gc_free_block(T, curr, str_size(s->length));
        continue;
      }
      filter |= str_filter_bit(s->hash);
      p = &curr->next;
      if (rule.stops(marked)) {
        // Old from here on: not swept by a minor collection, still filtered.
        for (GcHeader *o = *p; o != nullptr; o = o->next) filter |= str_filter_bit(gco_string(o)->hash);
        break;
      }
      curr->marked = rule.survivor(marked);
    }
    st->filters[i] = filter;
  }
  return i - first;
}

// ---- steps ----

size_t single_step(KezThread *T) {
  GlobalState *g = G(T);
  switch (g->gc_phase) {
    case GC_PAUSE: {
      kez_assert(g->gc_kind != GC_KIND_GENERATIONAL);
      g->traversed_bytes = sizeof(GcHeader *) * static_cast<size_t>(g->string_table.size);
      restart_collection(g);
      g->gc_phase = GC_PROPAGATE;
      return g->traversed_bytes;
    }
    case GC_PROPAGATE: {
      if (g->gray != nullptr) {
        size_t before = g->traversed_bytes;
        propagate_mark(g);
        return g->traversed_bytes - before;
      }
      g->gc_phase = GC_ATOMIC;
      g->estimate = g->traversed_bytes;
      size_t work = atomic(T);
      g->estimate += work;
      int swept = gc_enter_sweep(T);
      return work + static_cast<size_t>(swept) * SWEEP_COST;
    }
    case GC_SWEEP_STRINGS: {
      StringTable *st = &g->string_table;
      int i = sweep_string_buckets(T, g->string_sweep_position, SWEEP_MAX);
      g->string_sweep_position += i;
      if (g->string_sweep_position >= st->size) g->gc_phase = GC_SWEEP_FINALIZABLE;
      return static_cast<size_t>(i) * SWEEP_COST;
    }
    case GC_SWEEP_FINALIZABLE: {
      if (g->finalizable_sweep_position != nullptr) {
        g->finalizable_sweep_position = gc_sweep_list(T, g->finalizable_sweep_position, SWEEP_MAX);
        return SWEEP_MAX * SWEEP_COST;
      }
      g->gc_phase = GC_SWEEP;
      return 0;
    }
    case GC_SWEEP: {
      if (g->sweep_position != nullptr) {
        g->sweep_position = gc_sweep_list(T, g->sweep_position, SWEEP_MAX);
        return SWEEP_MAX * SWEEP_COST;
      }
      // The main thread is on no list: sweep it alone (its marks and its
      // open upvalues).
      GcHeader *main = gco(g->main_thread);
      gc_sweep_list(T, &main, 1);
      check_sizes(T);
      g->gc_phase = GC_PAUSE;
      return SWEEP_COST;
    }
    default:
      kez_assert(false);
      return 0;
  }
}

void incremental_step(KezThread *T) {
  GlobalState *g = G(T);
  ptrdiff_t mul = g->step_multiplier < MIN_STEP_MULTIPLIER ? MIN_STEP_MULTIPLIER : g->step_multiplier;
  ptrdiff_t debt = g->gc_debt / STEP_MUL_ADJUST + 1;
  debt = debt < MAX_DEBT / mul ? debt * mul : MAX_DEBT;
  do {
    // Traversing gray objects is most of the steps: without the dispatch.
    if (g->gc_phase == GC_PROPAGATE && g->gray != nullptr) {
      size_t before = g->traversed_bytes;
      propagate_mark(g);
      debt -= static_cast<ptrdiff_t>(g->traversed_bytes - before);
    } else {
      debt -= static_cast<ptrdiff_t>(single_step(T));
    }
  } while (debt > -STEP_SIZE && g->gc_phase != GC_PAUSE);
  if (g->gc_phase == GC_PAUSE)
    gc_set_pause(g, g->estimate);
  else
    state_setdebt(g, (debt / mul) * STEP_MUL_ADJUST);
}

}  // namespace

// ---- shared helpers ----

void gc_really_mark(GlobalState *g, GcHeader *o) {
  gc_white_to_gray(o);
  switch (o->tag) {
    case VARIANT_SHORT_STRING:
    case VARIANT_LONG_STRING:
      gc_gray_to_black(o);
      g->traversed_bytes += str_size(gco_string(o)->length);
      break;
    case KEZ_TYPE_USERDATA: {
      // Few children and no gray link: marked through at once.
      Userdata *u = gco_userdata(o);
      Marker marker{g};
      gc_visit_userdata(u, marker);
      gc_gray_to_black(o);
      g->traversed_bytes += udata_size(u->length);
      break;
    }
    case TYPE_UPVAL: {
      Upval *uv = gco_upval(o);
      Marker marker{g};
      gc_visit_upval(uv, marker);
      if (!upval_is_open(uv)) {  // open upvalues are never black
        gc_gray_to_black(o);
        g->traversed_bytes += sizeof(Upval);
      }
      break;
    }
    case KEZ_TYPE_TABLE: {
      Table *t = gco_table(o);
      if (t->metatable == nullptr && t->array_size == 0 && tab_has_dummy_nodes(t)) {
        // Nothing to traverse (the leaves of most structures): done at once.
        gc_gray_to_black(o);
        g->traversed_bytes += sizeof(Table);  // its tab_size
        break;
      }
      // Its array part is the next thing the marker reads of it.
      if (t->array != nullptr) kez_prefetch(t->array);
      gc_link_table(t, &g->gray);
      break;
    }
    case VARIANT_SCRIPT_CLOSURE:
      gco_script_closure(o)->gray_link = g->gray;
      g->gray = o;
      break;
    case VARIANT_NATIVE_CLOSURE:
      gco_native_closure(o)->gray_link = g->gray;
      g->gray = o;
      break;
    case KEZ_TYPE_THREAD:
      gco_thread(o)->gray_link = g->gray;
      g->gray = o;
      break;
    case TYPE_PROTO:
      gco_proto(o)->gray_link = g->gray;
      g->gray = o;
      break;
    default:
      kez_assert(false);
  }
}

void gc_propagate_all(GlobalState *g) {
  while (g->gray != nullptr) propagate_mark(g);
}

GcHeader **gc_sweep_list(KezThread *T, GcHeader **p, size_t count) {
  const SweepRule rule = gc_sweep_rule(G(T));
  while (*p != nullptr && count-- > 0) {
    GcHeader *curr = *p;
    // The sweep is bound by cache misses on a linked list: fetch ahead.
    if (curr->next != nullptr) kez_prefetch(curr->next);
    uint8_t marked = curr->marked;
    if (rule.is_dead(marked)) {
      *p = curr->next;
      free_object(T, curr);
    } else {
      if (rule.stops(marked)) return nullptr;
      if (curr->tag == KEZ_TYPE_THREAD) sweep_thread(T, gco_thread(curr));
      curr->marked = rule.survivor(marked);
      p = &curr->next;
    }
  }
  return *p == nullptr ? nullptr : p;
}

// Sweeps until the position follows a live object, so that a sweep
// position never names an object that a later step could free.
GcHeader **gc_sweep_to_live(KezThread *T, GcHeader **p, int *swept) {
  GcHeader **old = p;
  int i = 0;
  do {
    i++;
    p = gc_sweep_list(T, p, 1);
  } while (p == old);
  if (swept != nullptr) *swept += i;
  return p;
}

int gc_enter_sweep(KezThread *T) {
  GlobalState *g = G(T);
  int swept = 0;
  g->gc_phase = GC_SWEEP_STRINGS;
  g->string_sweep_position = 0;
  g->finalizable_sweep_position = gc_sweep_to_live(T, &g->finalizable_objects, &swept);
  g->sweep_position = gc_sweep_to_live(T, &g->all_objects, &swept);
  return swept;
}

void gc_set_pause(GlobalState *g, size_t live) {
  size_t e = live / PAUSE_ADJUST;
  ptrdiff_t threshold;
  if (e == 0)
    threshold = 0;
  else if (g->pause >= 0 && static_cast<size_t>(g->pause) >= static_cast<size_t>(MAX_DEBT) / e)
    threshold = MAX_DEBT;
  else
    threshold = static_cast<ptrdiff_t>(e) * g->pause;
  state_setdebt(g, static_cast<ptrdiff_t>(gc_total_bytes(g)) - threshold);
}

// ---- entries ----

GcHeader *gc_new_object(KezThread *T, int tag, size_t size, GcHeader **list, int offset) {
  GlobalState *g = G(T);
  char *raw = static_cast<char *>(gc_alloc_block(T, tag, size));
  GcHeader *o = reinterpret_cast<GcHeader *>(raw + offset);
  if (list == nullptr) list = &g->all_objects;
  o->marked = gc_current_white(g);
  o->tag = static_cast<uint8_t>(tag);
  o->next = *list;
  *list = o;
  return o;
}

void gc_run_until_state(KezThread *T, int state_mask) {
  GlobalState *g = G(T);
  while (!(state_mask & (1 << g->gc_phase))) single_step(T);
}

void gc_force_step(KezThread *T) {
  GlobalState *g = G(T);
  if (g->gc_kind == GC_KIND_GENERATIONAL)
    gc_generational_step(T);
  else
    incremental_step(T);
  for (int i = 0; g->to_be_finalized != nullptr && (i < FINALIZER_BATCH || g->gc_phase == GC_PAUSE); i++)
    gc_call_finalizer(T, true);
}

void gc_step(KezThread *T) {
  GlobalState *g = G(T);
  if (!g->gc_running) {
    state_setdebt(g, -STEP_SIZE);  // so the check does not fire again at once
    return;
  }
#if defined(KEZ_GC_STRESS)
  // A whole collection wherever one may happen, with automatic collection
  // off meanwhile so that the finalizers it runs cannot start another.
  CollectorPause pause(g);
  gc_full(T, false);
#else
  gc_force_step(T);
#endif
}

void gc_full(KezThread *T, bool emergency) {
  GlobalState *g = G(T);
  uint8_t original_kind = g->gc_kind;
  kez_assert(original_kind != GC_KIND_EMERGENCY);
  if (emergency) {
    g->gc_kind = GC_KIND_EMERGENCY;
  } else {
    g->gc_kind = GC_KIND_NORMAL;
    gc_call_all_pending(T, true);
  }
  // Black objects may exist: sweep them white first (the white has not
  // changed, so nothing live is freed).
  if (original_kind == GC_KIND_GENERATIONAL || g->gc_phase <= GC_ATOMIC) gc_enter_sweep(T);
  gc_run_until_state(T, 1 << GC_PAUSE);
  gc_run_until_state(T, ~(1 << GC_PAUSE));
  gc_run_until_state(T, 1 << GC_PAUSE);
  if (original_kind == GC_KIND_GENERATIONAL) gc_run_until_state(T, 1 << GC_PROPAGATE);
  g->gc_kind = original_kind;
  gc_set_pause(g, gc_total_bytes(g));
  if (!emergency) gc_call_all_pending(T, true);
}

void gc_free_all(KezThread *T) {
  GlobalState *g = G(T);
  gc_separate(T, true);
  kez_assert(g->finalizable_objects == nullptr);
  gc_call_all_pending(T, false);
  g->current_white = WHITE_BITS;  // every object now tests dead
  g->gc_kind = GC_KIND_NORMAL;
  gc_sweep_whole_list(T, &g->finalizable_objects);
  gc_sweep_whole_list(T, &g->all_objects);
  sweep_string_buckets(T, 0, g->string_table.size);
  kez_assert(g->string_table.count == 0);
}
