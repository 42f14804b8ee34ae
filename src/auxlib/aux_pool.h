// The standard allocator's records and the fast halves of its two common
// requests, a new small block and the release of one. aux_pool_alloc uses
// them, and so do the core's hottest allocation and release paths when
// the state runs on the standard allocator: the request then costs no
// indirect call and no dispatch on its arguments, and a block size known
// at compile time selects its class at compile time.
//
// Every release of a small block, whoever makes it, goes through
// aux_pool_free_small: it is the one place where a page learns that it
// must change lists, so a page's list membership changes exactly once per
// change of its state.
#ifndef KEZ_AUXLIB_AUX_POOL_H
#define KEZ_AUXLIB_AUX_POOL_H

#include <cstddef>
#include <cstdint>

#include "auxlib/aux_alloc.h"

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

constexpr size_t AUX_GRAIN = 16;
constexpr size_t AUX_SMALL_MAX = 512;
constexpr size_t AUX_CLASS_COUNT = AUX_SMALL_MAX / AUX_GRAIN;
constexpr size_t AUX_PAGE_SIZE = 64 * 1024;

struct AuxFreeBlock {
  AuxFreeBlock *next;
};

// Where a page is. CURRENT: its class allocates from it, on no list.
// AVAILABLE: some of its blocks are free, on its class's available list.
// FULL: every block handed out, on no list. EMPTY: no live block, on the
// empty list, ready for any class.
enum AuxPageState : uint8_t { AUX_PAGE_CURRENT, AUX_PAGE_AVAILABLE, AUX_PAGE_FULL, AUX_PAGE_EMPTY };

// The head of every page.
struct AuxPage {
  AuxFreeBlock *free;  // released blocks of this page
  char *bump;          // the untouched rest begins here
  AuxPage *prev;       // links on its class's available list or the empty list
  AuxPage *next;
  uint32_t used;       // blocks handed out and not released
  // A release that brings used down to this value must move the page to
  // another list (see page_settle): never for the current page, at 0 for
  // an available one, at once for a full one.
  uint32_t trigger;
  uint8_t cls;
  uint8_t state;  // an AuxPageState
};

struct AuxChunk;

struct AuxPool {
  AuxPage *current[AUX_CLASS_COUNT];    // class c holds blocks of (c + 1) * AUX_GRAIN bytes
  AuxPage *available[AUX_CLASS_COUNT];  // pages of the class with free blocks, not current
  AuxPage *empty;                       // pages no class holds
  AuxPage full_page;                    // current of every class at first: always full
  char *fresh;                          // pages never used in the newest chunk
  char *fresh_limit;
  AuxChunk *chunks;
  size_t live_blocks;
  bool *released_flag;
};

// Blocks of up to 32 bytes share the smallest class: a one-slot array that
// grows to two (a constructor ending in a call) then keeps its block.
inline size_t aux_class_of(size_t size) { return size <= 2 * AUX_GRAIN ? 1 : (size - 1) / AUX_GRAIN; }
inline size_t aux_class_bytes(size_t c) { return (c + 1) * AUX_GRAIN; }
inline AuxPage *aux_page_of(void *block) {
  return reinterpret_cast<AuxPage *>(reinterpret_cast<uintptr_t>(block) & ~(AUX_PAGE_SIZE - 1));
}

// The slow halves, off the fast paths.
// A block of class c from another page, counted; null when memory is short.
void *aux_pool_alloc_counted(AuxPool *p, size_t c);
// A release changed its page's state or ended the last live block.
void *aux_pool_release_slow(AuxPool *p, AuxPage *pg, size_t live);
// Checks the pool's books: every page's state matches its list, no page is
// on a list twice, every page's counts add up. Returns null when they do,
// else what is wrong; stores the number of live small blocks.
const char *aux_pool_verify(AuxPool *p, size_t *small_live);

#if defined(KEZ_POOL_POISON)
// A bad release or a block handed out twice: reported, then abort.
[[noreturn]] void aux_pool_misuse(const char *what, void *block);
inline void aux_pool_hand_out(void *block, size_t bytes) {
  if (!__asan_address_is_poisoned(block)) aux_pool_misuse("block handed out while live", block);
  ASAN_UNPOISON_MEMORY_REGION(block, bytes);
}
inline void aux_pool_take_back(void *block, size_t bytes) {
  if (__asan_region_is_poisoned(block, bytes) != nullptr)
    aux_pool_misuse("block released twice or not live", block);
}
inline void aux_pool_poison(void *block, size_t bytes) { ASAN_POISON_MEMORY_REGION(block, bytes); }
inline AuxFreeBlock *aux_pool_free_next(AuxFreeBlock *b) {
  ASAN_UNPOISON_MEMORY_REGION(b, sizeof *b);
  AuxFreeBlock *next = b->next;
  ASAN_POISON_MEMORY_REGION(b, sizeof *b);
  return next;
}
#else
inline void aux_pool_hand_out(void *, size_t) {}
inline void aux_pool_take_back(void *, size_t) {}
inline void aux_pool_poison(void *, size_t) {}
inline AuxFreeBlock *aux_pool_free_next(AuxFreeBlock *b) { return b->next; }
#endif

// A block of class c from its current page (a released one first, else
// the untouched rest), counted; null when that page is full.
inline void *aux_pool_take(AuxPool *p, size_t c) {
  AuxPage *pg = p->current[c];
  AuxFreeBlock *b = pg->free;
  size_t bytes = aux_class_bytes(c);
  if (b != nullptr) {
    AuxFreeBlock *next = aux_pool_free_next(b);
    pg->free = next;
    pg->used++;
    p->live_blocks++;
    aux_pool_hand_out(b, bytes);
    // Released blocks have gone cold; fetch the next one ahead of its use.
    if (next != nullptr) __builtin_prefetch(next, 1);
    return b;
  }
  if (static_cast<size_t>(reinterpret_cast<char *>(pg) + AUX_PAGE_SIZE - pg->bump) >= bytes) {
    void *block = pg->bump;
    pg->bump += bytes;
    pg->used++;
    p->live_blocks++;
    aux_pool_hand_out(block, bytes);
    return block;
  }
  return nullptr;
}

// A new block of 1 .. AUX_SMALL_MAX bytes; null when memory is short.
inline void *aux_pool_alloc_small(AuxPool *p, size_t size) {
  size_t c = aux_class_of(size);
  void *block = aux_pool_take(p, c);
  if (__builtin_expect(block != nullptr, 1)) return block;
  return aux_pool_alloc_counted(p, c);
}

// Releases a block of 1 .. AUX_SMALL_MAX bytes: the one release routine.
inline void aux_pool_free_small(AuxPool *p, void *block) {
  AuxPage *pg = aux_page_of(block);
  aux_pool_take_back(block, aux_class_bytes(pg->cls));
  AuxFreeBlock *b = static_cast<AuxFreeBlock *>(block);
  b->next = pg->free;
  pg->free = b;
  aux_pool_poison(block, aux_class_bytes(pg->cls));
  bool changed = --pg->used == pg->trigger;
  size_t live = --p->live_blocks;
  if (__builtin_expect(changed || live == 0, 0)) aux_pool_release_slow(p, pg, live);
}

// True when f is the standard allocator, whose data is then an AuxPool.
using AuxAllocatorFunction = void *(*)(void *, void *, size_t, size_t);
#if defined(KEZ_CHECKED_ALLOCATOR)
// The checked allocator checks every block's size: always the allocator's road.
inline bool aux_pool_is_standard(AuxAllocatorFunction) { return false; }
#else
inline bool aux_pool_is_standard(AuxAllocatorFunction f) { return f == aux_pool_alloc; }
#endif

#endif
