/*
 * Resumes coroutines with native bodies and checks what crosses each switch: arguments, yielded
 * values, status and call counts. A body is pushed on a new thread, its arguments follow, and
 * kez_resume runs it until it yields, returns or fails. A continuation takes over when a yield has
 * discarded the native frame that made a call. What the bodies observe is kept in globals, which
 * the tests reset first and read once the resume is back.
 */
#include <gtest/gtest.h>

#include "runtime_fixture.h"

using CoroutineTest = RuntimeTest;

namespace {

// With no continuation, the function is finished once it yields: the values passed to the next
// resume stand in for its results.
int yield_two(KezThread *T) {
  kez_pushnumber(T, 1);
  kez_pushnumber(T, 2);
  return kez_yield(T, 2, 0, nullptr);
}

// A coroutine with body f and the given numbers as its first arguments.
KezThread *start(KezThread *T, KezNativeFunction f) {
  // The body goes at the bottom of the new stack. Callers push the arguments above it and give
  // their number to kez_resume.
  KezThread *co = kez_makethread(T);
  kez_pushnativefunction(co, f);
  return co;
}

}  // namespace

TEST_F(CoroutineTest, ResumeArgumentsBecomeResultsOfTheYieldingFunction) {
  KezThread *co = start(T, yield_two);
  EXPECT_EQ(kez_status(co), KEZ_STATUS_OK);
  kez_pushnumber(co, 100);
  ASSERT_EQ(kez_resume(co, T, 1), KEZ_STATUS_YIELD);
  EXPECT_EQ(kez_status(co), KEZ_STATUS_YIELD);
  // Only the yielded values are visible; the argument 100 is not among them.
  ASSERT_EQ(kez_topindex(co), 2);
  EXPECT_EQ(number_at(co, 1), 1);
  EXPECT_EQ(number_at(co, 2), 2);
  EXPECT_EQ(co->nonyieldable_count, 1);
  // Drops the yielded values so that just the next resume's arguments are on the stack.
  kez_settopindex(co, 0);

  kez_pushnumber(co, 7);
  kez_pushnumber(co, 8);
  kez_pushnumber(co, 9);
  // The body is yield_two itself, so 7, 8, 9 become its results and therefore the coroutine's.
  ASSERT_EQ(kez_resume(co, T, 3), KEZ_STATUS_OK);
  EXPECT_EQ(kez_status(co), KEZ_STATUS_OK);
  EXPECT_EQ(co->frame, &co->base_frame);
  ASSERT_EQ(kez_topindex(co), 3);
  EXPECT_EQ(number_at(co, 1), 7);
  EXPECT_EQ(number_at(co, 3), 9);
  EXPECT_EQ(co->native_call_count, T->native_call_count);
}

namespace {

int seen_status = -1;
int seen_context = -1;

// Records what the continuation learns and returns its whole window plus
// the window's size.
int record_continuation(KezThread *T) {
  seen_status = kez_getcontext(T, &seen_context);
  // The size is taken before the push and the return count after it. With "arg", "a", "b" in the
  // window this pushes 3 and returns 4 values.
  kez_pushnumber(T, kez_topindex(T));
  return kez_topindex(T);
}

// The yield inside the call unwinds this frame, so the lines after kez_call run only if the yield
// failed to happen. 17 is an arbitrary context that the continuation must get back.
int call_with_continuation(KezThread *T) {
  kez_pushnativefunction(T, yield_two);
  kez_call(T, 0, KEZ_MULTIPLE_RESULTS, 17, record_continuation);
  ADD_FAILURE() << "the call should have yielded";
  return 0;
}

}  // namespace

TEST_F(CoroutineTest, ContinuationRunsAfterResume) {
  seen_status = seen_context = -1;
  KezThread *co = start(T, call_with_continuation);
  kez_pushstring(co, "arg");
  ASSERT_EQ(kez_resume(co, T, 1), KEZ_STATUS_YIELD);
  // Clears the yielded 1 and 2. The "arg" belongs to the suspended caller's window and survives,
  // as the final check shows.
  kez_settopindex(co, 0);
  kez_pushstring(co, "a");
  kez_pushstring(co, "b");
  ASSERT_EQ(kez_resume(co, T, 2), KEZ_STATUS_OK);
  EXPECT_EQ(seen_status, KEZ_STATUS_YIELD);
  EXPECT_EQ(seen_context, 17);
  ASSERT_EQ(kez_topindex(co), 4);
  EXPECT_EQ(text_at(co, 1), "arg");
  EXPECT_EQ(text_at(co, 2), "a");
  EXPECT_EQ(text_at(co, 3), "b");
  EXPECT_EQ(number_at(co, 4), 3);
}

namespace {

int fail_after_resume(KezThread *T) {
  kez_pushstring(T, "after yield");
  return kez_error(T);
}

// The continuation runs during the next resume, so its error is raised when the C++ frame of the
// protected call no longer exists.
int yield_then_fail(KezThread *T) { return kez_yield(T, 0, 0, fail_after_resume); }

// The error value is already on top when this starts, so the two results are that message and
// "recovered".
int pcall_continuation(KezThread *T) {
  seen_status = kez_getcontext(T, &seen_context);
  kez_pushstring(T, "recovered");
  return 2;
}

// As kez_pcall can't return its status here after a yield, the status reaches pcall_continuation
// through kez_getcontext.
int pcall_with_continuation(KezThread *T) {
  kez_pushnativefunction(T, yield_then_fail);
  int status = kez_pcall(T, 0, 0, 0, 5, pcall_continuation);
  ADD_FAILURE() << "the protected call should have yielded, got status " << status;
  return 0;
}

}  // namespace

TEST_F(CoroutineTest, ErrorAfterYieldReachesProtectedCallContinuation) {
  seen_status = seen_context = -1;
  KezThread *co = start(T, pcall_with_continuation);
  ASSERT_EQ(kez_resume(co, T, 0), KEZ_STATUS_YIELD);
  EXPECT_EQ(kez_topindex(co), 0);
  // The error is caught inside the coroutine, so the resume itself succeeds.
  ASSERT_EQ(kez_resume(co, T, 0), KEZ_STATUS_OK);
  EXPECT_EQ(seen_status, KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(seen_context, 5);
  EXPECT_EQ(kez_status(co), KEZ_STATUS_OK);
  ASSERT_EQ(kez_topindex(co), 2);
  EXPECT_EQ(text_at(co, 1), "after yield");
  EXPECT_EQ(text_at(co, 2), "recovered");
  EXPECT_EQ(co->error_handler, 0);
  EXPECT_EQ(co->frame, &co->base_frame);
}

namespace {

int yield_inside_plain_call(KezThread *T) {
  kez_pushnativefunction(T, yield_two);
  kez_call(T, 0, 0, 0, nullptr);  // no continuation: not yieldable
  return 0;
}

}  // namespace

TEST_F(CoroutineTest, YieldAcrossNativeCallKillsTheCoroutine) {
  KezThread *co = start(T, yield_inside_plain_call);
  // Nothing in the coroutine catches the refused yield's error, so it ends the coroutine and its
  // status stays an error.
  EXPECT_EQ(kez_resume(co, T, 0), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(text_at(co, -1), "attempt to yield across a C-call boundary");
  EXPECT_EQ(kez_status(co), KEZ_STATUS_RUNTIME_ERROR);

  kez_settopindex(co, 0);
  kez_pushnumber(co, 1);
  EXPECT_EQ(kez_resume(co, T, 1), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(text_at(co, -1), "cannot resume dead coroutine");
  EXPECT_EQ(kez_status(co), KEZ_STATUS_RUNTIME_ERROR) << "a refused resume changes nothing";
}

TEST_F(CoroutineTest, YieldFromMainThread) {
  kez_pushnativefunction(T, yield_two);
  EXPECT_EQ(kez_pcall(T, 0, 0, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(text_at(T, -1), "attempt to yield from outside a coroutine");
  // The failed yield is an ordinary caught error and leaves the main thread usable.
  EXPECT_EQ(kez_status(T), KEZ_STATUS_OK);
}

namespace {

// Filled in while the coroutine runs and checked by the test afterwards. The -1 values mark fields
// not yet written.
struct SelfResume {
  int status = -1;
  std::string message;
  int nonyieldable_before = -1, nonyieldable_after = -1;
  int native_calls_before = -1, native_calls_after = -1;
} self_resume;

int resume_itself(KezThread *T) {
  self_resume.nonyieldable_before = T->nonyieldable_count;
  self_resume.native_calls_before = T->native_call_count;
  // T is both the coroutine to resume and the one resuming it. The refusal comes back as a status
  // with a message on top, not as a raised error.
  self_resume.status = kez_resume(T, T, 0);
  self_resume.nonyieldable_after = T->nonyieldable_count;
  self_resume.native_calls_after = T->native_call_count;
  self_resume.message = text_at(T, -1);
  // Removes the refusal message so that the yield hands over one string alone.
  kez_pop(T, 1);
  kez_pushstring(T, "still yieldable");
  return kez_yield(T, 1, 0, nullptr);
}

}  // namespace

// A refused resume leaves the counts alone, so the running coroutine can
// still yield afterwards.
TEST_F(CoroutineTest, RefusedSelfResumeKeepsTheCoroutineYieldable) {
  self_resume = SelfResume();
  KezThread *co = start(T, resume_itself);
  ASSERT_EQ(kez_resume(co, T, 0), KEZ_STATUS_YIELD) << text_at(co, -1);
  EXPECT_EQ(self_resume.status, KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(self_resume.message, "cannot resume non-suspended coroutine");
  // A running coroutine has a count of 0 and may yield; the same count is 1 while it is suspended.
  EXPECT_EQ(self_resume.nonyieldable_before, 0);
  EXPECT_EQ(self_resume.nonyieldable_after, 0);
  EXPECT_EQ(self_resume.native_calls_before, 1);
  EXPECT_EQ(self_resume.native_calls_after, 1);
  ASSERT_EQ(kez_topindex(co), 1);
  EXPECT_EQ(text_at(co, 1), "still yieldable");
}

namespace {

int nest_depth = 0;

// Each level resumes a new coroutine running this same function and
// returns what the nested one returned or raised.
int nest(KezThread *T) {
  nest_depth++;
  KezThread *co = start(T, nest);
  // The status can be ignored: success or failure, one value is on top of co, and it is passed up
  // a level as a plain result.
  kez_resume(co, T, 0);
  kez_movevalues(co, T, 1);
  return 1;
}

}  // namespace

TEST_F(CoroutineTest, DeepResumeChainIsCStackOverflow) {
  nest_depth = 0;
  KezThread *co = start(T, nest);
  // Only the innermost resume fails. Each outer level returns its message normally, so the first
  // resume reports success.
  ASSERT_EQ(kez_resume(co, T, 0), KEZ_STATUS_OK);
  // The resume that would go past the limit is refused before nest is entered, so it adds nothing
  // to the depth.
  EXPECT_EQ(nest_depth, MAX_NATIVE_CALLS - 1);
  EXPECT_EQ(text_at(co, -1), "C stack overflow");
  EXPECT_EQ(T->native_call_count, 0);
}
