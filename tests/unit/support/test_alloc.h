// A test allocator that counts allocations and can fail the N-th one, so
// that every allocation path can be driven into a memory error in turn.
#ifndef KEZ_TEST_ALLOC_H
#define KEZ_TEST_ALLOC_H

#include <cstddef>

#include "api/kez.h"

struct TestAllocator {
  long allocations = 0;      // successful growing requests so far
  long fail_at = -1;         // fail the request with this number (0-based); -1 never
  bool fail_all_after = false;  // once failed, keep failing (else only that one)
  size_t in_use = 0;         // bytes currently held
  size_t limit = 0;          // fail any request that would pass this total; 0 none
  long frees = 0;
};

// The KezAllocator function; data is a TestAllocator.
void *test_alloc(void *data, void *block, size_t old_size, size_t new_size);

// Makes a state on a TestAllocator (NULL when creation failed).
inline KezThread *test_makestate(TestAllocator *a) { return kez_makestate(test_alloc, a); }

#endif
