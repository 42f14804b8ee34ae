// The standard allocator. Almost every block a script makes is small and
// short-lived (tables, closures, strings, node and array vectors), and the
// core always tells the allocator the size of the block it releases. So
// small blocks need no header and no search: each size class (multiples
// of 16 bytes up to SMALL_MAX) keeps a free list, refilled by carving large
// regions with a bump pointer. Releasing pushes the block back on its
// class list; a resize within one class keeps the block. Larger blocks go
// to the C library. The regions are handed back when the state closes:
// the pool counts its live blocks and releases itself when the last one
// (the state block) is freed.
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
constexpr size_t REGION_SIZE = 256 * 1024;

struct FreeBlock {
  FreeBlock *next;
};

// Regions are chained through their first grain.
struct Region {
  Region *next;
};

}  // namespace

struct AuxPool {
  FreeBlock *free_lists[CLASS_COUNT];  // class c holds blocks of (c + 1) * GRAIN bytes
  char *cursor;                        // carving position in the newest region
  char *limit;
  Region *regions;
  size_t live_blocks;
  bool *released_flag;
};

namespace {

__attribute__((noinline, cold)) void release_pool(AuxPool *p) {
  for (Region *r = p->regions; r != nullptr;) {
    Region *next = r->next;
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

// Carves a block of class c from a new region; the rest of the old region
// goes to the free list of its own size, so nothing is lost.
__attribute__((noinline)) void *carve_from_new_region(AuxPool *p, size_t c) {
  size_t rest = static_cast<size_t>(p->limit - p->cursor);
  if (rest >= 2 * GRAIN) {  // class 0 is never used
    FreeBlock *b = reinterpret_cast<FreeBlock *>(p->cursor);
    size_t rest_class = rest / GRAIN - 1;
    b->next = p->free_lists[rest_class];
    p->free_lists[rest_class] = b;
  }
  p->cursor = p->limit = nullptr;
  Region *r = static_cast<Region *>(std::malloc(REGION_SIZE));
  if (r == nullptr) return nullptr;
  r->next = p->regions;
  p->regions = r;
  char *start = reinterpret_cast<char *>(r) + GRAIN;
  p->cursor = start + (c + 1) * GRAIN;
  p->limit = reinterpret_cast<char *>(r) + REGION_SIZE;
  return start;
}

inline void *small_alloc(AuxPool *p, size_t c) {
  FreeBlock *b = p->free_lists[c];
  if (b != nullptr) {
    FreeBlock *next = b->next;
    p->free_lists[c] = next;
    // Released blocks have gone cold; fetch the next one ahead of its use.
    if (next != nullptr) __builtin_prefetch(next, 1);
    return b;
  }
  size_t bytes = (c + 1) * GRAIN;
  if (static_cast<size_t>(p->limit - p->cursor) >= bytes) {
    void *block = p->cursor;
    p->cursor += bytes;
    return block;
  }
  return carve_from_new_region(p, c);
}

inline void small_free(AuxPool *p, void *block, size_t c) {
  FreeBlock *b = static_cast<FreeBlock *>(block);
  b->next = p->free_lists[c];
  p->free_lists[c] = b;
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
    small_free(p, block, class_of(old_size));
  else
    std::free(block);
  return fresh;
}

#endif

}  // namespace

AuxPool *aux_pool_new() {
  AuxPool *p = static_cast<AuxPool *>(std::malloc(sizeof(AuxPool)));
  if (p == nullptr) return nullptr;
  for (FreeBlock *&list : p->free_lists) list = nullptr;
  p->cursor = p->limit = nullptr;
  p->regions = nullptr;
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
    void *fresh = small_alloc(p, class_of(new_size));
    if (fresh != nullptr) p->live_blocks++;
    return fresh;
  }
  if (new_size == 0) {
    if (!is_small(old_size)) return large_free(p, block);
    small_free(p, block, class_of(old_size));
    if (--p->live_blocks == 0) release_pool(p);
    return nullptr;
  }
  return resize(p, block, old_size, new_size);
#endif
}
