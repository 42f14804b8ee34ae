// Auxiliary layer: the standard state, the panic path, the core check,
// registration and module opening.
#include <string>

#include "api/api_fixture.h"

// Drives the auxiliary layer from the host side, first on states that the tests make themselves
// and then through the shared fixture. The panic tests build their state inside the death
// statement, because it runs in a child process that the panic ends. Small native functions serve
// as callbacks: two run directly under a protected call, others are registered as list entries,
// and one opens a module. The later tests empty the stack between stages, so that absolute indices
// such as 1 refer to the table just made.
TEST(AuxStateTest, StandardStateWorks) {
  KezThread *T = kezaux_makestate();
  ASSERT_NE(T, nullptr);
  const char plain[] = "local t = {} for i = 1, 1000 do t[i] = i .. '' end return #t";
  // The size leaves out the terminating zero of the array, which is not part of the source text.
  ASSERT_EQ(kezaux_loadbytes(T, plain, sizeof plain - 1, "=t", nullptr), KEZ_STATUS_OK);
  ASSERT_EQ(kez_pcall(T, 0, 1, 0, 0, nullptr), KEZ_STATUS_OK);
  EXPECT_EQ(kez_tonumber(T, -1, nullptr), 1000);
  // By now the script's table and its 1000 strings are garbage, so a full collection has real work
  // to do before the state is closed.
  kez_collectgarbage(T, KEZ_GC_COLLECT, 0);
  kez_closestate(T);
}

TEST(AuxStateDeathTest, UnprotectedErrorsReachThePanicFunction) {
  EXPECT_DEATH(
      {
        KezThread *T = kezaux_makestate();
        kez_pushstring(T, "boom");
        kez_error(T);
      },
      "PANIC: unprotected error in call to Kez API \\(boom\\)");
  EXPECT_DEATH(
      {
        KezThread *T = kezaux_makestate();
        kez_maketable(T, 0, 0);
        kez_error(T);
      },
      "PANIC: unprotected error in call to Kez API \\(error object is not a string\\)");
}

using AuxRegisterTest = ApiTest;

namespace {

int check_core_ok(KezThread *T) {
  kezaux_checkcore(T, 502);
  kez_pushboolean(T, 1);
  return 1;
}
// The core reports version 502, so the check raises an error here and the return is not reached.
// With 502 the same check returns normally.
int check_core_old(KezThread *T) {
  kezaux_checkcore(T, 501);
  return 0;
}

// Returns its first upvalue, which makes sense only when it was registered with one. The round
// without upvalues inspects the function and does not call it.
int upvalue_reader(KezThread *T) {
  kez_pushcopy(T, KEZ_UPVALUE_INDEX(1));
  return 1;
}
int first_entry(KezThread *T) {
  kez_pushliteral(T, "first");
  return 1;
}
int second_entry(KezThread *T) {
  kez_pushliteral(T, "second");
  return 1;
}

// Returns a table that records the first argument, so the test can see what the opener was called
// with.
int open_sample(KezThread *T) {
  kez_maketable(T, 0, 1);
  kez_pushcopy(T, 1);  // the module name it was given
  kez_setnamedfield(T, -2, "given");
  return 1;
}

}  // namespace

TEST_F(AuxRegisterTest, CoreCheck) {
  EXPECT_EQ(call_native(check_core_ok), KEZ_STATUS_OK);
  EXPECT_EQ(call_native(check_core_old), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(text(-1), "version mismatch: app. needs 501, Kez core provides 502");
}

TEST_F(AuxRegisterTest, RegisterFunctions) {
  // The pair of nulls ends the list. The name "same" occurs twice on purpose, to fix which entry
  // wins.
  static const KezLibEntry entries[] = {
      {"a", upvalue_reader}, {"b", upvalue_reader}, {"same", first_entry},
      {"same", second_entry}, {nullptr, nullptr}};
  kez_maketable(T, 0, 0);
  kez_pushstring(T, "shared");
  // The count of 1 takes "shared" from the top, and the table is expected right below it. Both
  // readers later return "shared", so one pushed value serves all the entries.
  kezaux_registerfunctions(T, entries, 1);
  ASSERT_EQ(kez_topindex(T), 1) << "the upvalues are popped, the table stays";
  for (const char *name : {"a", "b"}) {
    kez_getnamedfield(T, 1, name);
    EXPECT_FALSE(kez_isnil(T, -1)) << name;
    EXPECT_STREQ(kez_getupvalue(T, -1, 1), "") << name << " is a closure";
    // Reading the upvalue pushed its value, and removing it puts the closure back on top for the
    // call.
    kez_pop(T, 1);
    kez_call(T, 0, 1, 0, nullptr);
    EXPECT_EQ(text(-1), "shared") << name;
    kez_pop(T, 1);
  }
  kez_getnamedfield(T, 1, "same");
  kez_call(T, 0, 1, 0, nullptr);
  EXPECT_EQ(text(-1), "second") << "a later entry replaces an earlier one";
  kez_settopindex(T, 0);

  kez_maketable(T, 0, 0);
  kezaux_registerfunctions(T, entries, 0);
  ASSERT_EQ(kez_topindex(T), 1);
  kez_getnamedfield(T, 1, "a");
  EXPECT_TRUE(kez_isnativefunction(T, -1));
  EXPECT_EQ(kez_getupvalue(T, -1, 1), nullptr) << "no upvalues: light functions";
}

TEST_F(AuxRegisterTest, SubtablesAndModules) {
  kez_maketable(T, 0, 0);
  EXPECT_EQ(kezaux_ensuresubtable(T, 1, "sub"), 0) << "created";
  ASSERT_EQ(kez_topindex(T), 2);
  kez_pushnumber(T, 1);
  kez_setnamedfield(T, 2, "mark");
  kez_settopindex(T, 1);
  // The parent is given by a relative index this time. Finding "mark" afterwards proves that this
  // is the subtable made before and not a new one.
  EXPECT_EQ(kezaux_ensuresubtable(T, -1, "sub"), 1) << "found";
  kez_getnamedfield(T, -1, "mark");
  EXPECT_EQ(number(-1), 1);
  kez_settopindex(T, 0);

  kezaux_requireopen(T, "sample", open_sample, 0);
  ASSERT_EQ(kez_topindex(T), 1);
  kez_getnamedfield(T, 1, "given");
  EXPECT_EQ(text(-1), "sample") << "the opener receives the module name";
  kez_pop(T, 1);
  kez_getnamedfield(T, KEZ_REGISTRY_INDEX, "_LOADED");
  kez_getnamedfield(T, -1, "sample");
  EXPECT_TRUE(kez_rawequal(T, 1, -1));
  kez_readglobal(T, "sample");
  EXPECT_TRUE(kez_isnil(T, -1)) << "no global without the flag";
  kez_settopindex(T, 0);

  kezaux_requireopen(T, "sample2", open_sample, 1);
  kez_readglobal(T, "sample2");
  EXPECT_TRUE(kez_rawequal(T, 1, -1));
  kez_getnamedfield(T, KEZ_REGISTRY_INDEX, "_LOADED");
  // The entry of the first module is still there after the second was opened, so opening a module
  // adds to the table and does not replace it.
  kez_getnamedfield(T, -1, "sample");
  EXPECT_TRUE(kez_istable(T, -1)) << "_LOADED is reused";
}
