/*
 * Checks how the memory layer grows vectors, refuses oversized blocks, keeps the collector's debt
 * in step with the bytes held, and reacts when the allocator fails. Failures are provoked through
 * the fixture's counting allocator, and its request count before and after a call shows whether a
 * retry took place. Raised errors are caught by a protected call and compared by status and
 * message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mem.h"
#include "core_fixture.h"
#include "gc/gc.h"

using MemTest = CoreTest;

// Capacity doubles with a floor of 4, but jumps straight to the limit once it reaches half of it.
// With limit 255 the half is 127 in integer division, so 126 gives 252 while 127 gives 255 and not
// 254.
TEST_F(MemTest, GrowthSequence) {
  struct {
    int from, limit, to;
  } cases[] = {
      {0, 1000, 4}, {1, 1000, 4}, {2, 1000, 4},   {3, 1000, 6},   {4, 1000, 8},
      {8, 1000, 16}, {126, 255, 252}, {127, 255, 255}, {128, 255, 255}, {254, 255, 255},
      {499, 1000, 998},
      {500, 1000, 1000},
  };
  for (const auto &c : cases) {
    int size = c.from;
    void *block = size > 0 ? mem_realloc(T, nullptr, 0, static_cast<size_t>(size) * 8) : nullptr;
    block = mem_grow_vector(T, block, &size, 8, c.limit, "things");
    EXPECT_EQ(size, c.to) << "from " << c.from;
    // The block really has the new capacity.
    std::memset(block, 0x5A, static_cast<size_t>(size) * 8);
    mem_free(T, block, static_cast<size_t>(size) * 8);
  }
}

TEST_F(MemTest, GrowthLimitRaises) {
  int size = 255;
  void *block = mem_realloc(T, nullptr, 0, 255 * 16);
  // The error leaves the lambda before block is assigned, and size is unchanged, so the old block
  // can still be released with its old size.
  ProtectedResult r =
      run_protected(T, [&](KezThread *L) { block = mem_grow_vector(L, block, &size, 16, 255, "upvalues"); });
  EXPECT_EQ(r.status, KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(r.message, "too many upvalues (limit is 255)");
  EXPECT_EQ(size, 255);
  mem_free(T, block, 255 * 16);
}

TEST_F(MemTest, BlockTooBig) {
  std::vector<std::function<void(KezThread *)>> bodies = {
      [](KezThread *L) { mem_too_big(L); },
      [](KezThread *L) { mem_resize_vector(L, nullptr, 0, MAX_BLOCK_SIZE / 16, 16); },
      [](KezThread *L) { mem_resize_vector(L, nullptr, 0, ~static_cast<size_t>(0), 1); },
  };
  for (auto &body : bodies) {
    // Had the allocator been asked, its failure would be a memory error.
    ProtectedResult r = run_protected(T, body);
    EXPECT_EQ(r.status, KEZ_STATUS_RUNTIME_ERROR) << "a size error is not a memory error";
    EXPECT_EQ(r.message, "memory allocation error: block too big");
  }
}

TEST_F(MemTest, DebtFollowsEveryByte) {
  GlobalState *g = G(T);
  ptrdiff_t debt = g->gc_debt;
  // A new block's old size is a kind hint, not counted.
  void *block = mem_realloc(T, nullptr, KEZ_TYPE_TABLE, 100);
  EXPECT_EQ(g->gc_debt, debt + 100);
  // From here the old size is the real one, so the debt moves by the difference: 300 to 40 takes
  // off 260.
  block = mem_realloc(T, block, 100, 300);
  EXPECT_EQ(g->gc_debt, debt + 300);
  block = mem_realloc(T, block, 300, 40);
  EXPECT_EQ(g->gc_debt, debt + 40);
  // A new size of 0 releases the block and returns null.
  EXPECT_EQ(mem_realloc(T, block, 40, 0), nullptr);
  EXPECT_EQ(g->gc_debt, debt);
  mem_free(T, nullptr, 0);  // releasing nothing is allowed
  EXPECT_EQ(g->gc_debt, debt);
}

TEST_F(MemTest, StoppedCollectorFailsWithoutRetry) {
  GlobalState *g = G(T);
  g->gc_running = 0;
  ptrdiff_t debt = g->gc_debt;
  // Since a second request would succeed, a memory error here can only mean that no retry was
  // made.
  alloc.fail_at = alloc.allocations;  // the next request fails, later ones succeed
  long before = alloc.allocations;
  // The bare recovery point: nothing else runs that could move the debt.
  int status = call_runprotected(T, [](KezThread *L, void *) { mem_realloc(L, nullptr, 0, 64); }, nullptr);
  EXPECT_EQ(status, KEZ_STATUS_MEMORY_ERROR);
  EXPECT_EQ(alloc.allocations, before + 1) << "asked exactly once";
  EXPECT_EQ(g->gc_debt, debt) << "a failure leaves the debt unchanged";
  g->gc_running = 1;
}

TEST_F(MemTest, RunningCollectorRetriesOnce) {
  GlobalState *g = G(T);
  gc_full(T, false);  // nothing left to free, so the emergency run frees nothing
  size_t total = gc_total_bytes(g);
  alloc.fail_at = alloc.allocations;
  long before = alloc.allocations;
  void *block = mem_realloc(T, nullptr, 0, 64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(alloc.allocations, before + 2) << "one failure, one retry";
  EXPECT_EQ(gc_total_bytes(g), total + 64) << "counted once";
  mem_free(T, block, 64);
}

TEST_F(MemTest, PersistentFailureRaisesTheFixedMessage) {
  alloc.fail_at = alloc.allocations;
  // The retry after the emergency collection must fail too, otherwise no error would be raised.
  alloc.fail_all_after = true;
  ProtectedResult r = run_protected(T, [](KezThread *L) { mem_realloc(L, nullptr, 0, 64); });
  alloc.fail_at = -1;
  alloc.fail_all_after = false;
  EXPECT_EQ(r.status, KEZ_STATUS_MEMORY_ERROR);
  // Pointers are compared: the error is the string object already held by the global state, as
  // nothing new can be allocated at this point.
  EXPECT_EQ(val_string(&r.error), G(T)->memory_error_message);
  EXPECT_EQ(r.message, "not enough memory");
}
