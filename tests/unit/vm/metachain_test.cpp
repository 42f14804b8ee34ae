// Indexing and assignment through chains of "__index" / "__newindex"
// tables, and the per-metatable cache of absent events.
#include <gtest/gtest.h>

#include "core/tab.h"
#include "vm/metamethod.h"
#include "vm/vm.h"
#include "vm_fixture.h"

using MetaChainTest = VmTest;

namespace {

int g_links;   // "__index"/"__newindex" links in the chain
int g_key_at;  // table (1-based) that holds k = 42, or 0
const char *g_event;

// Pushes t1, linked t1 -> t2 -> ... -> t(links+1) through metatables whose
// g_event field is the next table. The last table is also stored as the
// global "last".
void push_chain(KezThread *T) {
  kez_maketable(T, 0, 0);
  kez_pushcopy(T, -1);
  kez_writeglobal(T, "last");
  for (int j = g_links + 1; j >= 1; j--) {
    if (j <= g_links) {  // make t(j) in front of t(j+1)
      kez_maketable(T, 0, 0);
      kez_maketable(T, 0, 0);
      kez_pushcopy(T, -3);
      kez_setnamedfield(T, -2, g_event);
      kez_setmetatable(T, -2);
      kez_remove(T, -2);
    }
    if (j == g_key_at) {
      kez_pushstring(T, "k");
      kez_pushnumber(T, 42);
      kez_rawset(T, -3);
    }
  }
}

int get_k(KezThread *T) {
  push_chain(T);
  kez_pushstring(T, "k");
  vm_gettable(T, slot_of(T, -2), slot_of(T, -1), slot_of(T, -1));
  return 1;
}

int set_k(KezThread *T) {
  push_chain(T);
  kez_pushstring(T, "k");
  kez_pushnumber(T, 7);
  vm_settable(T, slot_of(T, -3), slot_of(T, -2), slot_of(T, -1));
  kez_pop(T, 2);
  return 1;  // t1
}

}  // namespace

TEST_F(MetaChainTest, GetFollowsAtMostOneHundredLinks) {
  struct Case {
    int links, key_at;
    bool loops;
    double expected;  // 0: nil
  } cases[] = {
      {0, 1, false, 42},    {1, 2, false, 42},   {99, 0, false, 0},  {100, 0, true, 0},
      {100, 99, false, 42}, {100, 100, false, 42}, {100, 101, true, 0},
  };
  g_event = "__index";
  for (const Case &c : cases) {
    g_links = c.links;
    g_key_at = c.key_at;
    std::string error;
    int status = run(get_k, &error);
    if (c.loops) {
      EXPECT_EQ(status, KEZ_STATUS_RUNTIME_ERROR) << c.links << " links";
      EXPECT_EQ(error, "loop in gettable");
      continue;
    }
    ASSERT_EQ(status, KEZ_STATUS_OK) << error;
    if (c.expected == 0)
      EXPECT_TRUE(kez_isnil(T, -1)) << c.links << " links";
    else
      EXPECT_EQ(number_of(T, -1), c.expected) << c.links << " links, key at " << c.key_at;
    kez_settopindex(T, 0);
  }
}

TEST_F(MetaChainTest, SetStoresRawlyAtTheEndOfTheChain) {
  g_event = "__newindex";
  g_key_at = 0;
  for (int links : {1, 99}) {
    g_links = links;
    std::string error;
    ASSERT_EQ(run(set_k, &error), KEZ_STATUS_OK) << error;
    kez_pushstring(T, "k");
    kez_rawget(T, -2);
    EXPECT_TRUE(kez_isnil(T, -1)) << "the first table stays empty";
    kez_readglobal(T, "last");
    kez_pushstring(T, "k");
    kez_rawget(T, -2);
    EXPECT_EQ(number_of(T, -1), 7) << links << " links";
    kez_settopindex(T, 0);
  }
  g_links = 100;
  std::string error;
  EXPECT_EQ(run(set_k, &error), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(error, "loop in settable");
}

namespace {

int index_calls;

int index_function(KezThread *T) {
  index_calls++;
  // (table, key) -> key .. "!"
  kez_pushcopy(T, 2);
  kez_pushstring(T, "!");
  kez_concat(T, 2);
  return 1;
}

int get_through_function(KezThread *T) {
  kez_maketable(T, 0, 0);
  kez_maketable(T, 0, 0);
  kez_pushnativefunction(T, index_function);
  kez_setnamedfield(T, -2, "__index");
  kez_setmetatable(T, -2);
  kez_pushstring(T, "present");
  kez_pushnumber(T, 1);
  kez_rawset(T, -3);
  kez_pushstring(T, "present");
  vm_gettable(T, slot_of(T, -2), slot_of(T, -1), slot_of(T, -1));  // no call
  kez_pushstring(T, "absent");
  vm_gettable(T, slot_of(T, -3), slot_of(T, -1), slot_of(T, -1));  // calls
  return 2;
}

int index_non_table(KezThread *T) {
  kez_pushnumber(T, 5);
  kez_pushstring(T, "x");
  vm_gettable(T, slot_of(T, -2), slot_of(T, -1), slot_of(T, -1));
  return 1;
}

}  // namespace

TEST_F(MetaChainTest, FunctionMetamethodRunsOnlyForAbsentKeys) {
  index_calls = 0;
  kez_pushnativefunction(T, get_through_function);
  ASSERT_EQ(kez_pcall(T, 0, 2, 0, 0, nullptr), KEZ_STATUS_OK) << text_of(T, -1);
  EXPECT_EQ(index_calls, 1);
  EXPECT_EQ(number_of(T, -2), 1);
  EXPECT_EQ(text_of(T, -1), "absent!");
}

TEST_F(MetaChainTest, IndexingANumberWithoutMetatableIsATypeError) {
  std::string error;
  EXPECT_EQ(run(index_non_table, &error), KEZ_STATUS_RUNTIME_ERROR);
  // No script frame runs, so the value has no name and no position.
  EXPECT_EQ(error, "attempt to index a number value");
}

namespace {

int cache_probe(KezThread *T) {
  GlobalState *g = G(T);
  kez_maketable(T, 0, 0);  // the metatable
  Table *mt = val_table(slot_of(T, -1));
  EXPECT_EQ(tm_lookup(g, mt, EVENT_INDEX), nullptr);
  EXPECT_NE(mt->absent_metamethods & (1u << EVENT_INDEX), 0u) << "absence is cached";
  // A generic store of the event name makes it visible again.
  kez_pushstring(T, "__index");
  kez_maketable(T, 0, 0);
  vm_settable(T, slot_of(T, -3), slot_of(T, -2), slot_of(T, -1));
  EXPECT_EQ(mt->absent_metamethods, 0u);
  const Value *tm = tm_lookup(g, mt, EVENT_INDEX);
  EXPECT_NE(tm, nullptr);
  if (tm != nullptr) {
    EXPECT_TRUE(val_is_table(tm));
  }
  // tm_of_value sees the per-type metatable of non-table values.
  kez_pushnumber(T, 1);
  EXPECT_TRUE(val_is_nil(tm_of_value(T, slot_of(T, -1), EVENT_ADD)));
  g->basic_metatables[KEZ_TYPE_NUMBER] = mt;
  EXPECT_TRUE(val_is_table(tm_of_value(T, slot_of(T, -1), EVENT_INDEX)));
  EXPECT_EQ(tm_metatable_of(g, slot_of(T, -1)), mt);
  g->basic_metatables[KEZ_TYPE_NUMBER] = nullptr;
  return 0;
}

}  // namespace

TEST_F(MetaChainTest, AbsenceCacheIsClearedByGenericStores) {
  std::string error;
  EXPECT_EQ(run(cache_probe, &error), KEZ_STATUS_OK) << error;
}
