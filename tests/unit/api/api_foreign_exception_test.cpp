// C++ exceptions of the host's own that leave native code: each becomes a
// Kez error that protected calls see, and the state is as sound afterwards
// as after any error.
#include <new>
#include <stdexcept>
#include <string>

#include "api_fixture.h"
#include "runtime/state.h"

namespace {

const char *const RAISED = "native function raised an exception: ";
const char *const UNKNOWN = "native function raised an unknown exception";

int throw_runtime_error(KezThread *) { throw std::runtime_error("host failure"); }
int throw_bad_alloc(KezThread *) { throw std::bad_alloc(); }
int throw_int(KezThread *) { throw 42; }
struct HostProblem {
  int code;
};
int throw_struct(KezThread *) { throw HostProblem{7}; }
struct Silent : std::exception {
  const char *what() const noexcept override { return ""; }
};
int throw_silent(KezThread *) { throw Silent(); }

// Calls the global script function "inner", which calls the thrower: the
// exception is raised as a Kez error below this native function, whose own
// call site then sees a Kez error pass.
int call_inner(KezThread *T) {
  kez_readglobal(T, "inner");
  kez_call(T, 0, 0, 0, nullptr);
  return 0;
}

// Yields, and throws from its continuation once resumed.
int throwing_continuation(KezThread *) { throw std::runtime_error("in continuation"); }
int yield_then_throw(KezThread *T) { return kez_yield(T, 0, 0, throwing_continuation); }

// A reader that fails half-way through a chunk.
const char *throwing_reader(KezThread *, void *data, size_t *size) {
  int *calls = static_cast<int *>(data);
  if ((*calls)++ == 0) {
    *size = 6;
    return "return";
  }
  throw std::runtime_error("reader broke");
}

// Where the thread stands between host calls: what an error must restore.
struct Depth {
  int top;
  uint16_t native_calls;
  uint16_t nonyieldable;
  KezCallFrame *frame;
  RecoveryPoint *recovery;
  bool operator==(const Depth &o) const {
    return top == o.top && native_calls == o.native_calls && nonyieldable == o.nonyieldable &&
           frame == o.frame && recovery == o.recovery;
  }
};

Depth depth_of(KezThread *T) {
  return {kez_topindex(T), T->native_call_count, T->nonyieldable_count, T->frame, T->recovery};
}

}  // namespace

using ApiForeignExceptionTest = ApiLibTest;

// The host calls the thrower protected 10,000 times, and a script calls it
// 10,000 times under pcall both directly (pcall's own call) and from a
// script function (the interpreter loop's call).
TEST_F(ApiForeignExceptionTest, TenThousandThrowsLeaveTheStateAsItWas) {
  global_function("thrower", throw_runtime_error);
  kez_pushstring(T, "a value below");
  const Depth start = depth_of(T);
  const std::string expected = std::string(RAISED) + "host failure";
  int failures = 0;
  for (int i = 0; i < 10000; i++) {
    if (call_native(throw_runtime_error) != KEZ_STATUS_RUNTIME_ERROR || text(-1) != expected)
      failures++;
    kez_pop(T, 1);
  }
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(depth_of(T) == start);

  ok("local direct, wrapped = 0, 0\n"
     "local function wrap() thrower() end\n"
     "for i = 1, 10000 do\n"
     "  local ok, m = pcall(thrower)\n"
     "  if not ok and m == 'native function raised an exception: host failure' then\n"
     "    direct = direct + 1 end\n"
     "  ok, m = pcall(wrap)\n"
     "  if not ok and m == 'native function raised an exception: host failure' then\n"
     "    wrapped = wrapped + 1 end\n"
     "end\n"
     "return direct, wrapped",
     2);
  EXPECT_EQ(number(-2), 10000);
  EXPECT_EQ(number(-1), 10000);
  kez_pop(T, 2);
  EXPECT_TRUE(depth_of(T) == start);
  EXPECT_EQ(text(-1), "a value below");
  ok("assert(string.rep('ab', 3) == 'ababab')");  // the state still works
}

TEST_F(ApiForeignExceptionTest, MessageByKindOfException) {
  struct Case {
    KezNativeFunction thrower;
    std::string message;
  } cases[] = {
      {throw_runtime_error, std::string(RAISED) + "host failure"},
      {throw_bad_alloc, std::string(RAISED) + std::bad_alloc().what()},
      {throw_silent, RAISED},
      {throw_int, UNKNOWN},
      {throw_struct, UNKNOWN},
  };
  for (const Case &c : cases) {
    const Depth start = depth_of(T);
    // From the host, and from a script through the loop's call.
    EXPECT_EQ(call_native(c.thrower), KEZ_STATUS_RUNTIME_ERROR);
    EXPECT_EQ(text(-1), c.message);
    kez_pop(T, 1);
    global_function("thrower", c.thrower);
    EXPECT_EQ(error_of("local x = thrower() return x"), c.message);
    EXPECT_TRUE(depth_of(T) == start) << c.message;
  }
}

// A std::exception is raised where Kez called the native function: the
// message handler runs there, with the thrower on the stack of calls.
TEST_F(ApiForeignExceptionTest, HandlerSeesTheRaisingFunction) {
  global_function("thrower", throw_runtime_error);
  ok("local ok, m = xpcall(thrower, function(m)\n"
     "  local first = debug.traceback('', 2):match('\\n\\t([^\\n]*)')\n"
     "  return m .. (first:find('thrower', 1, true) and ' / thrower' or ' / ' .. first) end)\n"
     "return m", 1);
  EXPECT_EQ(text(-1), std::string(RAISED) + "host failure / thrower");
}

// Raised as a Kez error below a native function that called Kez code, the
// error passes that function's call site unchanged, as any Kez error does.
TEST_F(ApiForeignExceptionTest, NestedNativeCallsPassTheErrorOn) {
  global_function("thrower", throw_runtime_error);
  global_function("outer", call_inner);
  ok("function inner() local t = setmetatable({}, {__index = function() thrower() end})\n"
     "  return t.x end");
  const Depth start = depth_of(T);
  EXPECT_EQ(error_of("outer()"), std::string(RAISED) + "host failure");
  // The wrapper adds the position of its caller, as to any error.
  EXPECT_EQ(error_of("coroutine.wrap(outer)()"), std::string("t:1: ") + RAISED + "host failure");
  EXPECT_TRUE(depth_of(T) == start);
}

// Inside a coroutine: the resume reports the error and the coroutine is
// dead, also when the exception leaves a continuation.
TEST_F(ApiForeignExceptionTest, CoroutinesEndWithTheError) {
  global_function("thrower", throw_runtime_error);
  global_function("yield_then_throw", yield_then_throw);
  ok("local co = coroutine.create(thrower)\n"
     "local ok, m = coroutine.resume(co)\n"
     "assert(not ok and m == 'native function raised an exception: host failure', m)\n"
     "assert(coroutine.status(co) == 'dead')\n"
     "co = coroutine.create(yield_then_throw)\n"
     "assert(coroutine.resume(co))\n"
     "ok, m = coroutine.resume(co)\n"
     "assert(not ok and m == 'native function raised an exception: in continuation', m)\n"
     "assert(coroutine.status(co) == 'dead')\n"
     "co = coroutine.wrap(function() pcall(yield_then_throw) coroutine.yield('after') end)\n"
     "co()\n"
     "assert(co() == 'after')\n");
}

// Host code that is not a native function (here a reader) is not converted
// where it was called, but the protected load takes its exception.
TEST_F(ApiForeignExceptionTest, ThrowingReaderFailsTheLoad) {
  const Depth start = depth_of(T);
  int calls = 0;
  EXPECT_EQ(kez_load(T, throwing_reader, &calls, "=reader", nullptr), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(text(-1), std::string(RAISED) + "reader broke");
  kez_pop(T, 1);
  EXPECT_TRUE(depth_of(T) == start);
  ok("return 1");
}
