// The standard allocator's records and the fast halves of its two common
// requests, a new small block and the release of one. aux_pool_alloc uses
// them, and so do the core's hottest allocation and release paths when
// the state runs on the standard allocator: the request then costs no
// indirect call and no dispatch on its arguments, and a block size known
// at compile time selects its class at compile time.
#ifndef KEZ_AUXLIB_AUX_POOL_H
#define KEZ_AUXLIB_AUX_POOL_H

#include <cstddef>
#include <cstdint>

#include "auxlib/aux_alloc.h"

constexpr size_t AUX_GRAIN = 16;
constexpr size_t AUX_SMALL_MAX = 512;
constexpr size_t AUX_CLASS_COUNT = AUX_SMALL_MAX / AUX_GRAIN;
constexpr size_t AUX_PAGE_SIZE = 64 * 1024;

struct AuxFreeBlock {
  AuxFreeBlock *next;
};

// The head of every page.
struct AuxPage {
  AuxFreeBlock *free;  // released blocks of this page
  char *bump;          // the untouched rest begins here
  AuxPage *prev;       // links on its class's available list or the empty list
  AuxPage *next;
  uint32_t used;       // blocks handed out and not released
  // A release that brings used down to this value must move the page to
  // another list (see aux_pool_page_changed): never for the current page,
  // at 0 for an available one, at once for a full one.
  uint32_t trigger;
  uint8_t cls;
  uint8_t state;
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
// A release changed its page's list or ended the last live block.
void *aux_pool_release_slow(AuxPool *p, AuxPage *pg, size_t live);

// A block of class c from its current page (a released one first, else
// the untouched rest), counted; null when that page is full.
inline void *aux_pool_take(AuxPool *p, size_t c) {
  AuxPage *pg = p->current[c];
  AuxFreeBlock *b = pg->free;
  if (b != nullptr) {
    AuxFreeBlock *next = b->next;
    pg->free = next;
    pg->used++;
    p->live_blocks++;
    // Released blocks have gone cold; fetch the next one ahead of its use.
    if (next != nullptr) __builtin_prefetch(next, 1);
    return b;
  }
  size_t bytes = aux_class_bytes(c);
  if (static_cast<size_t>(reinterpret_cast<char *>(pg) + AUX_PAGE_SIZE - pg->bump) >= bytes) {
    void *block = pg->bump;
    pg->bump += bytes;
    pg->used++;
    p->live_blocks++;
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

// Puts a released block of 1 .. AUX_SMALL_MAX bytes back on its page,
// not yet uncounted; true when its page must change lists.
inline bool aux_pool_push(void *block) {
  AuxPage *pg = aux_page_of(block);
  AuxFreeBlock *b = static_cast<AuxFreeBlock *>(block);
  b->next = pg->free;
  pg->free = b;
  return --pg->used == pg->trigger;
}

// Releases a block of 1 .. AUX_SMALL_MAX bytes.
inline void aux_pool_free_small(AuxPool *p, void *block) {
  bool changed = aux_pool_push(block);
  size_t live = --p->live_blocks;
  if (__builtin_expect(changed || live == 0, 0)) aux_pool_release_slow(p, aux_page_of(block), live);
}

// After blocks were pushed and uncounted: moves the pages of up to three
// of them (null for none) to the lists their use now calls for, and
// releases the pool when nothing is left.
void aux_pool_settle(AuxPool *p, void *a, void *b, void *c);

// True when f is the standard allocator, whose data is then an AuxPool.
using AuxAllocatorFunction = void *(*)(void *, void *, size_t, size_t);
#if defined(KEZ_CHECKED_ALLOCATOR)
// Sanitizer builds check every block's size: always the allocator's road.
inline bool aux_pool_is_standard(AuxAllocatorFunction) { return false; }
#else
inline bool aux_pool_is_standard(AuxAllocatorFunction f) { return f == aux_pool_alloc; }
#endif

#endif
