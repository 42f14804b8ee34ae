/*
 * Serves allocate, resize and free requests from the C heap while keeping the TestAllocator's
 * counts, and refuses growing requests picked by number or by limit.
 */
#include "support/test_alloc.h"

#include <cstdlib>

void *test_alloc(void *data, void *block, size_t old_size, size_t new_size) {
  TestAllocator *a = static_cast<TestAllocator *>(data);
  size_t old_bytes = block ? old_size : 0;
  if (new_size == 0) {
    if (block) {
      a->in_use -= old_bytes;
      a->frees++;
    }
    std::free(block);
    return nullptr;
  }
  if (new_size > old_bytes) {
    long n = a->allocations;
    bool fail = (a->fail_at >= 0 && (n == a->fail_at || (a->fail_all_after && n > a->fail_at)));
    if (a->limit != 0 && a->in_use - old_bytes + new_size > a->limit) fail = true;
    if (fail) {
      // The refused request uses up its number, so the next one can pass; under fail_all_after the
      // count stays put and later growth keeps failing.
      if (!a->fail_all_after) a->allocations++;
      return nullptr;
    }
    a->allocations++;
  }
  void *p = std::realloc(block, new_size);
  if (p) a->in_use = a->in_use - old_bytes + new_size;
  return p;
}
