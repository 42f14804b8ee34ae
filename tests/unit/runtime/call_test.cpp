/*
 * Runs small native functions through kez_call and kez_pcall and checks the stack, the current
 * frame and the thread's counters afterwards. Each test pushes the function, then its arguments,
 * and passes the argument count to the call, which replaces them with results or one error value.
 * Index 1 often holds a value pushed beforehand, to show that a call leaves the slots below it
 * alone. The recursion and hook tests report through globals, so these are reset before each use.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime_fixture.h"

using CallTest = RuntimeTest;

namespace {

int three_results(KezThread *T) {
  kez_pushnumber(T, 1);
  kez_pushnumber(T, 2);
  kez_pushnumber(T, 3);
  return 3;
}

// Returns the number of its arguments, then the arguments.
int echo(KezThread *T) {
  // The count is read before anything is pushed, so it covers the arguments alone. Inserting it at
  // index 1 shifts them up by one: a call with 10, "x", true returns 3, 10, "x", true, which is n
  // + 1 = 4 values.
  int n = kez_topindex(T);
  kez_pushnumber(T, n);
  kez_insert(T, 1);
  return n + 1;
}

}  // namespace

TEST_F(CallTest, ResultCountsAreAdjusted) {
  struct Case {
    int wanted;
    std::vector<int> expected;  // 0 stands for nil
  } cases[] = {
      {0, {}}, {1, {1}}, {3, {1, 2, 3}}, {5, {1, 2, 3, 0, 0}}, {KEZ_MULTIPLE_RESULTS, {1, 2, 3}},
  };
  for (const Case &c : cases) {
    kez_pushnumber(T, 99);  // below the function: must survive
    kez_pushnativefunction(T, three_results);
    kez_call(T, 0, c.wanted, 0, nullptr);
    // The function's slot is gone, leaving the 99 and the adjusted results. Wanting 5 from a
    // function that returns 3 gives 1 + 5 = 6 slots, the last two nil.
    ASSERT_EQ(kez_topindex(T), 1 + static_cast<int>(c.expected.size())) << "wanted " << c.wanted;
    EXPECT_EQ(number_at(T, 1), 99);
    for (size_t i = 0; i < c.expected.size(); i++) {
      int index = 2 + static_cast<int>(i);
      if (c.expected[i] == 0)
        EXPECT_TRUE(kez_isnil(T, index)) << "wanted " << c.wanted << " result " << i;
      else
        EXPECT_EQ(number_at(T, index), c.expected[i]) << "wanted " << c.wanted;
    }
    // The next case relies on an empty stack, since it expects its own 99 at index 1.
    kez_settopindex(T, 0);
  }
}

TEST_F(CallTest, NativeSeesItsArgumentsInItsWindow) {
  kez_pushnumber(T, 7);
  kez_pushnativefunction(T, echo);
  kez_pushnumber(T, 10);
  kez_pushstring(T, "x");
  kez_pushboolean(T, 1);
  kez_call(T, 3, KEZ_MULTIPLE_RESULTS, 0, nullptr);
  // The 7 pushed first, plus echo's count and its three arguments.
  ASSERT_EQ(kez_topindex(T), 5);
  EXPECT_EQ(number_at(T, 1), 7);
  EXPECT_EQ(number_at(T, 2), 3);
  EXPECT_EQ(number_at(T, 3), 10);
  EXPECT_EQ(text_at(T, 4), "x");
  EXPECT_TRUE(kez_toboolean(T, 5));
  EXPECT_EQ(T->frame, &T->base_frame);
}

TEST_F(CallTest, CallMetamethodGetsCalledValueFirst) {
  kez_maketable(T, 0, 0);  // 1: the called table
  kez_maketable(T, 0, 1);
  kez_pushnativefunction(T, echo);
  kez_setnamedfield(T, -2, "__call");
  kez_setmetatable(T, 1);
  // The copy is consumed by the call. The original stays at index 1, so it can be compared with
  // what echo received.
  kez_pushcopy(T, 1);
  kez_pushstring(T, "a");
  kez_pushstring(T, "b");
  kez_call(T, 2, KEZ_MULTIPLE_RESULTS, 0, nullptr);
  ASSERT_EQ(kez_topindex(T), 5);
  // Two arguments were passed, but echo counts three, because the called table is put in front of
  // them.
  EXPECT_EQ(number_at(T, 2), 3);
  EXPECT_TRUE(kez_rawequal(T, 1, 3));
  EXPECT_EQ(text_at(T, 4), "a");
  EXPECT_EQ(text_at(T, 5), "b");
}

TEST_F(CallTest, NonFunctionCallMetamethodIsNotFollowed) {
  kez_maketable(T, 0, 0);
  kez_maketable(T, 0, 1);
  kez_maketable(T, 0, 0);  // a table as "__call": not callable
  kez_setnamedfield(T, -2, "__call");
  kez_setmetatable(T, 1);
  int status = kez_pcall(T, 0, 0, 0, 0, nullptr);
  EXPECT_EQ(status, KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_NE(text_at(T, -1).find("attempt to call a table value"), std::string::npos)
      << text_at(T, -1);

  // The first message is still on the stack; index -1 reads the newer one.
  kez_pushnumber(T, 3);
  EXPECT_EQ(kez_pcall(T, 0, 0, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_NE(text_at(T, -1).find("attempt to call a number value"), std::string::npos)
      << text_at(T, -1);
}

namespace {

int depth_reached = 0;

// Counts a level on entry, before the nested call, so a call refused by the limit isn't counted.
// The return is never reached.
int recurse(KezThread *T) {
  depth_reached++;
  kez_pushnativefunction(T, recurse);
  kez_call(T, 0, 0, 0, nullptr);
  return 0;
}

}  // namespace

TEST_F(CallTest, DeepNativeRecursionIsCStackOverflow) {
  // The second round shows that the first overflow used up none of the allowed depth.
  for (int round = 0; round < 2; round++) {
    depth_reached = 0;
    kez_pushnativefunction(T, recurse);
    EXPECT_EQ(kez_pcall(T, 0, 0, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR);
    EXPECT_EQ(text_at(T, -1), "C stack overflow");
    EXPECT_EQ(depth_reached, MAX_NATIVE_CALLS - 1);
    EXPECT_EQ(T->native_call_count, 0);
    EXPECT_EQ(T->nonyieldable_count, 1);
    EXPECT_EQ(T->frame, &T->base_frame);
    EXPECT_EQ(kez_topindex(T), 1);
    kez_settopindex(T, 0);
  }
}

namespace {

struct HookLog {
  int calls = 0;
  int returns = 0;
  bool return_frame_current = false;
  KezNativeFunction returning = nullptr;
};
HookLog hook_log;

int called_from_hook(KezThread *) { return 0; }

void recording_hook(KezThread *T, KezDebugInfo *info) {
  EXPECT_EQ(T->hooks_allowed, 0);
  EXPECT_TRUE(info->frame->call_status & FRAME_HOOKED);
  // The hooked function is native and so has no current line.
  EXPECT_EQ(info->currentline, -1);
  if (info->event == KEZ_HOOK_EVENT_CALL) hook_log.calls++;
  if (info->event == KEZ_HOOK_EVENT_RETURN) {
    hook_log.returns++;
    // The return event must come while the finished function's frame is still current, or its
    // function slot could not be read here.
    hook_log.return_frame_current = info->frame == T->frame;
    hook_log.returning = val_native(T->frame->function);
  }
  // Calls made by a hook run no hooks.
  kez_pushnativefunction(T, called_from_hook);
  kez_call(T, 0, 0, 0, nullptr);
}

}  // namespace

TEST_F(CallTest, CallAndReturnHooks) {
  hook_log = HookLog();
  T->hook = recording_hook;
  T->hook_mask = KEZ_HOOK_MASK_CALL | KEZ_HOOK_MASK_RETURN;
  kez_pushnativefunction(T, three_results);
  kez_call(T, 0, 2, 0, nullptr);
  T->hook = nullptr;
  T->hook_mask = 0;
  // The hook itself makes a call for each event, yet the counts stay at one.
  EXPECT_EQ(hook_log.calls, 1);
  EXPECT_EQ(hook_log.returns, 1);
  EXPECT_TRUE(hook_log.return_frame_current);
  EXPECT_EQ(hook_log.returning, three_results);
  EXPECT_EQ(T->hooks_allowed, 1);
  // Two of the three results were wanted. The hook's own pushes must not disturb them.
  ASSERT_EQ(kez_topindex(T), 2);
  EXPECT_EQ(number_at(T, 1), 1);
  EXPECT_EQ(number_at(T, 2), 2);
  EXPECT_FALSE(T->base_frame.call_status & FRAME_HOOKED);
}
