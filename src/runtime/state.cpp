// Creation and destruction of universes and threads, thread stacks, the
// frame list and the collector's debt bookkeeping.
#include <cstring>
#include <ctime>
#include <new>

#include "compiler/compiler.h"
#include "core/func.h"
#include "core/mem.h"
#include "core/pool.h"
#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/call.h"
#include "vm/metamethod.h"

const double STATE_VERSION_NUMBER = KEZ_VERSION_NUM;

namespace {

// The main thread and the global state come from one block; the thread
// comes first so that the block's address is the main thread's.
struct StateBlock {
  KezThread thread;
  GlobalState global;
};

// Mixes addresses that differ between runs (and the clock) into the string
// hash seed, so that hash collisions cannot be planned from outside.
uint32_t make_seed(void *block) {
  char buffer[4 * sizeof(void *)];
  size_t p = 0;
  int local = 0;
  const void *addresses[4] = {block, &local, &NIL_SENTINEL,
                              reinterpret_cast<const void *>(&kez_makestate)};
  for (const void *a : addresses) {
    std::memcpy(buffer + p, &a, sizeof(a));
    p += sizeof(a);
  }
  uint32_t seed = static_cast<uint32_t>(std::time(nullptr));
  return str_hash(buffer, p, seed);
}

// The fields every thread starts with, before it has a stack.
void preinit_thread(KezThread *T, GlobalState *g) {
  T->global = g;
  T->stack = nullptr;
  T->frame = nullptr;
  T->stack_size = 0;
  T->stack_last = nullptr;
  T->top = nullptr;
  T->old_pc = nullptr;
  T->recovery = nullptr;
  T->native_call_count = 0;
  T->resume_native_calls = 0;
  T->hook = nullptr;
  T->hook_mask = 0;
  T->base_hook_count = 0;
  T->hooks_allowed = 1;
  T->hook_count = T->base_hook_count;
  T->open_upvalues = nullptr;
  T->gray_link = nullptr;
  T->nonyieldable_count = 1;
  T->status = KEZ_STATUS_OK;
  T->error_handler = 0;
}

void init_registry(KezThread *T, GlobalState *g) {
  Table *registry = tab_new(T);
  set_table(&g->registry, registry);
  tab_resize(T, registry, 2, 0);
  Value v;
  set_thread(&v, T);
  tab_set_int(T, registry, KEZ_REGISTRY_MAINTHREAD, &v);
  set_table(&v, tab_new(T));
  tab_set_int(T, registry, KEZ_REGISTRY_GLOBALS, &v);
}

// The allocating part of state creation; runs protected so that a memory
// error destroys the half-built state instead of escaping.
void open_state(KezThread *T, void *) {
  GlobalState *g = G(T);
  stack_init(T, T);
  init_registry(T, g);
  str_resize_table(T, MIN_STRING_TABLE_SIZE);
  tm_init(T);
  lex_init(T);
  g->memory_error_message = str_new_cstring(T, "not enough memory");
  gc_fix(gco(g->memory_error_message));
  g->tostring_name = str_new_cstring(T, "__tostring");
  gc_fix(gco(g->tostring_name));
  g->gc_running = 1;
#if defined(KEZ_GC_GENERATIONAL_DEFAULT)
  // A build that runs everything under the generational mode.
  gc_switch_mode(T, GC_KIND_GENERATIONAL);
#endif
}

void close_state(KezThread *T) {
  GlobalState *g = G(T);
  if (T->stack != nullptr) func_close_upvals(T, T->stack);
  gc_free_all(T);
  str_free_table(T);
  buffer_free(T, &g->concat_buffer);
  stack_free(T);
  kez_assert(g->total_bytes + g->gc_debt == sizeof(StateBlock));
  g->allocator(g->allocator_data, reinterpret_cast<StateBlock *>(T), sizeof(StateBlock), 0);
}

KezThread *make_state(KezAllocator allocator, void *data);

// A state on a pool of its own. A failed creation frees every block it
// made, which releases the pool, unless not even the first block could be
// had.
KezThread *make_pooled_state() {
  MemPool *pool = pool_new();
  if (pool == nullptr) return nullptr;
  bool released = false;
  pool_watch(pool, &released);
  KezThread *T = make_state(pool_alloc, pool);
  if (T == nullptr) {
    if (!released) pool_free(pool);
    return nullptr;
  }
  pool_watch(pool, nullptr);
  return T;
}

}  // namespace

// A null allocator: the core's own pool (core/pool.h).
KezThread *kez_makestate(KezAllocator allocator, void *data) {
  if (allocator == nullptr) return make_pooled_state();
  return make_state(allocator, data);
}

namespace {

KezThread *make_state(KezAllocator allocator, void *data) {
  void *memory = allocator(data, nullptr, KEZ_TYPE_THREAD, sizeof(StateBlock));
  if (memory == nullptr) return nullptr;
  StateBlock *block = new (memory) StateBlock();
  KezThread *T = &block->thread;
  GlobalState *g = &block->global;
  T->next = nullptr;
  T->tag = KEZ_TYPE_THREAD;
  g->current_white = (1 << MARK_WHITE0) | (1 << MARK_FIXED);
  T->marked = gc_current_white(g);
  g->gc_kind = GC_KIND_NORMAL;
  preinit_thread(T, g);
  g->allocator = allocator;
  g->allocator_data = data;
  g->main_thread = T;
  g->hash_seed = make_seed(memory);
  g->open_upvalue_ring.u.open.ring_prev = &g->open_upvalue_ring;
  g->open_upvalue_ring.u.open.ring_next = &g->open_upvalue_ring;
  g->gc_running = 0;
  g->estimate = 0;
  g->traversed_bytes = 0;
  g->string_table.buckets = nullptr;
  g->string_table.filters = nullptr;
  g->string_table.count = 0;
  g->string_table.size = 0;
  set_nil(&g->registry);
  buffer_init(&g->concat_buffer);
  g->panic = nullptr;
  g->char_classes.valid = false;
  g->version = &STATE_VERSION_NUMBER;
  g->gc_phase = GC_PAUSE;
  g->string_sweep_position = 0;
  g->all_objects = nullptr;
  g->finalizable_objects = nullptr;
  g->sweep_position = nullptr;
  g->finalizable_sweep_position = nullptr;
  g->gray = g->gray_again = nullptr;
  g->weak_values = g->ephemerons = g->all_weak = nullptr;
  g->to_be_finalized = nullptr;
  g->total_bytes = sizeof(StateBlock);
  g->gc_debt = 0;
  g->pause = 200;
  g->major_increment = 200;
  g->step_multiplier = 200;
  g->memory_error_message = nullptr;
  g->tostring_name = nullptr;
  for (String *&name : g->event_names) name = nullptr;
  for (Table *&mt : g->basic_metatables) mt = nullptr;
  for (String *&s : g->single_bytes) s = nullptr;
  if (call_runprotected(T, open_state, nullptr) != KEZ_STATUS_OK) {
    close_state(T);
    return nullptr;
  }
  return T;
}

}  // namespace

void kez_closestate(KezThread *T) { close_state(G(T)->main_thread); }

KezThread *kez_makethread(KezThread *T) {
  gc_check(T);
  KezThread *t = gco_thread(gc_new_object(T, KEZ_TYPE_THREAD, sizeof(KezThread), nullptr, 0));
  // Made safe for the collector before anything else can allocate.
  preinit_thread(t, G(T));
  set_thread(T->top, t);
  T->top++;
  t->hook_mask = T->hook_mask;
  t->base_hook_count = T->base_hook_count;
  t->hook = T->hook;
  t->hook_count = t->base_hook_count;
  stack_init(t, T);
  return t;
}

void state_freethread(KezThread *owner, KezThread *victim) {
  if (victim->stack != nullptr) func_close_upvals(victim, victim->stack);
  kez_assert(victim->open_upvalues == nullptr);
  stack_free(victim);
  mem_free(owner, victim, sizeof(KezThread));
}

KezCallFrame *state_extendframes(KezThread *T) {
  KezCallFrame *f = static_cast<KezCallFrame *>(mem_realloc(T, nullptr, 0, sizeof(KezCallFrame)));
  kez_assert(T->frame->next == nullptr);
  T->frame->next = f;
  f->previous = T->frame;
  f->next = nullptr;
  return f;
}

void state_freeframes(KezThread *T) {
  KezCallFrame *f = T->frame;
  KezCallFrame *next = f->next;
  f->next = nullptr;
  while (next != nullptr) {
    f = next->next;
    mem_free(T, next, sizeof(KezCallFrame));
    next = f;
  }
}

void state_setdebt(GlobalState *g, ptrdiff_t debt) {
  g->total_bytes -= static_cast<size_t>(debt - g->gc_debt);
  g->gc_debt = debt;
}
