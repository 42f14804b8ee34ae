// Line and count hooks driven by the interpreter loop, hook settings, and
// a hook that yields.
#include <gtest/gtest.h>

#include <vector>

#include "debug_fixture.h"

using DebugHookTest = DebugTest;

namespace {

std::vector<int> g_events;  // line numbers, or -1 for count events

// Both kinds of event share one list, and -1 marks a count event because it cannot be mistaken for
// a line of the test chunks, which are numbered from 1.
void record_hook(KezThread *, KezDebugInfo *info) {
  g_events.push_back(info->event == KEZ_HOOK_EVENT_LINE ? info->currentline : -1);
}

}  // namespace

TEST_F(DebugHookTest, LineHookFiresOnNewLinesAndBackwardJumps) {
  g_events.clear();
  kez_sethook(T, record_hook, KEZ_HOOK_MASK_LINE, 0);
  ASSERT_EQ(run("local x = 0\n"
                "for i = 1, 3 do x = x + i end"),
            "");
  kez_sethook(T, nullptr, 0, 0);
  // Line 1 on entry, line 2 once on arrival and once per jump back.
  EXPECT_EQ(g_events, (std::vector<int>{1, 2, 2, 2, 2}));
}

TEST_F(DebugHookTest, CountHookFiresEveryCountInstructions) {
  struct Case {
    int count;
    // The three instructions give 3 / count events, rounded down. The instruction left over from
    // the run with count 2 must not carry over: 1 + 3 would reach 4 and fire in the last case.
    size_t events;
  } cases[] = {{1, 3}, {2, 1}, {4, 0}};
  for (const Case &c : cases) {
    g_events.clear();
    kez_sethook(T, record_hook, KEZ_HOOK_MASK_COUNT, c.count);
    // Three instructions: two loads and the return.
    ASSERT_EQ(run("local a = 1\nlocal b = 2"), "");
    kez_sethook(T, nullptr, 0, 0);
    EXPECT_EQ(g_events.size(), c.events) << "count " << c.count;
    for (int e : g_events) EXPECT_EQ(e, -1);
  }
}

TEST_F(DebugHookTest, SetHookWithMaskZeroRemovesTheHook) {
  kez_sethook(T, record_hook, KEZ_HOOK_MASK_LINE | KEZ_HOOK_MASK_COUNT, 7);
  EXPECT_EQ(kez_gethook(T), record_hook);
  EXPECT_EQ(kez_gethookmask(T), KEZ_HOOK_MASK_LINE | KEZ_HOOK_MASK_COUNT);
  EXPECT_EQ(kez_gethookcount(T), 7);
  // The mask decides: with mask 0 the function and the count of 5 are ignored, and the hook reads
  // back as null.
  EXPECT_EQ(kez_sethook(T, record_hook, 0, 5), 1);
  EXPECT_EQ(kez_gethook(T), nullptr);
  EXPECT_EQ(kez_gethookmask(T), 0);
  g_events.clear();
  ASSERT_EQ(run("local a = 1"), "");
  EXPECT_TRUE(g_events.empty());
}

namespace {

int g_hook_calls;

// Yields no values and passes no continuation, so the next resume has to carry on with the very
// instruction the hook interrupted.
void yielding_hook(KezThread *T, KezDebugInfo *info) {
  g_hook_calls++;
  if (info->event == KEZ_HOOK_EVENT_LINE) kez_yield(T, 0, 0, nullptr);
}

}  // namespace

TEST_F(DebugHookTest, YieldingHookResumesWithoutRepeatingTheHook) {
  const char *source =
      "local a = 1\n"
      "local b = a + 1\n"
      "done = b\n";
  ASSERT_EQ(kezaux_loadbytes(T, source, strlen(source), "=co", nullptr), KEZ_STATUS_OK);
  KezThread *co = kez_makethread(T);
  // T holds the function below the new thread, hence -2. The copy moves to co as the body to
  // resume, while co stays on T's stack, which keeps it from being collected.
  kez_pushcopy(T, -2);
  kez_movevalues(T, co, 1);
  kez_sethook(co, yielding_hook, KEZ_HOOK_MASK_LINE, 0);
  g_hook_calls = 0;
  int yields = 0;
  int status;
  // Three source lines mean three yields, so the fourth resume runs the chunk to its end.
  while ((status = kez_resume(co, T, 0)) == KEZ_STATUS_YIELD) {
    yields++;
    ASSERT_LE(yields, 10) << "the hook keeps firing for the same instruction";
  }
  ASSERT_EQ(status, KEZ_STATUS_OK) << kez_tostring(co, -1, nullptr);
  EXPECT_EQ(yields, 3);
  EXPECT_EQ(g_hook_calls, 3);
  // The coroutine wrote the global, but it is read through T, since both threads share their
  // globals.
  kez_readglobal(T, "done");
  int ok = 0;
  EXPECT_EQ(kez_tonumber(T, -1, &ok), 2);
}
