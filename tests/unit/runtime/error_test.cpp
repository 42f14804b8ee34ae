/*
 * Raises errors in protected calls, message handlers, other threads and the runtime's own stack
 * growth, then checks both the error value and the state of the thread. Errors travel to the
 * nearest recovery point, which turns them into a status. After that the frame, counters, open
 * upvalues and stack size must be as they were before the call. Many tests run two rounds or
 * several cases on one thread, so that damage left by one failure shows up in the next. The last
 * test covers an error with no recovery point at all.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "core/func.h"
#include "runtime_fixture.h"

using ErrorTest = RuntimeTest;

namespace {

int raise_42(KezThread *T) {
  kez_pushnumber(T, 42);
  return kez_error(T);
}

int raise_boom(KezThread *T) {
  kez_pushstring(T, "boom");
  return kez_error(T);
}

// The handler receives the error value as its argument and its result replaces it: "boom" and "!"
// are joined to "boom!".
int suffix_handler(KezThread *T) {
  kez_pushstring(T, "!");
  kez_concat(T, 2);
  return 1;
}

int raising_handler(KezThread *T) {
  kez_pushstring(T, "handler failed");
  return kez_error(T);
}

}  // namespace

TEST_F(ErrorTest, ProtectedCallLeavesTheErrorWhereTheFunctionWas) {
  kez_pushstring(T, "below");
  kez_pushnativefunction(T, raise_42);
  kez_pushnumber(T, 1);
  kez_pushnumber(T, 2);
  EXPECT_EQ(kez_pcall(T, 2, 3, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR);
  // The function and both arguments are gone, replaced by one error value. It is not padded to the
  // three results that were wanted.
  ASSERT_EQ(kez_topindex(T), 2);
  EXPECT_EQ(text_at(T, 1), "below");
  EXPECT_EQ(kez_type(T, 2), KEZ_TYPE_NUMBER);
  EXPECT_EQ(number_at(T, 2), 42);
  EXPECT_EQ(T->frame, &T->base_frame);
}

TEST_F(ErrorTest, MessageHandlers) {
  struct Case {
    const char *what;
    KezNativeFunction handler;  // nullptr: the number 7 as handler
    int status;
    const char *message;
  } cases[] = {
      {"appending handler", suffix_handler, KEZ_STATUS_RUNTIME_ERROR, "boom!"},
      {"handler not a function", nullptr, KEZ_STATUS_HANDLER_ERROR, "error in error handling"},
      {"handler that raises", raising_handler, KEZ_STATUS_HANDLER_ERROR, "error in error handling"},
  };
  for (const Case &c : cases) {
    // The handler has to land at index 1, because that is the handler index given to kez_pcall
    // below.
    if (c.handler != nullptr)
      kez_pushnativefunction(T, c.handler);
    else
      kez_pushnumber(T, 7);
    kez_pushnativefunction(T, raise_boom);
    EXPECT_EQ(kez_pcall(T, 0, 0, 1, 0, nullptr), c.status) << c.what;
    // The handler stays in its slot, with the message above it.
    ASSERT_EQ(kez_topindex(T), 2) << c.what;
    EXPECT_EQ(text_at(T, 2), c.message) << c.what;
    EXPECT_EQ(T->error_handler, 0) << c.what;
    EXPECT_EQ(T->native_call_count, 0) << c.what;
    EXPECT_EQ(T->nonyieldable_count, 1) << c.what;
    kez_settopindex(T, 0);
  }
}

namespace {

int allocate_too_much(KezThread *T) {
  kez_makeuserdata(T, 1 << 20);
  return 0;
}

}  // namespace

TEST_F(ErrorTest, MemoryErrorUsesTheFixedMessage) {
  // Leaves room for 64 KiB of further allocation, while allocate_too_much asks for 1 << 20 bytes,
  // or 1 MiB, so that request must fail.
  alloc.limit = alloc.in_use + 64 * 1024;
  const void *first = nullptr;
  for (int round = 0; round < 2; round++) {
    kez_pushnativefunction(T, allocate_too_much);
    EXPECT_EQ(kez_pcall(T, 0, 0, 0, 0, nullptr), KEZ_STATUS_MEMORY_ERROR);
    ASSERT_EQ(kez_topindex(T), 1);
    EXPECT_EQ(text_at(T, 1), "not enough memory");
    // With memory exhausted a new message string might not be obtainable, so the error has to be
    // the very string object the global state holds. The address comparison checks the same across
    // rounds.
    EXPECT_EQ(val_string(T->top - 1), G(T)->memory_error_message);
    if (round == 0) first = kez_toaddress(T, 1);
    EXPECT_EQ(kez_toaddress(T, 1), first);
    kez_settopindex(T, 0);
  }
  alloc.limit = 0;
}

namespace {

// Kept outside the function so the test can examine the upvalue after the failed call has unwound.
Upval *captured = nullptr;

// Leaves an open upvalue on its own slot, changes the slot, then fails.
int capture_and_fail(KezThread *T) {
  kez_pushnumber(T, 1);
  captured = func_find_upval(T, T->top - 1);
  // The upvalue was opened when the slot held 1. Changing it to 2 shows whether closing saves the
  // value current at the failure.
  set_number(T->top - 1, 2);
  // A nested failed call must not disturb the outer protected call.
  kez_pushnativefunction(T, raise_boom);
  EXPECT_EQ(kez_pcall(T, 0, 0, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR);
  // These two fields are put out of step on purpose; the outer protected call must restore them to
  // 1 and 1 when "late" is raised.
  T->hooks_allowed = 0;
  T->nonyieldable_count += 3;
  kez_pushstring(T, "late");
  return kez_error(T);
}

}  // namespace

TEST_F(ErrorTest, FailedCallRestoresTheThread) {
  kez_collectgarbage(T, KEZ_GC_STOP, 0);  // nothing but this test refers to the upvalue
  kez_pushnativefunction(T, capture_and_fail);
  EXPECT_EQ(kez_pcall(T, 0, 0, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(text_at(T, -1), "late");
  EXPECT_EQ(T->frame, &T->base_frame);
  EXPECT_EQ(T->hooks_allowed, 1);
  EXPECT_EQ(T->nonyieldable_count, 1);
  EXPECT_EQ(T->native_call_count, 0);
  EXPECT_EQ(T->recovery, nullptr);
  ASSERT_NE(captured, nullptr);
  // Unwinding closes the upvalue, so it can still be read though its stack slot is no longer in
  // use.
  EXPECT_FALSE(upval_is_open(captured));
  EXPECT_EQ(val_number(captured->value_ref), 2);
  EXPECT_EQ(T->open_upvalues, nullptr);
}

namespace {

// Leaves the loop only through the error that stack_ensure raises once the limit is passed.
int grow_forever(KezThread *T) {
  for (;;) {
    stack_ensure(T, 10000);
    T->top += 10000;  // the slots are nil already
  }
}

}  // namespace

TEST_F(ErrorTest, StackOverflowThenRecovery) {
  // The second round needs the stack to have been shrunk; otherwise it would start in the overflow
  // state of the first.
  for (int round = 0; round < 2; round++) {
    kez_pushnativefunction(T, grow_forever);
    EXPECT_EQ(kez_pcall(T, 0, 0, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR) << "round " << round;
    EXPECT_EQ(text_at(T, -1), "stack overflow");
    EXPECT_LT(T->stack_size, 1000) << "shrunk back after the failed call";
    kez_settopindex(T, 0);
  }
}

TEST_F(ErrorTest, OverflowWhileReportingOverflowIsHandlerError) {
  auto overflow_twice = [](KezThread *L, void *) {
    L->top = L->stack + 1;
    stack_resize(L, MAX_STACK);
    // With 100 slots left below the maximum, a request for 1000 more has to overflow.
    L->top = L->stack + MAX_STACK - 100;
    ProtectedFunction grow = [](KezThread *L2, void *) { stack_grow(L2, 1000); };
    EXPECT_EQ(call_runprotected(L, grow, nullptr), KEZ_STATUS_RUNTIME_ERROR);
    // The first overflow enlarges the stack to ERROR_STACK_SIZE, giving room to handle the error.
    // A second one at that size is reported as a handler error instead.
    EXPECT_EQ(L->stack_size, ERROR_STACK_SIZE);
    EXPECT_EQ(call_runprotected(L, grow, nullptr), KEZ_STATUS_HANDLER_ERROR);
    // Few slots may be in use when shrinking, or the stack could not get below 100.
    L->top = L->stack + 1;
    stack_shrink(L);
    EXPECT_LT(L->stack_size, 100);
  };
  // The outer protected run turns an unexpected error in the setup steps into a status the test
  // can report.
  EXPECT_EQ(call_runprotected(T, overflow_twice, nullptr), KEZ_STATUS_OK);
}

namespace {

KezThread *raising_thread = nullptr;

// The message is pushed on co but must arrive on the main thread's stack, where the protected
// call's caller reads it.
int raise_in_other_thread(KezThread *T) {
  KezThread *co = kez_makethread(T);
  raising_thread = co;
  kez_pushstring(co, "from the coroutine");
  return kez_error(co);  // co has no recovery point: the main thread's catches
}

KezThread *resumed_thread = nullptr;

// The same, from inside a coroutine's resume: the throw passes the
// resume's own recovery point on its way to the main thread's.
int raise_in_other_thread_during_resume(KezThread *T) {
  KezThread *co = kez_makethread(T);
  resumed_thread = co;
  kez_pushnativefunction(co, raise_in_other_thread);
  kez_resume(co, T, 0);
  ADD_FAILURE() << "the error should have passed the resume";
  return 0;
}

}  // namespace

TEST_F(ErrorTest, ThreadWithoutRecoveryRaisesInMainThread) {
  kez_collectgarbage(T, KEZ_GC_STOP, 0);  // keeps the threads alive for the checks
  struct Case {
    KezNativeFunction f;
    // Tells the loop below whether a resumed thread exists to be checked.
    bool via_resume;
  } cases[] = {{raise_in_other_thread, false}, {raise_in_other_thread_during_resume, true}};
  for (const Case &c : cases) {
    raising_thread = resumed_thread = nullptr;
    kez_pushnativefunction(T, c.f);
    EXPECT_EQ(kez_pcall(T, 0, 0, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR);
    EXPECT_EQ(text_at(T, -1), "from the coroutine");
    EXPECT_EQ(T->recovery, nullptr);
    ASSERT_NE(raising_thread, nullptr);
    // The thread that raised is left dead even though another thread caught its error.
    EXPECT_EQ(kez_status(raising_thread), KEZ_STATUS_RUNTIME_ERROR);
    if (c.via_resume) {
      ASSERT_NE(resumed_thread, nullptr);
      // The throw skipped past this thread's resume, so its recovery pointer must not be left
      // pointing at a C++ frame that has gone.
      EXPECT_EQ(resumed_thread->recovery, nullptr);
    }
    kez_settopindex(T, 0);
  }
}

namespace {

// Returning from the panic handler doesn't rescue the program: the abort follows.
int report_panic(KezThread *T) {
  std::fprintf(stderr, "panic handler saw: %s\n", kez_tostring(T, -1, nullptr));
  return 0;
}

}  // namespace

// The statement runs in a child process that dies, so the state is never closed. The pattern is
// matched against that process's stderr.
TEST(ErrorDeathTest, UnprotectedErrorPanicsThenAborts) {
  EXPECT_DEATH(
      {
        TestAllocator a;
        KezThread *T = kez_makestate(test_alloc, &a);
        kez_setpanic(T, report_panic);
        kez_pushstring(T, "nobody catches this");
        kez_error(T);
      },
      "panic handler saw: nobody catches this");
}
