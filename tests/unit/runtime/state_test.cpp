/*
 * Checks how a thread's stack, call frames and allocation accounting behave by comparing internal
 * fields with exact numbers. The fixture tests work on a ready state T and reach its GlobalState
 * through G(T), while the StateCreation tests make and close their own states on a TestAllocator
 * and require in_use to return to 0. The size tests set top and the stack size directly, call
 * stack_grow or stack_shrink, then go back to one used slot and 40 slots, so that each row starts
 * alike.
 */
#include <gtest/gtest.h>

#include "core/func.h"
#include "core/str.h"
#include "core/tab.h"
#include "runtime_fixture.h"

using StateTest = RuntimeTest;

TEST_F(StateTest, FreshStateLayout) {
  EXPECT_EQ(T->stack_size, 40);
  EXPECT_EQ(T->top - T->stack, 1);
  EXPECT_TRUE(val_is_nil(T->stack));
  EXPECT_EQ(T->stack_last - T->stack, 35);
  EXPECT_EQ(T->frame, &T->base_frame);
  EXPECT_EQ(T->base_frame.function, T->stack);
  EXPECT_EQ(T->base_frame.top - T->stack, 21);
  EXPECT_EQ(T->status, KEZ_STATUS_OK);
  EXPECT_EQ(T->nonyieldable_count, 1);

  GlobalState *g = G(T);
  EXPECT_EQ(g->main_thread, T);
  EXPECT_EQ(g->gc_running, 1);
  EXPECT_GE(g->string_table.size, 32);  // the reserved words may have grown it
  EXPECT_EQ(g->version, kez_versionnumber(nullptr));
  ASSERT_NE(g->memory_error_message, nullptr);
  EXPECT_STREQ(str_bytes(g->memory_error_message), "not enough memory");

  ASSERT_TRUE(val_is_table(&g->registry));
  Table *registry = val_table(&g->registry);
  const Value *main = tab_get_int(registry, KEZ_REGISTRY_MAINTHREAD);
  ASSERT_TRUE(val_is_thread(main));
  EXPECT_EQ(val_thread(main), T);
  EXPECT_TRUE(val_is_table(tab_get_int(registry, KEZ_REGISTRY_GLOBALS)));
}

// Every allocation of state creation in turn fails: creation returns NULL
// and gives back everything, until it has room to succeed.
TEST(StateCreation, FailingAtEveryAllocation) {
  bool created = false;
  // Try n refuses request n, so the first n that creation never reaches lets it succeed and ends
  // the loop. The bound of 10000 only stops the test if creation never succeeds.
  for (long n = 0; n < 10000 && !created; n++) {
    TestAllocator a;
    a.fail_at = n;
    KezThread *T = kez_makestate(test_alloc, &a);
    if (T != nullptr) {
      created = true;
      EXPECT_GT(n, 3) << "creation should need several allocations";
      kez_closestate(T);
    }
    EXPECT_EQ(a.in_use, 0u) << "leak when allocation " << n << " failed";
  }
  EXPECT_TRUE(created);
}

TEST(StateCreation, FailingFirstBlockCallsAllocatorOnce) {
  TestAllocator a;
  a.fail_at = 0;
  EXPECT_EQ(kez_makestate(test_alloc, &a), nullptr);
  // The refused request is counted too, so 1 means creation gave up without asking again.
  EXPECT_EQ(a.allocations, 1);
  EXPECT_EQ(a.in_use, 0u);
}

TEST(StateCreation, CloseThroughCoroutineThread) {
  TestAllocator a;
  KezThread *T = kez_makestate(test_alloc, &a);
  ASSERT_NE(T, nullptr);
  KezThread *co = kez_makethread(T);
  kez_pushnumber(co, 1);
  // Closing through co must release the whole state, main thread included, so neither T nor co may
  // be used afterwards.
  kez_closestate(co);
  EXPECT_EQ(a.in_use, 0u);
}

TEST_F(StateTest, NewThreadSharesStateAndCopiesHooks) {
  KezHook hook = [](KezThread *, KezDebugInfo *) {};
  T->hook = hook;
  T->hook_mask = KEZ_HOOK_MASK_COUNT;
  T->base_hook_count = 7;
  KezThread *co = kez_makethread(T);
  ASSERT_EQ(kez_type(T, -1), KEZ_TYPE_THREAD);
  EXPECT_EQ(kez_tothread(T, -1), co);
  EXPECT_EQ(G(co), G(T));
  EXPECT_EQ(co->stack_size, 40);
  EXPECT_EQ(co->top - co->stack, 1);
  EXPECT_EQ(co->frame, &co->base_frame);
  EXPECT_EQ(co->hook, hook);
  EXPECT_EQ(co->hook_mask, KEZ_HOOK_MASK_COUNT);
  EXPECT_EQ(co->base_hook_count, 7);
  EXPECT_EQ(co->hook_count, 7);
  EXPECT_EQ(co->nonyieldable_count, 1);
  EXPECT_EQ(co->status, KEZ_STATUS_OK);
  T->hook = nullptr;
  T->hook_mask = 0;
}

TEST_F(StateTest, DebtKeepsTrueTotal) {
  GlobalState *g = G(T);
  // A negative debt wraps when cast to size_t, but the unsigned sum wraps back: a debt of -5000
  // must give total_bytes = total + 5000, which again adds up to total.
  size_t total = g->total_bytes + static_cast<size_t>(g->gc_debt);
  for (ptrdiff_t d : {ptrdiff_t(-5000), ptrdiff_t(0), ptrdiff_t(1234)}) {
    state_setdebt(g, d);
    EXPECT_EQ(g->gc_debt, d);
    EXPECT_EQ(g->total_bytes + static_cast<size_t>(g->gc_debt), total);
  }
  state_setdebt(g, 0);
}

// Growth sizes for a stack of the given size with top at the given slot.
TEST_F(StateTest, GrowthSizes) {
  struct Case {
    int size, top, request, expected;
  } cases[] = {
      {40, 1, 1, 80},                 // doubling
      {40, 1, 200, 1 + 200 + 5},      // the need passes the doubled size
      {600000, 1, 1, MAX_STACK},      // doubling is capped
      {600000, 599990, 30, MAX_STACK},
  };
  for (const Case &c : cases) {
    T->top = T->stack + 1;
    stack_resize(T, c.size);
    T->top = T->stack + c.top;
    stack_grow(T, c.request);
    EXPECT_EQ(T->stack_size, c.expected) << "size " << c.size << " request " << c.request;
    EXPECT_EQ(T->stack_last, T->stack + T->stack_size - EXTRA_STACK);
    for (int i = c.size; i < T->stack_size; i++) ASSERT_TRUE(val_is_nil(T->stack + i));
    // Only slot 0 may count as used before the cut to 40 slots; a top left at 599990 would lie far
    // beyond the smaller stack.
    T->top = T->stack + 1;
    stack_resize(T, 40);
  }
}

TEST_F(StateTest, ShrinkSizes) {
  struct Case {
    int size, top, expected;
  } cases[] = {
      {400, 99, 122},  // 100 in use: 100 + 100 / 8 + 2 * EXTRA_STACK
      {100, 99, 100},  // never grows
      {40, 9, 34},     // the base frame's window counts: 22 in use
  };
  for (const Case &c : cases) {
    stack_resize(T, c.size);
    T->top = T->stack + c.top;
    // In the last row the base frame's top at slot 21 outweighs the top at slot 9, which gives 22
    // + 22 / 8 + 2 * 5 = 34. The middle row computes 122, more than its 100 slots, so its size
    // stays.
    stack_shrink(T);
    EXPECT_EQ(T->stack_size, c.expected) << "size " << c.size << " top " << c.top;
    T->top = T->stack + 1;
    stack_resize(T, 40);
  }
}

// Moving the stack carries open upvalues, the top and every live frame's
// pointers along.
TEST_F(StateTest, ResizeCorrectsPointers) {
  kez_collectgarbage(T, KEZ_GC_STOP, 0);  // nothing but this test refers to the upvalue
  kez_pushnumber(T, 11);
  Upval *uv = func_find_upval(T, T->top - 1);
  // Kept as an offset because the growth inside the call may move the stack and leave addresses
  // taken here stale.
  ptrdiff_t slot = stack_save(T, T->top - 1);
  KezNativeFunction grow = [](KezThread *L) -> int {
    Value *function = L->frame->function;
    ptrdiff_t position = stack_save(L, function);
    stack_grow(L, 5000);
    EXPECT_GE(L->stack_size, 5000);
    // The local pointer still holds the address from before the growth, so the check rereads the
    // frame and compares it with the saved offset.
    EXPECT_EQ(L->frame->function, L->stack + position);
    EXPECT_EQ(L->frame->previous->function, L->stack);
    EXPECT_EQ(L->frame->top, L->stack + position + 2 + KEZ_MIN_STACK);
    EXPECT_EQ(number_at(L, 1), 5);
    kez_pushnumber(L, 6);
    return 1;
  };
  kez_pushnativefunction(T, grow);
  kez_pushnumber(T, 5);
  kez_call(T, 1, 1, 0, nullptr);
  EXPECT_EQ(number_at(T, -1), 6);
  EXPECT_EQ(uv->value_ref, T->stack + slot);
  EXPECT_EQ(val_number(uv->value_ref), 11);
  func_close_upvals(T, T->stack + slot);
}

TEST_F(StateTest, ReusedFramesAllocateNothing) {
  kez_collectgarbage(T, KEZ_GC_STOP, 0);
  KezNativeFunction inner = [](KezThread *L) -> int {
    kez_pushnumber(L, 1);
    return 1;
  };
  KezNativeFunction outer = [](KezThread *L) -> int {
    // Only a lambda without captures converts to a plain function pointer, so outer cannot capture
    // inner and receives it as light userdata instead.
    kez_pushnativefunction(L, reinterpret_cast<KezNativeFunction>(kez_touserdata(L, 1)));
    kez_call(L, 0, 1, 0, nullptr);
    return 1;
  };
  long before = 0;
  for (int round = 0; round < 3; round++) {
    // Round 0 may allocate the two call frames; rounds 1 and 2 must run on them without one more
    // allocation.
    if (round == 1) before = alloc.allocations;
    kez_pushnativefunction(T, outer);
    kez_pushlightuserdata(T, reinterpret_cast<void *>(inner));
    kez_call(T, 1, 1, 0, nullptr);
    EXPECT_EQ(number_at(T, -1), 1);
    kez_pop(T, 1);
  }
  EXPECT_EQ(alloc.allocations, before);
  // The frames of outer and inner stay linked after their calls return, until state_freeframes
  // cuts the list behind the base frame.
  ASSERT_NE(T->base_frame.next, nullptr);
  EXPECT_NE(T->base_frame.next->next, nullptr);
  state_freeframes(T);
  EXPECT_EQ(T->base_frame.next, nullptr);
}
