// Host API: tables with and without metamethods, globals, the registry,
// metatables, userdata and user values.
#include "api_fixture.h"

using ApiTableTest = ApiTest;

// Raw stores and reads on one table kept at index 1. Each store consumes its operands, so the top
// is back at 1 before the reads begin.
TEST_F(ApiTableTest, RawAccess) {
  kez_maketable(T, 4, 4);  // 1
  kez_pushstring(T, "k");
  kez_pushnumber(T, 5);
  kez_rawset(T, 1);
  kez_pushnumber(T, 10);
  kez_rawsetindex(T, 1, 1);
  kez_pushstring(T, "two");
  kez_rawsetindex(T, 1, 2);
  EXPECT_EQ(kez_topindex(T), 1) << "raw stores pop what they store";

  kez_pushstring(T, "k");
  kez_rawget(T, 1);
  EXPECT_EQ(number(-1), 5);
  kez_rawgetindex(T, 1, 2);
  EXPECT_EQ(text(-1), "two");
  // kez_rawget has replaced the key with its value, so three values are on the stack here and -3
  // is the table at index 1. A key left behind would make -3 name a different slot.
  kez_rawgetindex(T, -3, 3);
  EXPECT_EQ(kez_type(T, -1), KEZ_TYPE_NIL) << "absent keys read as nil";
  EXPECT_EQ(kez_rawlen(T, 1), 2u);
}

TEST_F(ApiTableTest, AccessWithMetamethods) {
  // t has an __index function that answers key .. "!" and a __newindex
  // table that receives the stores.
  ok("sink = {}\n"
     "t = {}\n"
     "local mt = {__index = function(t, k) return k .. '!' end, __newindex = sink}\n"
     "return t, mt",
     2);
  // No base library here: install the metatable through the API.
  kez_setmetatable(T, 1);
  kez_getnamedfield(T, 1, "x");
  EXPECT_EQ(text(-1), "x!");
  kez_pushnumber(T, 3);
  kez_getindexed(T, 1);
  EXPECT_EQ(text(-1), "3!");
  kez_pushnumber(T, 42);
  kez_setnamedfield(T, 1, "y");
  kez_pushstring(T, "z");
  kez_pushboolean(T, 1);
  kez_setindexed(T, 1);
  kez_settopindex(T, 1);

  kez_readglobal(T, "sink");
  kez_getnamedfield(T, -1, "y");
  EXPECT_EQ(number(-1), 42) << "__newindex received the store";
  kez_getnamedfield(T, -2, "z");
  EXPECT_TRUE(kez_toboolean(T, -1));
  kez_pushstring(T, "y");
  // A raw read bypasses __index. An ordinary read of "y" would return "y!" and hide whether the
  // store had reached t.
  kez_rawget(T, 1);
  EXPECT_TRUE(kez_isnil(T, -1)) << "t itself stays empty";
}

TEST_F(ApiTableTest, RawSetClearsTheMetamethodCache) {
  // Reading a missing field caches the absence of __index in mt; a raw
  // store of "__index" afterwards must be seen.
  kez_maketable(T, 0, 0);  // 1: t
  kez_maketable(T, 0, 0);  // 2: mt
  // kez_setmetatable pops its operand, so a copy is passed and mt stays at index 2 for the later
  // raw store.
  kez_pushcopy(T, 2);
  kez_setmetatable(T, 1);
  kez_getnamedfield(T, 1, "a");
  EXPECT_TRUE(kez_isnil(T, -1));
  kez_pop(T, 1);
  kez_pushstring(T, "__index");
  kez_maketable(T, 0, 0);
  kez_pushnumber(T, 7);
  kez_setnamedfield(T, -2, "a");
  // The stack holds t, mt, "__index" and {a = 7}; the last two are popped and stored in mt. If the
  // cached absence outlived this store, the next read of t.a would still give nil instead of 7.
  kez_rawset(T, 2);
  kez_getnamedfield(T, 1, "a");
  EXPECT_EQ(number(-1), 7);
}

TEST_F(ApiTableTest, IndexingANonTableRaises) {
  kez_pushnumber(T, 1);
  kez_writeglobal(T, "n");
  EXPECT_NE(error_of("local x = n.field").find("attempt to index"), std::string::npos);
  // Provokes the same error from native code. The lambda captures nothing, so it converts to the
  // plain function pointer a native function needs, and the raise means its return is not reached.
  auto index_number = [](KezThread *T) {
    kez_pushnumber(T, 1);
    kez_getnamedfield(T, -1, "x");
    return 0;
  };
  EXPECT_EQ(call_native(index_number), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_NE(text(-1).find("attempt to index"), std::string::npos) << text(-1);
}

TEST_F(ApiTableTest, GlobalsAndTheRegistry) {
  kez_pushnumber(T, 12);
  kez_writeglobal(T, "g");
  ok("assert_g = g * 2");
  kez_readglobal(T, "assert_g");
  EXPECT_EQ(number(-1), 24);

  kez_rawgetindex(T, KEZ_REGISTRY_INDEX, KEZ_REGISTRY_MAINTHREAD);
  EXPECT_EQ(kez_tothread(T, -1), T);
  kez_rawgetindex(T, KEZ_REGISTRY_INDEX, KEZ_REGISTRY_GLOBALS);
  kez_pushglobaltable(T);
  EXPECT_TRUE(kez_rawequal(T, -1, -2));
  kez_getnamedfield(T, -1, "g");
  EXPECT_EQ(number(-1), 12) << "the globals table is registry key 2";

  kez_pushstring(T, "stored");
  kez_setnamedfield(T, KEZ_REGISTRY_INDEX, "my.key");
  kez_getnamedfield(T, KEZ_REGISTRY_INDEX, "my.key");
  EXPECT_EQ(text(-1), "stored");
}

TEST_F(ApiTableTest, Traversal) {
  kez_maketable(T, 0, 0);
  kez_pushnil(T);
  EXPECT_EQ(kez_next(T, 1), 0) << "an empty table";
  EXPECT_EQ(kez_topindex(T), 1) << "the key is popped";

  ok("return {10, 20, 30, x = 1, y = 2}", 1);
  double sum = 0;
  int count = 0;
  kez_pushnil(T);
  while (kez_next(T, 2)) {
    sum += number(-1);
    count++;
    // Drop the value but keep the key, since kez_next takes the previous key from the top to find
    // the next entry. When it returns 0 it has popped that key too, so the top is 2 again after
    // the loop.
    kez_pop(T, 1);
  }
  // Three list items and two named fields: 10 + 20 + 30 + 1 + 2 = 63. Neither check depends on the
  // order of the visit.
  EXPECT_EQ(count, 5);
  EXPECT_EQ(sum, 63);
  EXPECT_EQ(kez_topindex(T), 2);

  auto bad_key = [](KezThread *T) {
    kez_maketable(T, 0, 0);
    kez_pushstring(T, "absent");
    kez_next(T, 1);
    return 0;
  };
  EXPECT_EQ(call_native(bad_key), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_NE(text(-1).find("invalid key to 'next'"), std::string::npos) << text(-1);
}

TEST_F(ApiTableTest, MetatablesOfEachKind) {
  kez_maketable(T, 0, 0);  // 1: a table
  kez_makeuserdata(T, 8);  // 2: a userdata
  kez_pushnumber(T, 1);    // 3: a number
  kez_pushnumber(T, 2);    // 4: another number
  for (int i = 1; i <= 4; i++) EXPECT_EQ(kez_getmetatable(T, i), 0) << i;
  EXPECT_EQ(kez_topindex(T), 4) << "nothing pushed when there is none";

  // The number at index 4 gets no metatable of its own, which lets the next loop show the sharing
  // by type: the ids read 1, 2, 3, 3.
  for (int i = 1; i <= 3; i++) {
    kez_maketable(T, 0, 0);
    kez_pushnumber(T, i);
    kez_setnamedfield(T, -2, "id");
    EXPECT_EQ(kez_setmetatable(T, i), 1);
  }
  for (int i = 1; i <= 4; i++) {
    ASSERT_EQ(kez_getmetatable(T, i), 1) << i;
    kez_getnamedfield(T, -1, "id");
    // The number's metatable belongs to the type: index 4 shares it.
    EXPECT_EQ(number(-1), i == 4 ? 3 : i);
    kez_pop(T, 2);
  }
  kez_pushnil(T);
  kez_setmetatable(T, 3);
  EXPECT_EQ(kez_getmetatable(T, 4), 0) << "nil removes the per-type metatable";
  kez_pushnil(T);
  kez_setmetatable(T, 1);
  EXPECT_EQ(kez_getmetatable(T, 1), 0);
}

TEST_F(ApiTableTest, UserdataAndUserValues) {
  auto *block = static_cast<unsigned char *>(kez_makeuserdata(T, 100));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100; i++) block[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(kez_rawlen(T, 1), 100u);
  EXPECT_EQ(kez_type(T, 1), KEZ_TYPE_USERDATA);

  kez_getuservalue(T, 1);
  EXPECT_TRUE(kez_isnil(T, -1)) << "a new userdata has no user value";
  kez_pop(T, 1);
  kez_maketable(T, 0, 0);
  kez_pushstring(T, "kept");
  kez_setnamedfield(T, -2, "note");
  // This pops the table, so the userdata holds the remaining reference to it. The collection below
  // would free the table if user values were not marked.
  kez_setuservalue(T, 1);
  kez_collectgarbage(T, KEZ_GC_COLLECT, 0);  // the user value survives through the userdata
  kez_getuservalue(T, 1);
  ASSERT_TRUE(kez_istable(T, -1));
  kez_getnamedfield(T, -1, "note");
  EXPECT_EQ(text(-1), "kept");
  kez_pop(T, 2);
  kez_pushnil(T);
  kez_setuservalue(T, 1);
  kez_getuservalue(T, 1);
  EXPECT_TRUE(kez_isnil(T, -1));
  EXPECT_EQ(block[99], 99) << "the block is untouched";

  kez_makeuserdata(T, 0);
  EXPECT_EQ(kez_rawlen(T, -1), 0u);
  EXPECT_FALSE(kez_rawequal(T, 1, -1));
}

namespace {
// A native function receives just the thread, so the count lives at file level and the test resets
// it before use.
int finalized = 0;
int count_finalizer(KezThread *) {
  finalized++;
  return 0;
}
}  // namespace

TEST_F(ApiTableTest, SetMetatableRegistersFinalizers) {
  finalized = 0;
  kez_maketable(T, 0, 0);  // 1: a metatable with __gc
  kez_pushnativefunction(T, count_finalizer);
  kez_setnamedfield(T, 1, "__gc");
  for (int i = 0; i < 3; i++) {
    kez_makeuserdata(T, 4);
    kez_pushcopy(T, 1);
    kez_setmetatable(T, -2);
    // The copy of the metatable is already popped; dropping the object itself makes it
    // unreachable, so the full collection below can finalize it.
    kez_pop(T, 1);
  }
  kez_maketable(T, 0, 0);  // a table with the same metatable is finalized too
  kez_pushcopy(T, 1);
  kez_setmetatable(T, -2);
  kez_pop(T, 1);
  kez_collectgarbage(T, KEZ_GC_COLLECT, 0);
  EXPECT_EQ(finalized, 4);

  // "__gc" added after the metatable was set has no effect.
  kez_maketable(T, 0, 0);
  kez_makeuserdata(T, 4);
  kez_pushcopy(T, -2);
  kez_setmetatable(T, -2);
  kez_pop(T, 1);
  kez_pushnativefunction(T, count_finalizer);
  // The stack is the first metatable, the new metatable and the function, so -2 is the new one.
  // Its userdata got that metatable while "__gc" was absent, so the count stays at 3 + 1 = 4.
  kez_setnamedfield(T, -2, "__gc");
  kez_collectgarbage(T, KEZ_GC_COLLECT, 0);
  EXPECT_EQ(finalized, 4);
}
