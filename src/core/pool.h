// The core's own allocator: a pool of small blocks (size classes on
// aligned pages, see core/pool.cpp), with large blocks from the C library.
// A state made with a null allocator runs on a pool of its own (what
// kezaux_makestate asks for); a host allocator replaces the pool whole.
// Here are the pool's records and the fast halves of its two common
// requests, a new small block and the release of one. pool_alloc uses
// them, and so do the core's hottest allocation and release paths when
// the state runs on the pool: the request then costs no indirect call and
// no dispatch on its arguments, and a block size known at compile time
// selects its class at compile time.
//
// Every release of a small block, whoever makes it, goes through
// pool_free_small: it is the one place where a page learns that it
// must change lists, so a page's list membership changes exactly once per
// change of its state.
#ifndef KEZ_CORE_POOL_H
#define KEZ_CORE_POOL_H

#include <cstddef>
#include <cstdint>

#include "core/config.h"
#include "kez.h"

// KEZ_CHECKED_ALLOCATOR (a build option, off by default): hand every block
// to the C library and check the sizes passed back, for leak checkers that
// must see each object's block. Sanitizer builds keep the pool, which then
// poisons what it does not hand out (below).

struct MemPool;

// A fresh pool for one state, or null when memory is short.
MemPool *pool_new();
// The allocator function; its data is a MemPool. The pool releases itself
// when the last block it handed out is freed (the state block, at close).
void *pool_alloc(void *data, void *block, size_t old_size, size_t new_size);
// While a state is being made: *flag becomes true if the pool releases
// itself (a failed creation frees everything). Null stops watching.
void pool_watch(MemPool *pool, bool *flag);
// Releases a pool that never handed out a block.
void pool_free(MemPool *pool);

// Address-sanitizer builds poison every block the pool does not hand out
// (released blocks, the untouched rest of pages, empty pages), so that a
// use after release, a double release or two live blocks that overlap are
// reported at the access, in the allocator that ships.
#if defined(__SANITIZE_ADDRESS__)
#define KEZ_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEZ_POOL_POISON 1
#endif
#endif
#if defined(KEZ_POOL_POISON)
#include <sanitizer/asan_interface.h>
#endif

constexpr size_t POOL_GRAIN = 16;
constexpr size_t POOL_SMALL_MAX = 512;
constexpr size_t POOL_CLASS_COUNT = POOL_SMALL_MAX / POOL_GRAIN;
constexpr size_t POOL_PAGE_SIZE = 64 * 1024;

struct PoolFreeBlock {
  PoolFreeBlock *next;
};

// Where a page is. CURRENT: its class allocates from it, on no list.
// AVAILABLE: some of its blocks are free, on its class's available list.
// FULL: every block handed out, on no list. EMPTY: no live block, on the
// empty list, ready for any class.
enum PoolPageState : uint8_t { POOL_PAGE_CURRENT, POOL_PAGE_AVAILABLE, POOL_PAGE_FULL, POOL_PAGE_EMPTY };

// The head of every page.
struct PoolPage {
  PoolFreeBlock *free;  // released blocks of this page
  char *bump;          // the untouched rest begins here
  PoolPage *prev;       // links on its class's available list or the empty list
  PoolPage *next;
  uint32_t used;       // blocks handed out and not released
  // A release that brings used down to this value must move the page to
  // another list (see page_settle): never for the current page, at 0 for
  // an available one, at once for a full one.
  uint32_t trigger;
  uint8_t cls;
  uint8_t state;  // an PoolPageState
};

struct PoolChunk;

struct MemPool {
  PoolPage *current[POOL_CLASS_COUNT];    // class c holds blocks of (c + 1) * POOL_GRAIN bytes
  PoolPage *available[POOL_CLASS_COUNT];  // pages of the class with free blocks, not current
  PoolPage *empty;                       // pages no class holds
  PoolPage full_page;                    // current of every class at first: always full
  char *fresh;                          // pages never used in the newest chunk
  char *fresh_limit;
  PoolChunk *chunks;
  size_t live_blocks;
  bool *released_flag;
};

// Blocks of up to 32 bytes share the smallest class: a one-slot array that
// grows to two (a constructor ending in a call) then keeps its block.
inline size_t pool_class_of(size_t size) { return size <= 2 * POOL_GRAIN ? 1 : (size - 1) / POOL_GRAIN; }
inline size_t pool_class_bytes(size_t c) { return (c + 1) * POOL_GRAIN; }
inline PoolPage *pool_page_of(void *block) {
  return reinterpret_cast<PoolPage *>(reinterpret_cast<uintptr_t>(block) & ~(POOL_PAGE_SIZE - 1));
}

// The slow halves, off the fast paths.
// A block of class c from another page, counted; null when memory is short.
void *pool_alloc_counted(MemPool *p, size_t c);
// A release changed its page's state or ended the last live block.
void *pool_release_slow(MemPool *p, PoolPage *pg, size_t live);
// Checks the pool's books: every page's state matches its list, no page is
// on a list twice, every page's counts add up. Returns null when they do,
// else what is wrong; stores the number of live small blocks.
const char *pool_verify(MemPool *p, size_t *small_live);

#if defined(KEZ_POOL_POISON)
// A bad release or a block handed out twice: reported, then abort.
[[noreturn]] void pool_misuse(const char *what, void *block);
inline void pool_hand_out(void *block, size_t bytes) {
  if (!__asan_address_is_poisoned(block)) pool_misuse("block handed out while live", block);
  ASAN_UNPOISON_MEMORY_REGION(block, bytes);
}
inline void pool_take_back(void *block, size_t bytes) {
  if (__asan_region_is_poisoned(block, bytes) != nullptr)
    pool_misuse("block released twice or not live", block);
}
inline void pool_poison(void *block, size_t bytes) { ASAN_POISON_MEMORY_REGION(block, bytes); }
inline PoolFreeBlock *pool_free_next(PoolFreeBlock *b) {
  ASAN_UNPOISON_MEMORY_REGION(b, sizeof *b);
  PoolFreeBlock *next = b->next;
  ASAN_POISON_MEMORY_REGION(b, sizeof *b);
  return next;
}
#else
inline void pool_hand_out(void *, size_t) {}
inline void pool_take_back(void *, size_t) {}
inline void pool_poison(void *, size_t) {}
inline PoolFreeBlock *pool_free_next(PoolFreeBlock *b) { return b->next; }
#endif

// A block of class c from its current page (a released one first, else
// the untouched rest), counted; null when that page is full.
inline void *pool_take(MemPool *p, size_t c) {
  PoolPage *pg = p->current[c];
  PoolFreeBlock *b = pg->free;
  size_t bytes = pool_class_bytes(c);
  if (b != nullptr) {
    PoolFreeBlock *next = pool_free_next(b);
    pg->free = next;
    pg->used++;
    p->live_blocks++;
    pool_hand_out(b, bytes);
    // Released blocks have gone cold; fetch the next one ahead of its use.
    if (next != nullptr) kez_prefetch_write(next);
    return b;
  }
  if (static_cast<size_t>(reinterpret_cast<char *>(pg) + POOL_PAGE_SIZE - pg->bump) >= bytes) {
    void *block = pg->bump;
    pg->bump += bytes;
    pg->used++;
    p->live_blocks++;
    pool_hand_out(block, bytes);
    return block;
  }
  return nullptr;
}

// A new block of 1 .. POOL_SMALL_MAX bytes; null when memory is short.
inline void *pool_alloc_small(MemPool *p, size_t size) {
  size_t c = pool_class_of(size);
  void *block = pool_take(p, c);
  if (kez_likely(block != nullptr)) return block;
  return pool_alloc_counted(p, c);
}

// Releases a block of 1 .. POOL_SMALL_MAX bytes: the one release routine.
inline void pool_free_small(MemPool *p, void *block) {
  PoolPage *pg = pool_page_of(block);
  pool_take_back(block, pool_class_bytes(pg->cls));
  PoolFreeBlock *b = static_cast<PoolFreeBlock *>(block);
  b->next = pg->free;
  pg->free = b;
  pool_poison(block, pool_class_bytes(pg->cls));
  bool changed = --pg->used == pg->trigger;
  size_t live = --p->live_blocks;
  if (kez_unlikely(changed || live == 0)) pool_release_slow(p, pg, live);
}

// True when f is the pool's allocator, whose data is then a MemPool.
#if defined(KEZ_CHECKED_ALLOCATOR)
// The checked allocator checks every block's size: always the allocator's road.
inline bool pool_is_core(KezAllocator) { return false; }
#else
inline bool pool_is_core(KezAllocator f) { return f == pool_alloc; }
#endif

#endif
