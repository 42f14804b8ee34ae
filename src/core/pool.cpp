// The core's own allocator. Almost every block a script makes is small and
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
// state block) is freed. The fast halves of the two common requests live
// in core/pool.h, where the core's hot paths reach them without the call
// through the state's allocator pointer.
//
// The checked build (KEZ_CHECKED_ALLOCATOR) uses the C library for every
// block instead and checks the size the core passes on release against
// the size it asked for. Address-sanitizer builds run the pool itself,
// with every block it does not hand out poisoned.

#include "core/pool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Unused by the checked allocator of the sanitizer and fuzzing builds.
[[maybe_unused]] constexpr size_t GRAIN = POOL_GRAIN;
[[maybe_unused]] constexpr size_t SMALL_MAX = POOL_SMALL_MAX;
[[maybe_unused]] constexpr size_t PAGE_SIZE = POOL_PAGE_SIZE;
[[maybe_unused]] constexpr size_t CHUNK_PAGES = 16;  // pages obtained from the C library at once
constexpr size_t PAGE_HEADER = 64;     // blocks start on a cache line

using Page = PoolPage;
using FreeBlock = PoolFreeBlock;

using PageState = PoolPageState;
constexpr PageState PAGE_CURRENT = POOL_PAGE_CURRENT;
constexpr PageState PAGE_AVAILABLE = POOL_PAGE_AVAILABLE;
constexpr PageState PAGE_FULL = POOL_PAGE_FULL;
constexpr PageState PAGE_EMPTY = POOL_PAGE_EMPTY;
static_assert(sizeof(Page) <= PAGE_HEADER, "page header too large");

// The trigger of a current page: a release never brings used to it.
[[maybe_unused]] constexpr uint32_t NO_TRIGGER = ~static_cast<uint32_t>(0);

}  // namespace

// Chunks of pages from the C library, chained through their first grain.
struct PoolChunk {
  PoolChunk *next;
};

namespace {

KEZ_COLD void release_pool(MemPool *p) {
  for (PoolChunk *r = p->chunks; r != nullptr;) {
    PoolChunk *next = r->next;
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

void *checked_alloc(MemPool *p, void *block, size_t old_size, size_t new_size) {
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

inline size_t class_of(size_t size) { return pool_class_of(size); }
inline bool is_small(size_t size) { return size <= SMALL_MAX; }
inline size_t class_bytes(size_t c) { return pool_class_bytes(c); }
inline Page *page_of(void *block) { return pool_page_of(block); }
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
  pg->prev = pg->next = nullptr;
}

// The one place where a page enters or leaves a list: the list follows
// from the state, so moving a page is a change of state.
void page_enter(MemPool *p, Page *pg, PageState state) {
  if (pg->state == PAGE_AVAILABLE) list_unlink(&p->available[pg->cls], pg);
  if (pg->state == PAGE_EMPTY) list_unlink(&p->empty, pg);
  pg->state = state;
  switch (state) {
    case PAGE_CURRENT:
      pg->trigger = NO_TRIGGER;
      break;
    case PAGE_AVAILABLE:
      pg->trigger = 0;
      list_push(&p->available[pg->cls], pg);
      break;
    case PAGE_FULL:
      pg->trigger = pg->used - 1;  // its next release makes it available
      break;
    case PAGE_EMPTY:
      pg->trigger = NO_TRIGGER;
      list_push(&p->empty, pg);
      // Nothing of an empty page may be touched until a class takes it.
      pool_poison(reinterpret_cast<char *>(pg) + PAGE_HEADER, PAGE_SIZE - PAGE_HEADER);
      break;
  }
}

// The state a page's use calls for after a release: a full page that lost
// a block becomes available, a page that lost its last block empty; the
// current page stays current. Settling a settled page changes nothing.
void page_settle(MemPool *p, Page *pg) {
  if (pg->state == PAGE_CURRENT) return;
  if (pg->used == 0) {
    if (pg->state != PAGE_EMPTY) page_enter(p, pg, PAGE_EMPTY);
  } else if (pg->state == PAGE_FULL) {
    page_enter(p, pg, PAGE_AVAILABLE);
  }
}

// Takes the chunk's next untouched page, or a new chunk's; null when
// memory is short.
Page *fresh_page(MemPool *p) {
  if (p->fresh == p->fresh_limit) {
    PoolChunk *r = static_cast<PoolChunk *>(std::malloc(CHUNK_PAGES * PAGE_SIZE + PAGE_SIZE));
    if (r == nullptr) return nullptr;
    r->next = p->chunks;
    p->chunks = r;
    uintptr_t first = (reinterpret_cast<uintptr_t>(r) + sizeof(PoolChunk) + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
    p->fresh = reinterpret_cast<char *>(first);
    p->fresh_limit = p->fresh + CHUNK_PAGES * PAGE_SIZE;
    pool_poison(p->fresh, CHUNK_PAGES * PAGE_SIZE);
  }
  Page *pg = reinterpret_cast<Page *>(p->fresh);
  p->fresh += PAGE_SIZE;
  return pg;
}

// A page for class c that has room: one of its available pages, else an
// empty one, else a fresh one; null when memory is short.
KEZ_NOINLINE Page *next_page(MemPool *p, size_t c) {
  Page *pg = p->available[c];
  if (pg != nullptr) {
    page_enter(p, pg, PAGE_CURRENT);
    return pg;
  }
  pg = p->empty;
  if (pg != nullptr) {
    page_enter(p, pg, PAGE_CURRENT);
  } else {
    pg = fresh_page(p);
    if (pg == nullptr) return nullptr;
    pool_hand_out(pg, PAGE_HEADER);
    pg->state = PAGE_CURRENT;
    pg->trigger = NO_TRIGGER;
    pg->prev = pg->next = nullptr;
  }
  pg->free = nullptr;
  // Pages are aligned, so the first blocks of every page would share cache
  // sets (and 4K-aliasing stalls between loads and stores): each class and
  // page starts its blocks at its own cache line within the first 4K.
  size_t colour = (c * 7 + (reinterpret_cast<uintptr_t>(pg) / PAGE_SIZE) * 13) % 63;
  pg->bump = reinterpret_cast<char *>(pg) + PAGE_HEADER + colour * 64;
  pg->used = 0;
  pg->cls = static_cast<uint8_t>(c);
  return pg;
}

// The current page of class c is full: it is set aside until a block of
// it is released, and another page becomes current. The block is not
// counted.
KEZ_NOINLINE void *alloc_from_next_page(MemPool *p, size_t c) {
  Page *old = p->current[c];
  Page *pg = next_page(p, c);
  if (pg == nullptr) return nullptr;
  if (old != &p->full_page) page_enter(p, old, PAGE_FULL);
  p->current[c] = pg;
  pg->used++;
  FreeBlock *b = pg->free;
  if (b != nullptr) {
    pg->free = pool_free_next(b);
    pool_hand_out(b, class_bytes(c));
    return b;
  }
  void *block = pg->bump;
  pg->bump += class_bytes(c);
  pool_hand_out(block, class_bytes(c));
  return block;
}

KEZ_NOINLINE void *large_alloc(MemPool *p, size_t size) {
  void *block = std::malloc(size);
  if (block != nullptr) p->live_blocks++;
  return block;
}

KEZ_NOINLINE void *large_free(MemPool *p, void *block) {
  std::free(block);
  if (--p->live_blocks == 0) release_pool(p);
  return nullptr;
}

KEZ_NOINLINE void *resize(MemPool *p, void *block, size_t old_size, size_t new_size) {
  if (!is_small(old_size) && !is_small(new_size)) return std::realloc(block, new_size);
  if (is_small(old_size) && is_small(new_size) && class_of(old_size) == class_of(new_size))
    return block;
  // Both blocks are counted: the new one keeps the pool alive while the
  // old one goes.
  void *fresh = is_small(new_size) ? pool_alloc_small(p, new_size) : large_alloc(p, new_size);
  if (fresh == nullptr) return nullptr;  // the old block stays valid
  std::memcpy(fresh, block, old_size < new_size ? old_size : new_size);
  if (is_small(old_size))
    pool_free_small(p, block);
  else
    large_free(p, block);
  return fresh;
}

#endif

}  // namespace

#if !defined(KEZ_CHECKED_ALLOCATOR)
// The counted roads off the fast paths of core/pool.h; they are
// called in tail position, so that the fast paths need no stack frame.
KEZ_NOINLINE void *pool_alloc_counted(MemPool *p, size_t c) {
  void *fresh = alloc_from_next_page(p, c);
  if (fresh != nullptr) p->live_blocks++;
  return fresh;
}

KEZ_NOINLINE void *pool_release_slow(MemPool *p, PoolPage *pg, size_t live) {
  page_settle(p, pg);
  if (live == 0) release_pool(p);
  return nullptr;
}
#endif

#if !defined(KEZ_CHECKED_ALLOCATOR)
namespace {

inline Page *first_page_of(PoolChunk *r) {
  return reinterpret_cast<Page *>((reinterpret_cast<uintptr_t>(r) + sizeof(PoolChunk) + PAGE_SIZE - 1) &
                                  ~(PAGE_SIZE - 1));
}

// Where a page's blocks begin (see next_page).
inline char *blocks_start(Page *pg) {
  size_t colour = (pg->cls * 7 + (reinterpret_cast<uintptr_t>(pg) / PAGE_SIZE) * 13) % 63;
  return reinterpret_cast<char *>(pg) + PAGE_HEADER + colour * 64;
}

// Counts the pages of a list, checking each one's state and links; false
// when the list is longer than the pool (a cycle) or a page is misfiled.
const char *check_list(Page *head, PageState state, size_t cls, size_t bound, std::map<Page *, int> &seen) {
  Page *prev = nullptr;
  size_t n = 0;
  for (Page *pg = head; pg != nullptr; prev = pg, pg = pg->next) {
    if (++n > bound) return "a page list runs in a cycle";
    if (pg->state != state) return "a page on a list has another state";
    if (pg->prev != prev) return "a page's back link is wrong";
    if (state == PAGE_AVAILABLE && (pg->cls != cls || pg->used == 0)) return "an available page is misfiled";
    if (state == PAGE_EMPTY && pg->used != 0) return "an empty page has live blocks";
    if (++seen[pg] > 1) return "a page is on a list twice";
  }
  return nullptr;
}

}  // namespace

const char *pool_verify(MemPool *p, size_t *small_live) {
  std::vector<Page *> pages;
  for (PoolChunk *r = p->chunks; r != nullptr; r = r->next) {
    Page *first = first_page_of(r);
    for (size_t i = 0; i < CHUNK_PAGES; i++) {
      Page *pg = reinterpret_cast<Page *>(reinterpret_cast<char *>(first) + i * PAGE_SIZE);
      if (r == p->chunks && reinterpret_cast<char *>(pg) >= p->fresh) break;
      pages.push_back(pg);
    }
  }
  std::map<Page *, int> seen;
  const char *bad = check_list(p->empty, PAGE_EMPTY, 0, pages.size(), seen);
  for (size_t c = 0; bad == nullptr && c < POOL_CLASS_COUNT; c++)
    bad = check_list(p->available[c], PAGE_AVAILABLE, c, pages.size(), seen);
  if (bad != nullptr) return bad;
  size_t live = 0;
  for (Page *pg : pages) {
    bool listed = seen.count(pg) != 0;
    if (pg->state == PAGE_EMPTY || pg->state == PAGE_AVAILABLE) {
      if (!listed) return "an empty or available page is on no list";
    } else if (listed) {
      return "a current or full page is on a list";
    }
    if (pg->state == PAGE_CURRENT && p->current[pg->cls] != pg) return "a current page is not its class's current";
    if (pg->state == PAGE_EMPTY) continue;
    size_t bytes = class_bytes(pg->cls);
    size_t free_blocks = 0;
    for (FreeBlock *b = pg->free; b != nullptr; b = pool_free_next(b)) {
      if (page_of(b) != pg || ++free_blocks > PAGE_SIZE / GRAIN) return "a free list leaves its page or cycles";
      if ((reinterpret_cast<char *>(b) - blocks_start(pg)) % bytes != 0) return "a free block is misaligned";
    }
    if ((pg->used + free_blocks) * bytes != static_cast<size_t>(pg->bump - blocks_start(pg)))
      return "a page's counts do not add up";
    if (pg->state == PAGE_FULL && pg->trigger + 1 != pg->used) return "a full page lost a block unnoticed";
    live += pg->used;
  }
  for (size_t c = 0; c < POOL_CLASS_COUNT; c++) {
    Page *pg = p->current[c];
    if (pg != &p->full_page && (pg->state != PAGE_CURRENT || pg->cls != c)) return "a class's current page is not current";
  }
  if (small_live != nullptr) *small_live = live;
  return nullptr;
}
#endif

#if defined(KEZ_POOL_POISON)
void pool_misuse(const char *what, void *block) {
  std::fprintf(stderr, "kez allocator: %s: %p\n", what, block);
  __sanitizer_print_stack_trace();
  std::abort();
}
#endif

MemPool *pool_new() {
  MemPool *p = static_cast<MemPool *>(std::malloc(sizeof(MemPool)));
  if (p == nullptr) return nullptr;
#if !defined(KEZ_CHECKED_ALLOCATOR)
  Page *full = &p->full_page;
  full->free = nullptr;
  full->bump = reinterpret_cast<char *>(full) + PAGE_SIZE;  // no room: page end - bump <= 0
  full->prev = full->next = nullptr;
  full->used = 0;
  full->trigger = NO_TRIGGER;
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

void pool_watch(MemPool *pool, bool *flag) { pool->released_flag = flag; }

void pool_free(MemPool *pool) { release_pool(pool); }

void *pool_alloc(void *data, void *block, size_t old_size, size_t new_size) {
  MemPool *p = static_cast<MemPool *>(data);
#if defined(KEZ_CHECKED_ALLOCATOR)
  return checked_alloc(p, block, old_size, new_size);
#else
  // The two common requests, a new small block and the release of one,
  // call nothing but in tail position.
  if (block == nullptr) {
    // old_size is only a kind hint here.
    if (new_size == 0) return nullptr;
    if (!is_small(new_size)) return large_alloc(p, new_size);
    return pool_alloc_small(p, new_size);
  }
  if (new_size == 0) {
    if (!is_small(old_size)) return large_free(p, block);
    pool_free_small(p, block);
    return nullptr;
  }
  // A block that stays in its class (a one-slot array growing to two)
  // keeps its place.
  if ((old_size | new_size) <= SMALL_MAX && class_of(old_size) == class_of(new_size)) return block;
  return resize(p, block, old_size, new_size);
#endif
}
