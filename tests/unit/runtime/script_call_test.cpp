// Calls that involve script functions: argument adjustment, recursion
// limits and yields that interrupt script code.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime_fixture.h"

namespace {

struct ChunkText {
  const char *text;
  bool given;
};

const char *read_whole(KezThread *, void *data, size_t *size) {
  ChunkText *c = static_cast<ChunkText *>(data);
  if (c->given) {
    *size = 0;
    return nullptr;
  }
  c->given = true;
  *size = std::strlen(c->text);
  return c->text;
}

// Runs the chunk and leaves the function it returns on top of T.
void load_function(KezThread *T, const char *text) {
  ChunkText c{text, false};
  ASSERT_EQ(kez_load(T, read_whole, &c, "=t", "t"), KEZ_STATUS_OK) << text_at(T, -1);
  kez_call(T, 0, 1, 0, nullptr);
  ASSERT_TRUE(kez_isfunction(T, -1));
}

}  // namespace

using ScriptCallTest = RuntimeTest;

TEST_F(ScriptCallTest, MissingParametersAreNilAndExtraOnesDropped) {
  struct Case {
    int given;
    int expected[3];  // 0 stands for nil
  } cases[] = {{1, {1, 0, 0}}, {3, {1, 2, 3}}, {5, {1, 2, 3}}};
  for (const Case &c : cases) {
    load_function(T, "return function(a, b, c) return a, b, c end");
    for (int i = 1; i <= c.given; i++) kez_pushnumber(T, i);
    kez_call(T, c.given, KEZ_MULTIPLE_RESULTS, 0, nullptr);
    ASSERT_EQ(kez_topindex(T), 3) << c.given << " arguments";
    for (int i = 0; i < 3; i++) {
      if (c.expected[i] == 0)
        EXPECT_TRUE(kez_isnil(T, i + 1)) << c.given << " arguments";
      else
        EXPECT_EQ(number_at(T, i + 1), c.expected[i]) << c.given << " arguments";
    }
    kez_settopindex(T, 0);
  }
}

namespace {

bool vararg_layout_checked = false;

// Called from a vararg function with 2 fixed parameters and 4 arguments.
int inspect_vararg_frame(KezThread *T) {
  KezCallFrame *caller = T->frame->previous;
  EXPECT_TRUE(frame_is_script(caller));
  Value *func = caller->function;
  EXPECT_EQ(caller->u.script.base - func, 5) << "base lies above the passed arguments";
  EXPECT_TRUE(val_is_nil(func + 1));
  EXPECT_TRUE(val_is_nil(func + 2));
  EXPECT_EQ(val_number(func + 3), 3);
  EXPECT_EQ(val_number(func + 4), 4);
  EXPECT_TRUE(val_is_native(caller->u.script.base));  // parameter f, moved up
  vararg_layout_checked = true;
  return 0;
}

}  // namespace

TEST_F(ScriptCallTest, VarargFrameKeepsExtraArgumentsBelowBase) {
  vararg_layout_checked = false;
  load_function(T, "return function(f, b, ...) f() local x, y, z = ... return b, x, y, z end");
  kez_pushnativefunction(T, inspect_vararg_frame);
  kez_pushnumber(T, 2);
  kez_pushnumber(T, 3);
  kez_pushnumber(T, 4);
  kez_call(T, 4, KEZ_MULTIPLE_RESULTS, 0, nullptr);
  EXPECT_TRUE(vararg_layout_checked);
  ASSERT_EQ(kez_topindex(T), 4);
  EXPECT_EQ(number_at(T, 1), 2);
  EXPECT_EQ(number_at(T, 2), 3);
  EXPECT_EQ(number_at(T, 3), 4);
  EXPECT_TRUE(kez_isnil(T, 4));
}

TEST_F(ScriptCallTest, UnboundedRecursionIsStackOverflowWithPosition) {
  // The collector's pacing is not under test here; a million live slots
  // make its cycles slow.
  kez_collectgarbage(T, KEZ_GC_STOP, 0);
  for (int round = 0; round < 2; round++) {
    load_function(T, "local function f() return 1 + f() end\nreturn f");
    EXPECT_EQ(kez_pcall(T, 0, 0, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR);
    std::string message = text_at(T, -1);
    EXPECT_EQ(message.rfind("t:1:", 0), 0u) << message;
    EXPECT_NE(message.find("stack overflow"), std::string::npos) << message;
    EXPECT_LT(T->stack_size, 1000) << "the stack is shrunk back";
    kez_settopindex(T, 0);
  }
}

namespace {

// An "__index" that yields: the resume value becomes the field's value.
int yielding_index(KezThread *T) {
  kez_pushstring(T, "index asked");
  return kez_yield(T, 1, 0, nullptr);
}

}  // namespace

TEST_F(ScriptCallTest, MetamethodYieldCompletesTheInstruction) {
  KezThread *co = kez_makethread(T);
  load_function(co, "return function(t) return t.x + 1 end");
  kez_maketable(co, 0, 0);
  kez_maketable(co, 0, 1);
  kez_pushnativefunction(co, yielding_index);
  kez_setnamedfield(co, -2, "__index");
  kez_setmetatable(co, -2);
  ASSERT_EQ(kez_resume(co, T, 1), KEZ_STATUS_YIELD) << text_at(co, -1);
  EXPECT_EQ(text_at(co, -1), "index asked");
  kez_settopindex(co, 0);
  kez_pushnumber(co, 41);
  ASSERT_EQ(kez_resume(co, T, 1), KEZ_STATUS_OK) << text_at(co, -1);
  ASSERT_EQ(kez_topindex(co), 1);
  EXPECT_EQ(number_at(co, 1), 42);
}

namespace {

int hook_calls = 0;

void yielding_hook(KezThread *T, KezDebugInfo *info) {
  EXPECT_EQ(info->event, KEZ_HOOK_EVENT_COUNT);
  hook_calls++;
  kez_yield(T, 0, 0, nullptr);
}

}  // namespace

// A count hook that yields before every instruction: each resume must make
// progress, since the instruction runs again without the hook.
TEST_F(ScriptCallTest, HookYieldSuspendsAndResumes) {
  hook_calls = 0;
  KezThread *co = kez_makethread(T);
  load_function(co, "return function(n) local s = 0 for i = 1, n do s = s + i end return s end");
  kez_pushnumber(co, 10);
  co->hook = yielding_hook;
  co->hook_mask = KEZ_HOOK_MASK_COUNT;
  co->base_hook_count = co->hook_count = 1;
  int yields = 0;
  int status;
  int nargs = 1;  // the first resume passes n
  while ((status = kez_resume(co, T, nargs)) == KEZ_STATUS_YIELD && yields < 10000) {
    nargs = 0;
    yields++;
    EXPECT_EQ(kez_status(co), KEZ_STATUS_YIELD);
  }
  ASSERT_EQ(status, KEZ_STATUS_OK) << text_at(co, -1);
  EXPECT_GT(yields, 10);
  EXPECT_EQ(hook_calls, yields);
  ASSERT_EQ(kez_topindex(co), 1);
  EXPECT_EQ(number_at(co, 1), 55);
}

namespace {

int yield_returned = 0;

// Yields 1 and 2 whatever its arguments; counts the times kez_yield handed
// control back to it instead of unwinding.
int yield_one_two(KezThread *T) {
  kez_settopindex(T, 0);
  kez_pushnumber(T, 1);
  kez_pushnumber(T, 2);
  int r = kez_yield(T, 2, 0, nullptr);
  yield_returned++;
  return r;
}

int pass_results(KezThread *T) { return kez_topindex(T); }

// through(f, ...) calls f with the rest, yieldably, from native code.
int through(KezThread *T) {
  kez_call(T, kez_topindex(T) - 1, KEZ_MULTIPLE_RESULTS, 0, pass_results);
  return pass_results(T);
}

}  // namespace

// A yield made by a native function that the coroutine's own loop called
// returns to the loop; one with a native frame in between (a metamethod, a
// native caller) unwinds. Both must suspend and resume the same way.
TEST_F(ScriptCallTest, YieldReturnsToTheLoopOnlyWithoutNativeFramesBetween) {
  struct Case {
    const char *what;
    const char *body;  // a function of (y, t, through), y yielding 1, 2
    int yields;
    int returned;  // of those, the ones that came back to the loop
    std::vector<double> results;  // each resume passes 10, 20
  } cases[] = {
      {"call", "return function(y) local a, b = y() return a + b end", 1, 1, {30}},
      {"tail call", "return function(y) return y() end", 1, 1, {10, 20}},
      {"nested script calls",
       "return function(y) local function f(n) if n == 0 then return (y()) end "
       "return 1 + f(n - 1) end return f(5) end", 1, 1, {15}},
      {"loop of yields",
       "return function(y) local s = 0 for i = 1, 3 do s = s + y() end return s end", 3, 3, {30}},
      {"__index metamethod", "return function(y, t) return t.x + 1 end", 1, 0, {11}},
      {"native caller, then a direct yield",
       "return function(y, t, through) local a = through(y) local b = y() return a + b end",
       2, 1, {20}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    yield_returned = 0;
    KezThread *co = kez_makethread(T);
    load_function(co, c.body);
    kez_pushnativefunction(co, yield_one_two);
    kez_maketable(co, 0, 0);
    kez_maketable(co, 0, 1);
    kez_pushnativefunction(co, yield_one_two);
    kez_setnamedfield(co, -2, "__index");
    kez_setmetatable(co, -2);
    kez_pushnativefunction(co, through);
    int status = kez_resume(co, T, 3);
    for (int round = 1; round <= c.yields; round++) {
      ASSERT_EQ(status, KEZ_STATUS_YIELD) << "round " << round << ": " << text_at(co, -1);
      EXPECT_EQ(kez_status(co), KEZ_STATUS_YIELD);
      ASSERT_EQ(kez_topindex(co), 2);
      EXPECT_EQ(number_at(co, 1), 1);
      EXPECT_EQ(number_at(co, 2), 2);
      EXPECT_EQ(co->native_call_count, T->native_call_count);
      EXPECT_EQ(co->nonyieldable_count, 1);
      kez_settopindex(co, 0);
      kez_pushnumber(co, 10);
      kez_pushnumber(co, 20);
      status = kez_resume(co, T, 2);
    }
    ASSERT_EQ(status, KEZ_STATUS_OK) << text_at(co, -1);
    EXPECT_EQ(yield_returned, c.returned);
    EXPECT_EQ(co->frame, &co->base_frame);
    ASSERT_EQ(kez_topindex(co), static_cast<int>(c.results.size()));
    for (size_t i = 0; i < c.results.size(); i++)
      EXPECT_EQ(number_at(co, static_cast<int>(i) + 1), c.results[i]);
    kez_settopindex(T, 0);
  }
}
