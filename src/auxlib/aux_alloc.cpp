// The standard allocator. Almost every block a script makes is small and
// short-lived (tables, closures, strings, node and array vectors), and the
// core always tells the allocator the size of the block it releases. So
// small blocks need no header and no search: each size class (multiples
// of 16 bytes up to SMALL_MAX) owns pages of PAGE_SIZE bytes, aligned so
// that a block finds its page by masking its address. A class allocates
// from one current page (its free list, then its untouched rest) until the
// page is full, then takes another page with free blocks of that class, or
// an empty one. Keeping consecutive blocks on one page keeps what a script
// builds together close in memory, so that walking, marking and sweeping
// it stay within few cache lines; one global free list per class would
// scatter them over the whole heap after a few collections. Pages that
// become empty go back to a shared pool for any class. Larger blocks go
// to the C library. The pages are handed back when the state closes: the
// pool counts its live blocks and releases itself when the last one (the
// state block) is freed.
//
// Sanitizer builds use the C library for every block instead, so that
// overflows and uses after release are caught, and they check the size
// the core passes on release against the size it asked for.

#include "auxlib/aux_alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t GRAIN = 16;
constexpr size_t SMALL_MAX = 512;
constexpr size_t CLASS_COUNT = SMALL_MAX / GRAIN;
constexpr size_t PAGE_SIZE = 64 * 1024;
constexpr size_t CHUNK_PAGES = 16;     // pages obtained from the C library at once
constexpr size_t PAGE_HEADER = 64;     // blocks start on a cache line

struct FreeBlock {
  FreeBlock *next;
};

enum PageState : uint8_t { PAGE_CURRENT, PAGE_AVAILABLE, PAGE_FULL, PAGE_EMPTY };

// The head of every page.
struct Page {
  FreeBlock *free;  // released blocks of this page
  char *bump;       // the untouched rest begins here
  Page *prev;       // links on its class's available list or the empty list
  Page *next;
  uint32_t used;    // blocks handed out and not released
  uint8_t cls;
  uint8_t state;
};
static_assert(sizeof(Page) <= PAGE_HEADER, "page header too large");

// Chunks of pages from the C library, chained through their first grain.
struct Chunk {
  Chunk *next;
};

}  // namespace

struct AuxPool {
  Page *current[CLASS_COUNT];    // class c holds blocks of (c + 1) * GRAIN bytes
  Page *available[CLASS_COUNT];  // pages of the class with free blocks, not current
  Page *empty;                   // pages no class holds
  Page full_page;                // current of every class at first: always full
  char *fresh;                   // pages never used in the newest chunk
  char *fresh_limit;
  Chunk *chunks;
  size_t live_blocks;
  bool *released_flag;
};

namespace {

__attribute__((noinline, cold)) void release_pool(AuxPool *p) {
  for (Chunk *r = p->chunks; r != nullptr;) {
    Chunk *next = r->next;
    std::free(r);
    r = next;
  }
  if (p->released_flag != nullptr) *p->released_flag = true;
  std::free(p);
}

#if defined(KEZ_CHECKED_ALLOCATOR)

// A header in front of each block records its size.
struct alignas(16) CheckedHeader {
  size_t size;
  size_t magic;
};
constexpr size_t CHECK_MAGIC = 0x4b657a426c6f636bULL;

[[noreturn]] void size_mismatch(size_t recorded, size_t passed) {
  std::fprintf(stderr, "kez allocator: block of %zu bytes released or resized as %zu bytes\n", recorded,
               passed);
  std::abort();
}

void *checked_alloc(AuxPool *p, void *block, size_t old_size, size_t new_size) {
  CheckedHeader *h = nullptr;
  if (block != nullptr) {
    h = static_cast<CheckedHeader *>(block) - 1;
    if (h->magic != CHECK_MAGIC || h->size != old_size) size_mismatch(h->size, old_size);
  }
  if (new_size == 0) {
    if (h == nullptr) return nullptr;
    h->magic = 0;
    std::free(h);
    if (--p->live_blocks == 0) release_pool(p);
    return nullptr;
  }
  auto *n = static_cast<CheckedHeader *>(std::realloc(h, sizeof(CheckedHeader) + new_size));
  if (n == nullptr) return nullptr;
  if (h == nullptr) p->live_blocks++;
  n->size = new_size;
  n->magic = CHECK_MAGIC;
  return n + 1;
}

#else

// Blocks of up to 32 bytes share the smallest class: a one-slot array that
// grows to two (a constructor ending in a call) then keeps its block.
inline size_t class_of(size_t size) { return size <= 2 * GRAIN ? 1 : (size - 1) / GRAIN; }
inline bool is_small(size_t size) { return size <= SMALL_MAX; }
inline size_t class_bytes(size_t c) { return (c + 1) * GRAIN; }
inline char *page_end(Page *pg) { return reinterpret_cast<char *>(pg) + PAGE_SIZE; }
inline Page *page_of(void *block) {
  return reinterpret_cast<Page *>(reinterpret_cast<uintptr_t>(block) & ~(PAGE_SIZE - 1));
}

inline void list_push(Page **list, Page *pg) {
  pg->prev = nullptr;
  pg->next = *list;
  if (*list != nullptr) (*list)->prev = pg;
  *list = pg;
}

inline void list_unlink(Page **list, Page *pg) {
  if (pg->prev != nullptr)
    pg->prev->next = pg->next;
  else
    *list = pg->next;
  if (pg->next != nullptr) pg->next->prev = pg->prev;
}

// A page for class c that has room: one of its available pages, else an
// empty one, else a fresh one; null when memory is short.
__attribute__((noinline)) Page *next_page(AuxPool *p, size_t c) {
  Page *pg = p->available[c];
  if (pg != nullptr) {
    list_unlink(&p->available[c], pg);
    pg->state = PAGE_CURRENT;
    return pg;
  }
  pg = p->empty;
  if (pg == nullptr) {
    if (p->fresh == p->fresh_limit) {
      Chunk *r = static_cast<Chunk *>(std::malloc(CHUNK_PAGES * PAGE_SIZE + PAGE_SIZE));
      if (r == nullptr) return nullptr;
      r->next = p->chunks;
      p->chunks = r;
      uintptr_t first = (reinterpret_cast<uintptr_t>(r) + sizeof(Chunk) + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
      p->fresh = reinterpret_cast<char *>(first);
      p->fresh_limit = p->fresh + CHUNK_PAGES * PAGE_SIZE;
    }
    pg = reinterpret_cast<Page *>(p->fresh);
    p->fresh += PAGE_SIZE;
  } else {
    p->empty = pg->next;
  }
  pg->free = nullptr;
  // Pages are aligned, so the first blocks of every page would share cache
  // sets (and 4K-aliasing stalls between loads and stores): each class and
  // page starts its blocks at its own cache line within the first 4K.
  size_t colour = (c * 7 + (reinterpret_cast<uintptr_t>(pg) / PAGE_SIZE) * 13) % 63;
  pg->bump = reinterpret_cast<char *>(pg) + PAGE_HEADER + colour * 64;
  pg->prev = pg->next = nullptr;
  pg->used = 0;
  pg->cls = static_cast<uint8_t>(c);
  pg->state = PAGE_CURRENT;
  return pg;
}

// The current page of class c is full: it is set aside until a block of
// it is released, and another page becomes current.
__attribute__((noinline)) void *alloc_from_next_page(AuxPool *p, size_t c) {
  Page *old = p->current[c];
  Page *pg = next_page(p, c);
  if (pg == nullptr) return nullptr;
  if (old != &p->full_page) old->state = PAGE_FULL;
  p->current[c] = pg;
  pg->used++;
  FreeBlock *b = pg->free;
  if (b != nullptr) {
    pg->free = b->next;
    return b;
  }
  void *block = pg->bump;
  pg->bump += class_bytes(c);
  return block;
}

// A block of class c from its current page (a released one first, else
// the untouched rest), or null when that page is full.
inline void *take_from_current(AuxPool *p, size_t c) {
  Page *pg = p->current[c];
  FreeBlock *b = pg->free;
  if (b != nullptr) {
    FreeBlock *next = b->next;
    pg->free = next;
    pg->used++;
    // Released blocks have gone cold; fetch the next one ahead of its use.
    if (next != nullptr) __builtin_prefetch(next, 1);
    return b;
  }
  size_t bytes = class_bytes(c);
  if (static_cast<size_t>(page_end(pg) - pg->bump) >= bytes) {
    void *block = pg->bump;
    pg->bump += bytes;
    pg->used++;
    return block;
  }
  return nullptr;
}

inline void *small_alloc(AuxPool *p, size_t c) {
  void *block = take_from_current(p, c);
  return block != nullptr ? block : alloc_from_next_page(p, c);
}

// A released block's page was full (it becomes available again) or is now
// empty (it goes to the shared pool, unless it is current).
__attribute__((noinline)) void page_changed(AuxPool *p, Page *pg) {
  if (pg->state == PAGE_CURRENT) return;
  if (pg->used == 0) {
    if (pg->state == PAGE_AVAILABLE) list_unlink(&p->available[pg->cls], pg);
    pg->state = PAGE_EMPTY;
    pg->next = p->empty;
    p->empty = pg;
  } else if (pg->state == PAGE_FULL) {
    pg->state = PAGE_AVAILABLE;
    list_push(&p->available[pg->cls], pg);
  }
}

// Puts a released block back on its page; true when the page must change
// lists (page_changed).
inline bool give_back(Page *pg, void *block) {
  FreeBlock *b = static_cast<FreeBlock *>(block);
  b->next = pg->free;
  pg->free = b;
  uint32_t used = --pg->used;
  return pg->state != PAGE_CURRENT && (pg->state != PAGE_AVAILABLE || used == 0);
}

inline void small_free(AuxPool *p, void *block) {
  Page *pg = page_of(block);
  if (give_back(pg, block)) page_changed(p, pg);
}

// The counted roads of aux_pool_alloc, off its fast paths; they are
// called in tail position, so that the fast paths need no stack frame.
__attribute__((noinline)) void *alloc_counted(AuxPool *p, size_t c) {
  void *fresh = alloc_from_next_page(p, c);
  if (fresh != nullptr) p->live_blocks++;
  return fresh;
}

__attribute__((noinline)) void *release_slow(AuxPool *p, Page *pg, size_t live) {
  page_changed(p, pg);
  if (live == 0) release_pool(p);
  return nullptr;
}

__attribute__((noinline)) void *large_alloc(AuxPool *p, size_t size) {
  void *block = std::malloc(size);
  if (block != nullptr) p->live_blocks++;
  return block;
}

__attribute__((noinline)) void *large_free(AuxPool *p, void *block) {
  std::free(block);
  if (--p->live_blocks == 0) release_pool(p);
  return nullptr;
}

__attribute__((noinline)) void *resize(AuxPool *p, void *block, size_t old_size, size_t new_size) {
  if (!is_small(old_size) && !is_small(new_size)) return std::realloc(block, new_size);
  if (is_small(old_size) && is_small(new_size) && class_of(old_size) == class_of(new_size))
    return block;
  void *fresh = is_small(new_size) ? small_alloc(p, class_of(new_size)) : std::malloc(new_size);
  if (fresh == nullptr) return nullptr;  // the old block stays valid
  std::memcpy(fresh, block, old_size < new_size ? old_size : new_size);
  if (is_small(old_size))
    small_free(p, block);
  else
    std::free(block);
  return fresh;
}

#endif

}  // namespace

AuxPool *aux_pool_new() {
  AuxPool *p = static_cast<AuxPool *>(std::malloc(sizeof(AuxPool)));
  if (p == nullptr) return nullptr;
#if !defined(KEZ_CHECKED_ALLOCATOR)
  Page *full = &p->full_page;
  full->free = nullptr;
  full->bump = reinterpret_cast<char *>(full) + PAGE_SIZE;  // no room: page_end - bump <= 0
  full->prev = full->next = nullptr;
  full->used = 0;
  full->cls = 0;
  full->state = PAGE_FULL;
  for (Page *&pg : p->current) pg = full;
  for (Page *&pg : p->available) pg = nullptr;
#endif
  p->empty = nullptr;
  p->fresh = p->fresh_limit = nullptr;
  p->chunks = nullptr;
  p->live_blocks = 0;
  p->released_flag = nullptr;
  return p;
}

void aux_pool_watch(AuxPool *pool, bool *flag) { pool->released_flag = flag; }

void aux_pool_free(AuxPool *pool) { release_pool(pool); }

void *aux_pool_alloc(void *data, void *block, size_t old_size, size_t new_size) {
  AuxPool *p = static_cast<AuxPool *>(data);
#if defined(KEZ_CHECKED_ALLOCATOR)
  return checked_alloc(p, block, old_size, new_size);
#else
  // The two common requests, a new small block and the release of one,
  // call nothing but in tail position.
  if (block == nullptr) {
    // old_size is only a kind hint here.
    if (new_size == 0) return nullptr;
    if (!is_small(new_size)) return large_alloc(p, new_size);
    size_t c = class_of(new_size);
    void *fresh = take_from_current(p, c);
    if (fresh != nullptr) {
      p->live_blocks++;
      return fresh;
    }
    return alloc_counted(p, c);
  }
  if (new_size == 0) {
    if (!is_small(old_size)) return large_free(p, block);
    Page *pg = page_of(block);
    bool changed = give_back(pg, block);
    size_t live = --p->live_blocks;
    if (__builtin_expect(changed || live == 0, 0)) return release_slow(p, pg, live);
    return nullptr;
  }
  return resize(p, block, old_size, new_size);
#endif
}
