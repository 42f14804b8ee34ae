// Activation records, function information and local variables.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "debug_fixture.h"

using DebugInfoTest = DebugTest;

namespace {

// The fields start at -2 because -1 is a real answer for native functions, so a field that was not
// copied stands out.
struct LevelRecord {
  std::string what, source, namewhat, name;
  int currentline = -2, linedefined = -2, lastlinedefined = -2, istailcall = -1;
};
// The frames are gone once run() returns, so the native function copies what it sees into globals
// and the test checks those afterwards.
std::vector<LevelRecord> g_levels;
int g_deepest_missing;

// Records levels 0, 1, 2 of the stack as seen from a native function.
int probe_levels(KezThread *T) {
  g_levels.clear();
  KezDebugInfo ar;
  for (int level = 0; level < 3; level++) {
    if (!kez_getstack(T, level, &ar)) break;
    // EXPECT is needed here, as the ASSERT macros return without a value and do not compile in a
    // function returning int.
    EXPECT_EQ(kez_getinfo(T, "Slnt", &ar), 1);
    LevelRecord r;
    r.what = ar.what;
    r.source = ar.short_src;
    r.namewhat = ar.namewhat;
    // A function without a known name has a null name, from which a std::string must not be built.
    r.name = ar.name != nullptr ? ar.name : "(null)";
    r.currentline = ar.currentline;
    r.linedefined = ar.linedefined;
    r.lastlinedefined = ar.lastlinedefined;
    r.istailcall = ar.istailcall;
    g_levels.push_back(r);
  }
  // Level 50 is deeper than the test chunks go and -1 is no level at all, and both must be
  // refused. This comes after the loop because it reuses ar.
  g_deepest_missing = kez_getstack(T, 50, &ar) == 0 && kez_getstack(T, -1, &ar) == 0;
  return 0;
}

}  // namespace

TEST_F(DebugInfoTest, LevelsFromANativeFunction) {
  set_global_function("probe", probe_levels);
  ASSERT_EQ(run("local function f()\n"
                "  probe()\n"
                "end\n"
                "f()\n",
                "=levels"),
            "");
  ASSERT_EQ(g_levels.size(), 3u);
  // Level 0 is the running function itself, level 1 its caller f, and level 2 the main chunk that
  // called f.
  const LevelRecord &native = g_levels[0];
  EXPECT_EQ(native.what, "C");
  EXPECT_EQ(native.source, "[C]");
  EXPECT_EQ(native.currentline, -1);
  EXPECT_EQ(native.linedefined, -1);
  EXPECT_EQ(native.namewhat, "global");
  EXPECT_EQ(native.name, "probe");
  const LevelRecord &f = g_levels[1];
  EXPECT_EQ(f.what, "Kez");
  EXPECT_EQ(f.source, "levels");
  EXPECT_EQ(f.currentline, 2);
  EXPECT_EQ(f.linedefined, 1);
  EXPECT_EQ(f.lastlinedefined, 3);
  EXPECT_EQ(f.namewhat, "local");
  EXPECT_EQ(f.name, "f");
  const LevelRecord &main = g_levels[2];
  EXPECT_EQ(main.what, "main");
  EXPECT_EQ(main.linedefined, 0);
  EXPECT_EQ(main.currentline, 4);
  EXPECT_TRUE(g_deepest_missing);
}

TEST_F(DebugInfoTest, TailCalledFunctionHasNoName) {
  set_global_function("probe", probe_levels);
  ASSERT_EQ(run("local function g() probe() end\n"
                "local function f() return g() end\n"
                "f()\n"),
            "");
  ASSERT_GE(g_levels.size(), 2u);
  // The tail call replaces f's frame with g's, so no calling instruction is left from which a name
  // for g could be found. The probe is called normally from g, and its own record is not marked.
  EXPECT_EQ(g_levels[1].istailcall, 1);
  EXPECT_EQ(g_levels[1].namewhat, "");
  EXPECT_EQ(g_levels[1].name, "(null)");
  EXPECT_EQ(g_levels[0].istailcall, 0);
}

namespace {

std::vector<std::pair<std::string, std::string>> g_names;

// Serves as plain function, iterator and metamethod alike. It returns nothing, so a for loop over
// it stops after the first call and the other uses just get nil.
int probe_name(KezThread *T) {
  KezDebugInfo ar;
  if (kez_getstack(T, 0, &ar) && kez_getinfo(T, "n", &ar))
    g_names.emplace_back(ar.namewhat, ar.name != nullptr ? ar.name : "(null)");
  return 0;
}

}  // namespace

TEST_F(DebugInfoTest, HowAFunctionWasCalled) {
  set_global_function("probe", probe_name);
  // obj has a metatable whose "__index" and "__add" are the probe.
  kez_maketable(T, 0, 0);
  // This second table is the metatable. Each kez_setnamedfield takes the function on top and finds
  // the metatable at -2; kez_setmetatable and kez_writeglobal then pop the two tables, leaving the
  // stack as it was.
  kez_maketable(T, 0, 0);
  kez_pushnativefunction(T, probe_name);
  kez_setnamedfield(T, -2, "__index");
  kez_pushnativefunction(T, probe_name);
  kez_setnamedfield(T, -2, "__add");
  kez_setmetatable(T, -2);
  kez_writeglobal(T, "obj");
  // Each chunk reaches the probe once by a different route, and the name comes from the calling
  // code, not from the function. In the last case the key is the number 1, which gives no field
  // name, hence "?".
  struct Case {
    const char *source, *namewhat, *name;
  } cases[] = {
      {"probe()", "global", "probe"},
      {"local p = probe; p()", "local", "p"},
      {"local t = {f = probe}; t.f()", "field", "f"},
      {"local t = {m = probe}; t:m()", "method", "m"},
      {"local function outer() local p = probe; return function() p() end end outer()()",
       "upvalue", "p"},
      {"for k in probe do end", "for iterator", "for iterator"},
      {"local x = obj.missing", "metamethod", "__index"},
      {"local x = obj + 1", "metamethod", "__add"},
      {"local t = {probe}; t[1]()", "field", "?"},
  };
  for (const Case &c : cases) {
    g_names.clear();
    ASSERT_EQ(run(c.source), "") << c.source;
    // Exactly one record is needed before g_names[0] may be read, and it also shows that the probe
    // was not called twice.
    ASSERT_EQ(g_names.size(), 1u) << c.source;
    EXPECT_EQ(g_names[0].first, c.namewhat) << c.source;
    EXPECT_EQ(g_names[0].second, c.name) << c.source;
  }
}

namespace {

struct FunctionInfo {
  std::string what;
  int linedefined, lastlinedefined, nparams, isvararg, nups;
  std::set<int> lines;
  // Kept apart from the set, since an empty set alone would not tell a nil result from a table
  // without lines.
  bool lines_is_nil;
  int status;
};
FunctionInfo g_info;

// describe(f): information about a function value (the '>' form).
int describe(KezThread *T) {
  KezDebugInfo ar;
  // The '>' form takes the function off the stack, so it is given a copy and the argument at index
  // 1 stays.
  kez_pushcopy(T, 1);
  // The order of the option letters does not set the order of the results: 'L' stands before 'f'
  // here, yet the function is pushed first and the lines end up on top.
  g_info.status = kez_getinfo(T, ">SuLf", &ar);
  g_info.what = ar.what;
  g_info.linedefined = ar.linedefined;
  g_info.lastlinedefined = ar.lastlinedefined;
  g_info.nparams = ar.nparams;
  g_info.isvararg = ar.isvararg;
  g_info.nups = ar.nups;
  // pushed: the function ('f'), then the active lines ('L')
  EXPECT_EQ(kez_type(T, -2), KEZ_TYPE_FUNCTION);
  g_info.lines.clear();
  g_info.lines_is_nil = kez_isnil(T, -1);
  // A native function has no line table and gives nil, which kez_next could not walk.
  if (kez_istable(T, -1)) {
    kez_pushnil(T);
    while (kez_next(T, -2)) {
      int ok = 0;
      // The active lines are the keys of the table; the values carry nothing the test needs.
      g_info.lines.insert(static_cast<int>(kez_tointeger(T, -2, &ok)));
      // Removes the value but leaves the key, from which the next kez_next goes on.
      kez_pop(T, 1);
    }
  }
  return 0;
}

}  // namespace

TEST_F(DebugInfoTest, FunctionValuesAreDescribed) {
  set_global_function("describe", describe);
  ASSERT_EQ(run("local up = 1\n"
                "describe(function(a, b, ...)\n"
                "  local c = up\n"
                "\n"
                "end)\n"),
            "");
  EXPECT_EQ(g_info.status, 1);
  EXPECT_EQ(g_info.what, "Kez");
  EXPECT_EQ(g_info.linedefined, 2);
  EXPECT_EQ(g_info.lastlinedefined, 5);
  EXPECT_EQ(g_info.nparams, 2);
  EXPECT_EQ(g_info.isvararg, 1);
  EXPECT_EQ(g_info.nups, 1);
  EXPECT_EQ(g_info.lines, (std::set<int>{3, 5})) << "the final return sits on the line of end";

  ASSERT_EQ(run("describe(describe)"), "");
  EXPECT_EQ(g_info.what, "C");
  EXPECT_EQ(g_info.nparams, 0);
  // Native functions take any number of arguments, so they count as vararg with no fixed
  // parameters.
  EXPECT_EQ(g_info.isvararg, 1);
  EXPECT_EQ(g_info.linedefined, -1);
  EXPECT_TRUE(g_info.lines_is_nil);
}

namespace {

int g_bad_status;
std::string g_bad_what;

int bad_options(KezThread *T) {
  KezDebugInfo ar;
  // Cleared first, so that a non-null value afterwards proves that 'S' was handled although '!'
  // made the call fail.
  ar.what = nullptr;
  kez_getstack(T, 1, &ar);
  g_bad_status = kez_getinfo(T, "S!", &ar);
  g_bad_what = ar.what != nullptr ? ar.what : "(unset)";
  return 0;
}

}  // namespace

TEST_F(DebugInfoTest, UnknownOptionFailsButFillsTheRest) {
  set_global_function("probe", bad_options);
  ASSERT_EQ(run("probe()"), "");
  EXPECT_EQ(g_bad_status, 0);
  EXPECT_EQ(g_bad_what, "main");
}

namespace {

std::vector<std::string> g_locals;

// Lists locals 1.. and -1.. of level 1 as "name=value".
int list_locals(KezThread *T) {
  g_locals.clear();
  KezDebugInfo ar;
  if (!kez_getstack(T, 1, &ar)) return 0;
  // Positive numbers walk the named locals and then the temporaries, negative ones the extra
  // arguments of a vararg function. Each walk ends at the first null name, when no value has been
  // pushed and so none is popped.
  for (int step : {1, -1}) {
    for (int n = step;; n += step) {
      const char *name = kez_getlocal(T, &ar, n);
      if (name == nullptr) break;
      const char *v = kez_tostring(T, -1, nullptr);
      // Values with no string form, such as functions, are listed as "?".
      g_locals.push_back(std::string(name) + "=" + (v != nullptr ? v : "?"));
      kez_pop(T, 1);
    }
  }
  return 0;
}

std::vector<std::string> g_own_locals;

// Lists the locals of its own (native) frame: its arguments.
int list_own_locals(KezThread *T) {
  g_own_locals.clear();
  KezDebugInfo ar;
  kez_getstack(T, 0, &ar);
  // A native frame has no variable names to report, so each argument appears as "(*temporary)".
  for (int n = 1;; n++) {
    const char *name = kez_getlocal(T, &ar, n);
    if (name == nullptr) break;
    const char *v = kez_tostring(T, -1, nullptr);
    g_own_locals.push_back(std::string(name) + "=" + (v != nullptr ? v : "?"));
    kez_pop(T, 1);
  }
  return 0;
}

}  // namespace

TEST_F(DebugInfoTest, LocalsVarargsAndTemporaries) {
  set_global_function("probe", list_locals);
  ASSERT_EQ(run("local function f(a, ...)\n"
                "  local b = 'B'\n"
                "  probe()\n"
                "end\n"
                "f('A', 'x', 'y')\n"),
            "");
  // The slot of the called probe is the next frame's, not a temporary.
  EXPECT_EQ(g_locals,
            (std::vector<std::string>{"a=A", "b=B", "(*vararg)=x", "(*vararg)=y"}));

  set_global_function("own", list_own_locals);
  // Pending call operands below the probe's slot are temporaries.
  ASSERT_EQ(run("local a = 'A'\nown('T', probe())"), "");
  // While probe() runs, the call to own is half built: its function value (shown as "?") and the
  // argument 'T' already lie on the stack above a.
  EXPECT_EQ(g_locals, (std::vector<std::string>{"a=A", "(*temporary)=?", "(*temporary)=T"}));
  ASSERT_EQ(run("own('p', 'q')"), "");
  EXPECT_EQ(g_own_locals, (std::vector<std::string>{"(*temporary)=p", "(*temporary)=q"}));

  // A function value: parameters only.
  ASSERT_EQ(run("local function g(x, y) local z = 1 end\n"
                "debug_target = g\n"),
            "");
  kez_readglobal(T, "debug_target");
  std::string param_names;
  for (int n = 1; n <= 3; n++) {
    // With a null record the function on top of the stack is examined instead of a frame. Only
    // names come back and nothing is pushed, so a single pop after the loop is enough. The third
    // answer is null because z is a local but no parameter.
    const char *name = kez_getlocal(T, nullptr, n);
    param_names += name != nullptr ? name : "-";
  }
  kez_pop(T, 1);
  EXPECT_EQ(param_names, "xy-");
}

namespace {

std::string g_set_result;
int g_top_before, g_top_after;

// Assigns to x in the calling chunk, then tries a local number that does not exist. Both calls
// must take their pushed number off the stack, so the top has to be the same before and after.
int set_locals(KezThread *T) {
  KezDebugInfo ar;
  kez_getstack(T, 1, &ar);
  g_top_before = kez_topindex(T);
  kez_pushnumber(T, 10);
  const char *name = kez_setlocal(T, &ar, 1);
  kez_pushnumber(T, 20);
  const char *none = kez_setlocal(T, &ar, 200);
  g_top_after = kez_topindex(T);
  g_set_result = std::string(name != nullptr ? name : "(null)") + "," +
                 (none != nullptr ? none : "(null)");
  return 0;
}

}  // namespace

TEST_F(DebugInfoTest, SetLocalAssignsAndAlwaysPops) {
  set_global_function("probe", set_locals);
  ASSERT_EQ(run("local x = 1\n"
                "probe()\n"
                "result = x\n"),
            "");
  EXPECT_EQ(g_set_result, "x,(null)");
  EXPECT_EQ(g_top_before, g_top_after);
  kez_readglobal(T, "result");
  int ok = 0;
  // The chunk reads x after the probe returns and gets 10, not 1, so the assignment reached the
  // live variable and not a copy.
  EXPECT_EQ(kez_tonumber(T, -1, &ok), 10);
}
