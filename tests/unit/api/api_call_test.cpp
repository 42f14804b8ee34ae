// Host API: calls, protected calls with handlers and continuations,
// collector control, concatenation, lengths, dumping, upvalues and the
// state-wide entries.
#include <string>
#include <vector>

#include "api_fixture.h"

using ApiCallTest = ApiTest;

namespace {

int return_one(KezThread *T) {
  kez_pushstring(T, "only");
  return 1;
}

// Raises its first argument unchanged.
int raise_top(KezThread *T) {
  // Cuts the stack to the first argument, because kez_error raises whatever is on top:
  // error('plain', 0) must raise 'plain' and not the 0.
  kez_settopindex(T, 1);
  return kez_error(T);
}

// A message handler: it gets the error object as its one argument and returns the object that
// replaces it, so "plain" reaches the caller of kez_pcall as "plain [handled]".
int append_suffix(KezThread *T) {
  kez_pushliteral(T, " [handled]");
  kez_concat(T, 2);
  return 1;
}

}  // namespace

TEST_F(ApiCallTest, CallAdjustsResults) {
  ok("return function(a, b) return a + b, a - b, a * b end", 1);
  // The call consumes the function it runs along with the arguments, so a copy is called and the
  // original stays at index 1. With 5 and 3 the results 8, 2 and 15 then land at indexes 2 to 4.
  kez_pushcopy(T, 1);
  kez_pushnumber(T, 5);
  kez_pushnumber(T, 3);
  kez_call(T, 2, KEZ_MULTIPLE_RESULTS, 0, nullptr);
  ASSERT_EQ(kez_topindex(T), 4);
  EXPECT_EQ(number(2), 8);
  EXPECT_EQ(number(3), 2);
  EXPECT_EQ(number(4), 15);
  kez_settopindex(T, 1);
  kez_pushnativefunction(T, return_one);
  // Two results are asked of a function that returns one, so the missing second one is filled with
  // nil.
  kez_call(T, 0, 2, 0, nullptr);
  ASSERT_EQ(kez_topindex(T), 3);
  EXPECT_EQ(text(2), "only");
  EXPECT_TRUE(kez_isnil(T, 3));
}

TEST_F(ApiCallTest, ProtectedCallErrorObjects) {
  struct Case {
    const char *code;      // chunk returning the function to call
    int handler;           // 1: the suffix handler below the function
    int status;
    const char *expected;  // text of the error object
  } cases[] = {
      {"return function() error('plain') end", 0, KEZ_STATUS_RUNTIME_ERROR, "plain"},
      {"return function() error('plain', 0) end", 1, KEZ_STATUS_RUNTIME_ERROR, "plain [handled]"},
      {"return function() error(42) end", 0, KEZ_STATUS_RUNTIME_ERROR, "42"},
      {"return function() local x = nil; return x.y end", 0, KEZ_STATUS_RUNTIME_ERROR,
       "t:1: attempt to index local 'x' (a nil value)"},
  };
  // error() is a base function: provide a minimal one that raises its
  // argument unchanged.
  global_function("error", raise_top);
  for (const Case &c : cases) {
    // A marker under everything the call touches; it must still be at index 1 after the error has
    // unwound the stack.
    kez_pushstring(T, "below");
    if (c.handler) kez_pushnativefunction(T, append_suffix);
    // The index of the handler when the case has one, else of the marker. For the second case the
    // stack is marker, handler, function, argument, so base is 2 and the error object must end up
    // at 3.
    int base = kez_topindex(T);
    ok(c.code, 1);
    kez_pushstring(T, "argument");
    // Three results are requested, yet a failed call leaves exactly one value, the error object,
    // in place of the function and its argument.
    int status = kez_pcall(T, 1, 3, c.handler ? base : 0, 0, nullptr);
    EXPECT_EQ(status, c.status) << c.code;
    ASSERT_EQ(kez_topindex(T), base + 1) << c.code << ": one value where the function was";
    EXPECT_EQ(text(-1), c.expected) << c.code;
    EXPECT_EQ(text(1), "below");
    kez_settopindex(T, 0);
  }
}

TEST_F(ApiCallTest, ProtectedCallWithABadHandler) {
  global_function("error", raise_top);
  // This number sits at index 1, which kez_pcall is given as the handler. The original error 'x'
  // is lost: the status and the message both speak of the handler instead.
  kez_pushnumber(T, 1);  // not a function
  ok("return function() error('x') end", 1);
  EXPECT_EQ(kez_pcall(T, 0, 0, 1, 0, nullptr), KEZ_STATUS_HANDLER_ERROR);
  EXPECT_EQ(text(-1), "error in error handling");
  kez_settopindex(T, 0);
  // A handler that fails itself ends the same way, after nesting.
  ok("return function(m) error(m) end", 1);
  ok("return function() error('x') end", 1);
  EXPECT_EQ(kez_pcall(T, 0, 0, 1, 0, nullptr), KEZ_STATUS_HANDLER_ERROR);
  EXPECT_EQ(text(-1), "error in error handling");
}

TEST_F(ApiCallTest, MemoryErrorInAProtectedCall) {
  auto allocate_a_lot = [](KezThread *T) {
    for (int i = 0; i < 100; i++) {
      kez_makeuserdata(T, 1 << 20);
      kez_pop(T, 1);
    }
    return 0;
  };
  // Leaves 512 KiB of room while each userdata asks for 1 MiB, so not even the first one fits,
  // however much garbage the loop could free.
  alloc.limit = alloc.in_use + (1 << 19);
  EXPECT_EQ(call_native(allocate_a_lot), KEZ_STATUS_MEMORY_ERROR);
  EXPECT_EQ(text(-1), "not enough memory");
  EXPECT_EQ(call_native(allocate_a_lot), KEZ_STATUS_MEMORY_ERROR);
  EXPECT_EQ(text(-1), "not enough memory");
  alloc.limit = 0;
  kez_settopindex(T, 0);
  EXPECT_EQ(call_native(return_one), KEZ_STATUS_OK) << "the state is usable again";
}

TEST_F(ApiCallTest, ErrorRaisesAnyValue) {
  kez_pushnativefunction(T, raise_top);
  kez_maketable(T, 0, 0);
  const void *table = kez_toaddress(T, -1);
  EXPECT_EQ(kez_pcall(T, 1, 0, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR);
  // Comparing addresses shows that the very table that was raised comes back, neither converted to
  // text nor copied.
  EXPECT_EQ(kez_toaddress(T, -1), table);
}

namespace {

// What record_continuation saw on its last run. The starting context of -1 matches none of the
// contexts the bodies pass (77 to 79), so a run that never happened cannot look like a right one.
struct ContinuationSeen {
  int calls = 0, status = -1, context = -1;
  std::string top;
};
// Global because a native function receives nothing but its thread. Each test that uses it must
// reset it first, or counts from an earlier case carry over.
ContinuationSeen seen;

// Serves both as the continuation and as the plain tail of the bodies below, so a body that
// wrongly went on after its yield would also be counted. A null from kez_tostring is replaced,
// since a std::string cannot be assigned from a null pointer.
int record_continuation(KezThread *T) {
  seen.calls++;
  seen.status = kez_getcontext(T, &seen.context);
  const char *s = kez_tostring(T, -1, nullptr);
  seen.top = s != nullptr ? s : "";
  return 0;
}

int yield_plain(KezThread *T) { return kez_yield(T, 0, 0, nullptr); }

int raise_boom(KezThread *T) {
  kez_pushliteral(T, "boom");
  return kez_error(T);
}
// The error is raised by the continuation, that is, during the second resume. By then the native
// call to kez_pcall in body_pcall_raise is gone, and the error must still be caught on its behalf.
int yield_then_raise(KezThread *T) { return kez_yield(T, 0, 0, raise_boom); }

int body_pcall_plain(KezThread *T) {
  kez_pushnativefunction(T, yield_plain);
  kez_pcall(T, 0, 0, 0, 77, record_continuation);
  return record_continuation(T);  // not reached when the callee yields
}
int body_pcall_raise(KezThread *T) {
  kez_pushnativefunction(T, yield_then_raise);
  kez_pcall(T, 0, 0, 0, 78, record_continuation);
  return record_continuation(T);
}
// The same yield through an unprotected kez_call: its continuation too is told KEZ_STATUS_YIELD,
// with its own context 79.
int body_call_plain(KezThread *T) {
  kez_pushnativefunction(T, yield_plain);
  kez_call(T, 0, 0, 79, record_continuation);
  return record_continuation(T);
}

}  // namespace

// Each body runs in a fresh coroutine that is resumed twice. The first resume stops at the yield
// with nothing recorded; the second must go straight to the continuation, which sees how the
// interrupted call ended, and finish the coroutine. One recorded call shows that the rest of the
// body did not run as well.
TEST_F(ApiCallTest, ContinuationsAfterAYield) {
  struct Case {
    KezNativeFunction body;
    int status, context;
    const char *top;
  } cases[] = {
      {body_pcall_plain, KEZ_STATUS_YIELD, 77, ""},
      {body_pcall_raise, KEZ_STATUS_RUNTIME_ERROR, 78, "boom"},
      {body_call_plain, KEZ_STATUS_YIELD, 79, ""},
  };
  for (const Case &c : cases) {
    seen = ContinuationSeen();
    // The new thread is also pushed on T, where it is safe from the collector until the pop at the
    // end of the round.
    KezThread *co = kez_makethread(T);
    kez_pushnativefunction(co, c.body);
    ASSERT_EQ(kez_resume(co, T, 0), KEZ_STATUS_YIELD) << c.context;
    EXPECT_EQ(seen.calls, 0);
    int status = kez_resume(co, T, 0);
    // Read before the assertion, so that a failed resume prints its error message.
    const char *msg = kez_tostring(co, -1, nullptr);
    ASSERT_EQ(status, KEZ_STATUS_OK) << c.context << ": " << (msg != nullptr ? msg : "?");
    EXPECT_EQ(seen.calls, 1) << c.context << ": the continuation ran in place of the body";
    EXPECT_EQ(seen.status, c.status) << c.context;
    EXPECT_EQ(seen.context, c.context);
    EXPECT_EQ(seen.top, c.top) << c.context;
    kez_pop(T, 1);
  }
  // An arbitrary value that must survive: outside a continuation kez_getcontext returns
  // KEZ_STATUS_OK and leaves the output alone.
  int context = -5;
  EXPECT_EQ(kez_getcontext(T, &context), KEZ_STATUS_OK) << "not in a continuation";
  EXPECT_EQ(context, -5);
}

TEST_F(ApiCallTest, CallsOutsideACoroutineIgnoreTheContinuation) {
  // On the main thread no yield is possible, so the pcall simply returns.
  seen = ContinuationSeen();
  kez_pushnativefunction(T, return_one);
  EXPECT_EQ(kez_pcall(T, 0, 1, 0, 3, record_continuation), KEZ_STATUS_OK);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(text(-1), "only");
  kez_pushnativefunction(T, yield_plain);
  EXPECT_EQ(kez_pcall(T, 0, 0, 0, 3, record_continuation), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(text(-1), "attempt to yield from outside a coroutine");
}

TEST_F(ApiCallTest, CollectorParameters) {
  struct Case {
    int option, value, first_previous;
  } cases[] = {{KEZ_GC_SETPAUSE, 150, 200}, {KEZ_GC_SETSTEPMUL, 300, 200}, {KEZ_GC_SETMAJORINC, 120, 200}};
  // Setting a parameter returns its former value. For the pause, setting 150 returns the initial
  // 200, and setting 200 again returns 150, which proves the first call took effect and restores
  // the state.
  for (const Case &c : cases) {
    EXPECT_EQ(kez_collectgarbage(T, c.option, c.value), c.first_previous) << c.option;
    EXPECT_EQ(kez_collectgarbage(T, c.option, c.first_previous), c.value) << c.option;
  }
  EXPECT_EQ(kez_collectgarbage(T, KEZ_GC_ISRUNNING, 0), 1);
  EXPECT_EQ(kez_collectgarbage(T, KEZ_GC_STOP, 0), 0);
  EXPECT_EQ(kez_collectgarbage(T, KEZ_GC_ISRUNNING, 0), 0);
  EXPECT_EQ(kez_collectgarbage(T, KEZ_GC_RESTART, 0), 0);
  EXPECT_EQ(kez_collectgarbage(T, KEZ_GC_ISRUNNING, 0), 1);
  // Neither 12 nor -1 is an option the collector knows, and such options are answered with -1.
  EXPECT_EQ(kez_collectgarbage(T, 12, 0), -1);
  EXPECT_EQ(kez_collectgarbage(T, -1, 0), -1);
}

TEST_F(ApiCallTest, CollectorCountsAndCollects) {
  // The count comes in two parts, whole KiB and the bytes left over: 23 and 512 make 23 * 1024 +
  // 512 = 24064 bytes.
  auto bytes_in_use = [this] {
    return static_cast<size_t>(kez_collectgarbage(T, KEZ_GC_COUNT, 0)) * 1024 +
           static_cast<size_t>(kez_collectgarbage(T, KEZ_GC_COUNTREMAINDER, 0));
  };
  EXPECT_EQ(bytes_in_use(), alloc.in_use) << "the count is exact";
  // With the collector stopped, the 1000 dropped tables must pile up, at more than 64 bytes each.
  // The full collection below is asked for explicitly and works all the same; it may leave up to
  // 4096 bytes more than before.
  kez_collectgarbage(T, KEZ_GC_STOP, 0);
  size_t before = bytes_in_use();
  for (int i = 0; i < 1000; i++) {
    kez_maketable(T, 4, 4);
    kez_pop(T, 1);
  }
  EXPECT_GT(bytes_in_use(), before + 1000 * 64);
  kez_collectgarbage(T, KEZ_GC_COLLECT, 0);
  EXPECT_LT(bytes_in_use(), before + 4096) << "garbage freed by a full collection";
  EXPECT_EQ(bytes_in_use(), alloc.in_use);
  kez_collectgarbage(T, KEZ_GC_RESTART, 0);
}

TEST_F(ApiCallTest, CollectorSteps) {
  kez_maketable(T, 0, 0);  // must survive every step
  kez_pushnumber(T, 5);
  kez_setnamedfield(T, 1, "alive");
  int finished = 0;
  // A step returns 1 when it completes a cycle. The bound of 1000 turns a cycle that never ends
  // into a failed check instead of a hang.
  for (int i = 0; i < 1000 && !finished; i++) finished = kez_collectgarbage(T, KEZ_GC_STEP, 0);
  EXPECT_EQ(finished, 1) << "small steps end a cycle eventually";
  kez_collectgarbage(T, KEZ_GC_COLLECT, 0);
  EXPECT_EQ(kez_collectgarbage(T, KEZ_GC_STEP, 1 << 20), 1) << "a huge step runs a whole cycle";

  // Switches modes with the table at index 1 still alive, makes garbage between steps, and
  // switches back. Reading "alive" at the end shows that no step in either mode freed a reachable
  // table.
  EXPECT_EQ(kez_collectgarbage(T, KEZ_GC_GENERATIONAL, 0), 0);
  for (int i = 0; i < 20; i++) {
    kez_maketable(T, 0, 0);
    kez_pop(T, 1);
    kez_collectgarbage(T, KEZ_GC_STEP, 0);
  }
  EXPECT_EQ(kez_collectgarbage(T, KEZ_GC_INCREMENTAL, 0), 0);
  kez_collectgarbage(T, KEZ_GC_COLLECT, 0);
  kez_getnamedfield(T, 1, "alive");
  EXPECT_EQ(number(-1), 5);
}

TEST_F(ApiCallTest, Concatenation) {
  kez_concat(T, 0);
  EXPECT_EQ(text(-1), "");
  // The string from the empty concatenation is still at index 1, so the count of 2 below means
  // that the table was neither consumed nor duplicated.
  kez_maketable(T, 0, 0);
  kez_concat(T, 1);
  EXPECT_EQ(kez_topindex(T), 2);
  EXPECT_EQ(kez_type(T, -1), KEZ_TYPE_TABLE) << "one value is left as it is";
  kez_settopindex(T, 0);
  kez_pushstring(T, "a");
  kez_pushnumber(T, 1.5);
  kez_pushstring(T, "b");
  kez_pushnumber(T, 2);
  kez_concat(T, 4);
  EXPECT_EQ(kez_topindex(T), 1);
  EXPECT_EQ(text(1), "a1.5b2");

  // The first table is the operand and the second its metatable. Storing the function and setting
  // the metatable each pop their value, so the operand is on top again when "x" is pushed.
  kez_maketable(T, 0, 0);
  kez_maketable(T, 0, 0);
  ok("return function(a, b) return 'joined' end", 1);
  kez_setnamedfield(T, -2, "__concat");
  kez_setmetatable(T, -2);
  kez_pushstring(T, "x");
  kez_concat(T, 2);
  EXPECT_EQ(text(-1), "joined");

  auto bad = [](KezThread *T) {
    kez_pushstring(T, "x");
    kez_pushboolean(T, 1);
    kez_concat(T, 2);
    return 0;
  };
  EXPECT_EQ(call_native(bad), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_NE(text(-1).find("attempt to concatenate"), std::string::npos) << text(-1);
}

TEST_F(ApiCallTest, Length) {
  kez_pushstring(T, "four");
  kez_len(T, 1);
  EXPECT_EQ(number(-1), 4);
  ok("return {1, 2, 3}", 1);
  kez_len(T, -1);
  EXPECT_EQ(number(-1), 3);
  // An empty table whose "__len" returns 99, so the result can come only from the metamethod and
  // not from counting elements.
  kez_maketable(T, 0, 0);
  ok("return function() return 99 end", 1);
  kez_setnamedfield(T, -2, "__len");
  kez_setmetatable(T, -2);
  kez_len(T, -1);
  EXPECT_EQ(number(-1), 99);
}

namespace {
int collect_bytes(KezThread *, const void *bytes, size_t size, void *data) {
  auto *out = static_cast<std::string *>(data);
  out->append(static_cast<const char *>(bytes), size);
  return 0;
}
// Any result other than 0 makes the dump stop and report failure.
int refuse_bytes(KezThread *, const void *, size_t, void *) { return 9; }
}  // namespace

TEST_F(ApiCallTest, Dump) {
  std::string chunk;
  kez_pushnativefunction(T, return_one);
  // A native function has no script code to dump: the result is 1 and the writer is not called.
  // The chunk therefore stays empty, and the dump below can reuse it and find the signature at
  // offset 0.
  EXPECT_EQ(kez_dump(T, collect_bytes, &chunk), 1);
  EXPECT_TRUE(chunk.empty());
  kez_pop(T, 1);

  ok("return function(a) return a * 3, 'x' end", 1);
  EXPECT_EQ(kez_dump(T, collect_bytes, &chunk), 0);
  EXPECT_EQ(kez_topindex(T), 1) << "the function stays";
  ASSERT_GT(chunk.size(), 4u);
  EXPECT_EQ(chunk.compare(0, 4, KEZ_SIGNATURE), 0);
  EXPECT_NE(kez_dump(T, refuse_bytes, nullptr), 0) << "a failing writer stops the dump";

  // Loading the dump and running it shows that the chunk is usable: 4 * 3 gives 12, and the
  // constant 'x' survives too.
  ASSERT_EQ(kezaux_loadbytes(T, chunk.data(), chunk.size(), "=dumped", "b"), KEZ_STATUS_OK);
  kez_pushnumber(T, 4);
  kez_call(T, 1, 2, 0, nullptr);
  EXPECT_EQ(number(-2), 12);
  EXPECT_EQ(text(-1), "x");
}

TEST_F(ApiCallTest, UpvaluesOfScriptClosures) {
  ok("local a, b = 1, 2\n"
     "local function f() return a + b end\n"
     "local function g() a = a + 10 end\n"
     "return f, g",
     2);
  // Upvalues are numbered from 1, here a and then b as f uses them; 0 and 3 are out of range. A
  // successful read returns the name and pushes the value.
  EXPECT_STREQ(kez_getupvalue(T, 1, 1), "a");
  EXPECT_EQ(number(-1), 1);
  EXPECT_STREQ(kez_getupvalue(T, 1, 2), "b");
  EXPECT_EQ(number(-1), 2);
  kez_pop(T, 2);
  EXPECT_EQ(kez_getupvalue(T, 1, 3), nullptr);
  EXPECT_EQ(kez_getupvalue(T, 1, 0), nullptr);
  EXPECT_EQ(kez_topindex(T), 2) << "nothing pushed for a missing upvalue";

  // Setting an upvalue pops the new value. With b now 100 and a still 1, f must return 101.
  kez_pushnumber(T, 100);
  EXPECT_STREQ(kez_setupvalue(T, 1, 2), "b");
  EXPECT_EQ(kez_topindex(T), 2);
  kez_pushcopy(T, 1);
  kez_call(T, 0, 1, 0, nullptr);
  EXPECT_EQ(number(-1), 101);
  kez_pop(T, 1);
  kez_pushnumber(T, 5);
  EXPECT_EQ(kez_setupvalue(T, 1, 3), nullptr);
  EXPECT_EQ(kez_topindex(T), 3) << "nothing popped for a missing upvalue";
  kez_pop(T, 1);

  // f's a and g's a are one variable.
  EXPECT_EQ(kez_upvalueid(T, 1, 1), kez_upvalueid(T, 2, 1));
  EXPECT_NE(kez_upvalueid(T, 1, 1), kez_upvalueid(T, 1, 2));

  // Join f's b to g's a: after g runs, f sees a + a.
  kez_upvaluejoin(T, 1, 2, 2, 1);
  EXPECT_EQ(kez_upvalueid(T, 1, 2), kez_upvalueid(T, 2, 1));
  kez_pushcopy(T, 2);
  kez_call(T, 0, 0, 0, nullptr);
  kez_pushcopy(T, 1);
  kez_call(T, 0, 1, 0, nullptr);
  // g raised the shared a from 1 to 11, and f now reads it twice: 11 + 11 = 22. Without the join
  // it would be 11 + 100 = 111.
  EXPECT_EQ(number(-1), 22);
}

namespace {
int read_upvalue_1(KezThread *T) {
  kez_pushcopy(T, KEZ_UPVALUE_INDEX(1));
  return 1;
}
}  // namespace

TEST_F(ApiCallTest, UpvaluesOfNativeFunctions) {
  kez_pushnativefunction(T, read_upvalue_1);
  EXPECT_EQ(kez_getupvalue(T, 1, 1), nullptr) << "a light function has none";
  EXPECT_EQ(kez_upvalueid(T, 1, 1), nullptr);
  EXPECT_EQ(kez_topindex(T), 1);
  kez_pushstring(T, "first");
  // Takes "first" off the stack as its upvalue, so the closure itself ends up at index 2.
  kez_pushnativeclosure(T, read_upvalue_1, 1);
  EXPECT_STREQ(kez_getupvalue(T, 2, 1), "");
  EXPECT_EQ(text(-1), "first");
  kez_pop(T, 1);
  kez_pushstring(T, "second");
  EXPECT_STREQ(kez_setupvalue(T, 2, 1), "");
  EXPECT_NE(kez_upvalueid(T, 2, 1), nullptr);
  // Running the closure shows that kez_setupvalue changed the very slot the function reads through
  // KEZ_UPVALUE_INDEX(1).
  kez_pushcopy(T, 2);
  kez_call(T, 0, 1, 0, nullptr);
  EXPECT_EQ(text(-1), "second");
  kez_pushnumber(T, 1);
  EXPECT_EQ(kez_getupvalue(T, -1, 1), nullptr) << "a number has no upvalues";
}

TEST_F(ApiCallTest, StateWideEntries) {
  // The version can be asked for without a state. The checks below compare addresses, not just
  // numbers: a coroutine and a separate state with its own allocator must return the same pointer.
  const double *v = kez_versionnumber(nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, 502);
  EXPECT_EQ(kez_versionnumber(T), v);
  KezThread *co = kez_makethread(T);
  EXPECT_EQ(kez_versionnumber(co), v);
  TestAllocator other;
  KezThread *second = test_makestate(&other);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(kez_versionnumber(second), v) << "every state of this core";
  kez_closestate(second);

  // kez_setpanic returns the function it replaces, so putting the old one back both restores the
  // state and shows that return_one had been installed.
  KezNativeFunction old = kez_setpanic(T, return_one);
  EXPECT_EQ(kez_setpanic(T, old), return_one);
  EXPECT_EQ(kez_status(T), KEZ_STATUS_OK);
  EXPECT_EQ(kez_status(co), KEZ_STATUS_OK);
}
