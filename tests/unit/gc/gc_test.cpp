// The collector driven through the host API and its own entries: what
// survives, what is freed, weak tables, finalizers, pacing, emergency
// collections and the generational mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/state.h"
#include "support/test_alloc.h"

namespace {

struct GcTest : ::testing::Test {
  TestAllocator alloc;
  KezThread *T = nullptr;

  void SetUp() override {
    T = test_makestate(&alloc);
    ASSERT_NE(T, nullptr);
  }
  void TearDown() override {
    if (T != nullptr) close();
  }
  void close() {
    kez_closestate(T);
    T = nullptr;
    // Shutdown frees every object, fixed strings included.
    EXPECT_EQ(alloc.in_use, 0u);
  }

  GlobalState *g() { return G(T); }
  size_t total() { return gc_total_bytes(g()); }
  void collect() { kez_collectgarbage(T, KEZ_GC_COLLECT, 0); }

  // A table of n string-valued entries, left on the stack.
  void push_filled_table(int n) {
    kez_maketable(T, 0, 0);
    for (int i = 1; i <= n; i++) {
      kez_pushfstring(T, "value number %d", i);
      kez_rawsetindex(T, -2, i);
    }
  }

  bool on_list(GcHeader *list, const void *o) {
    for (; list != nullptr; list = list->next)
      if (list == o) return true;
    return false;
  }
};

// ---- reachability ----

TEST_F(GcTest, StackObjectsSurviveAndGarbageIsFreed) {
  collect();
  size_t base = total();
  push_filled_table(2000);
  const void *t = kez_toaddress(T, -1);
  size_t with_table = total();
  ASSERT_GT(with_table, base + 2000 * 16);
  collect();
  ASSERT_TRUE(on_list(g()->all_objects, t));
  kez_rawgetindex(T, -1, 1234);
  EXPECT_STREQ(kez_tostring(T, -1, nullptr), "value number 1234");
  kez_settopindex(T, 0);
  collect();
  // The table's array alone is 32 KiB and its strings more.
  EXPECT_LT(total(), with_table - 60000);
  EXPECT_FALSE(on_list(g()->all_objects, t));
}

TEST_F(GcTest, ObjectsReachableOnlyThroughOtherKindsSurvive) {
  // A closure upvalue holding a table holding a userdata with a metatable
  // and a user value: the whole chain stays.
  kez_maketable(T, 0, 0);
  *static_cast<int *>(kez_makeuserdata(T, sizeof(int))) = 77;
  kez_maketable(T, 0, 0);
  kez_setmetatable(T, -2);
  kez_maketable(T, 0, 0);
  kez_setuservalue(T, -2);
  kez_rawsetindex(T, -2, 1);
  kez_pushnativeclosure(T, [](KezThread *) { return 0; }, 1);
  collect();
  collect();
  kez_getupvalue(T, -1, 1);
  kez_rawgetindex(T, -1, 1);
  EXPECT_EQ(*static_cast<int *>(kez_touserdata(T, -1)), 77);
  EXPECT_TRUE(kez_getmetatable(T, -1));
  kez_getuservalue(T, -2);
  EXPECT_EQ(kez_type(T, -1), KEZ_TYPE_TABLE);
}

TEST_F(GcTest, IncrementalCycleWalksThePhasesAndFinishes) {
  collect();
  // Stopped, so that making the table cannot start the cycle on its own:
  // only the steps below run it.
  kez_collectgarbage(T, KEZ_GC_STOP, 0);
  ASSERT_EQ(g()->gc_phase, GC_PAUSE);
  push_filled_table(500);
  ASSERT_EQ(g()->gc_phase, GC_PAUSE);
  kez_settopindex(T, 0);
  size_t before = total();
  std::vector<int> seen;
  int steps = 0;
  do {
    kez_collectgarbage(T, KEZ_GC_STEP, 0);
    if (seen.empty() || seen.back() != g()->gc_phase) seen.push_back(g()->gc_phase);
    ASSERT_LT(++steps, 100000);
  } while (g()->gc_phase != GC_PAUSE);
  EXPECT_GT(steps, 2);  // small steps: the cycle is spread out
  EXPECT_EQ(seen.front(), GC_PROPAGATE);
  EXPECT_EQ(seen.back(), GC_PAUSE);
  EXPECT_LT(total(), before - 500 * 16);
}

TEST_F(GcTest, ObjectMadeDuringTheSweepSurvivesThatSweep) {
  collect();
  gc_run_until_state(T, 1 << GC_SWEEP_STRINGS);
  kez_maketable(T, 0, 0);
  const void *t = kez_toaddress(T, -1);
  kez_settopindex(T, 0);  // unreachable from now on
  gc_run_until_state(T, 1 << GC_PAUSE);
  EXPECT_TRUE(on_list(g()->all_objects, t));
  collect();
  EXPECT_FALSE(on_list(g()->all_objects, t));
}

// ---- barriers ----

// Stores into objects the collector already traversed must keep the stored
// object alive (and, in debug builds, the atomic check must stay quiet).
TEST_F(GcTest, BarriersKeepObjectsStoredIntoTraversedObjects) {
  collect();
  kez_maketable(T, 0, 0);                       // 1: table
  kez_makeuserdata(T, 8);                       // 2: userdata
  kez_pushnil(T);
  kez_pushnativeclosure(T, [](KezThread *) { return 0; }, 1);  // 3: closure with an upvalue
  GcHeader *table = val_gc(T->frame->function + 1);
  int guard = 0;
  gc_run_until_state(T, 1 << GC_PROPAGATE);
  while (!gc_is_black(table) && g()->gc_phase == GC_PROPAGATE) {
    kez_collectgarbage(T, KEZ_GC_STEP, 0);
    ASSERT_LT(++guard, 100000);
  }
  ASSERT_EQ(g()->gc_phase, GC_PROPAGATE) << "cycle ended before the table was traversed";
  push_filled_table(3);
  kez_setnamedfield(T, 1, "fresh");  // backward barrier on the table
  push_filled_table(3);
  kez_setmetatable(T, 2);            // forward barrier on the userdata
  push_filled_table(3);
  kez_setupvalue(T, 3, 1);           // forward barrier on the closure
  gc_run_until_state(T, 1 << GC_PAUSE);
  collect();
  kez_getnamedfield(T, 1, "fresh");
  kez_rawgetindex(T, -1, 2);
  EXPECT_STREQ(kez_tostring(T, -1, nullptr), "value number 2");
  ASSERT_TRUE(kez_getmetatable(T, 2));
  kez_rawgetindex(T, -1, 3);
  EXPECT_STREQ(kez_tostring(T, -1, nullptr), "value number 3");
  kez_getupvalue(T, 3, 1);
  kez_rawgetindex(T, -1, 1);
  EXPECT_STREQ(kez_tostring(T, -1, nullptr), "value number 1");
}

// ---- weak tables ----

struct WeakCase {
  const char *mode;
  bool keeps_dead_key_entry;    // entry whose key object is unreachable
  bool keeps_dead_value_entry;  // entry whose value object is unreachable
};

class WeakModes : public GcTest, public ::testing::WithParamInterface<WeakCase> {};

TEST_P(WeakModes, EntriesDieWithTheirWeakPart) {
  const WeakCase &c = GetParam();
  kez_maketable(T, 0, 0);  // 1: the weak table
  kez_maketable(T, 0, 0);
  kez_pushstring(T, c.mode);
  kez_setnamedfield(T, -2, "__mode");
  kez_setmetatable(T, 1);
  kez_maketable(T, 0, 0);  // 2: a key that stays reachable
  kez_maketable(T, 0, 0);  // 3: a value that stays reachable
  Table *weak = val_table(T->frame->function + 1);
  Value *live_key = T->frame->function + 2;
  Value *live_value = T->frame->function + 3;
  // dead key -> live value, live key -> dead value, plus entries that
  // never die: strings, numbers and booleans.
  kez_maketable(T, 0, 0);
  kez_pushcopy(T, 3);
  kez_rawset(T, 1);
  kez_pushcopy(T, 2);
  kez_maketable(T, 0, 0);
  kez_rawset(T, 1);
  kez_pushstring(T, "name");
  kez_pushstring(T, "a string value");
  kez_rawset(T, 1);
  kez_pushnumber(T, 5);
  kez_pushboolean(T, 1);
  kez_rawset(T, 1);
  collect();
  int dead_key_entries = 0;
  for (int i = 0; i < tab_node_count(weak); i++) {
    TableNode *n = tab_node(weak, i);
    if (!val_is_nil(&n->value) && val_is_table(&n->key) && val_gc(&n->key) != val_gc(live_key))
      dead_key_entries++;
  }
  EXPECT_EQ(dead_key_entries, c.keeps_dead_key_entry ? 1 : 0);
  const Value *v = tab_get(weak, live_key);
  EXPECT_EQ(!val_is_nil(v), c.keeps_dead_value_entry);
  (void)live_value;
  kez_pushstring(T, "name");
  kez_rawget(T, 1);
  EXPECT_STREQ(kez_tostring(T, -1, nullptr), "a string value");
  kez_rawgetindex(T, 1, 5);
  EXPECT_TRUE(kez_toboolean(T, -1));
}

INSTANTIATE_TEST_SUITE_P(Modes, WeakModes,
                         ::testing::Values(WeakCase{"k", false, true}, WeakCase{"v", true, false},
                                           WeakCase{"kv", false, false},
                                           WeakCase{"xyz", true, true}));

TEST_F(GcTest, WeakValueArrayPartLosesDeadObjectsWeakKeyArrayKeepsThem) {
  for (const char *mode : {"v", "k"}) {
    kez_settopindex(T, 0);
    kez_maketable(T, 4, 0);
    kez_maketable(T, 0, 0);
    kez_pushstring(T, mode);
    kez_setnamedfield(T, -2, "__mode");
    kez_setmetatable(T, 1);
    kez_maketable(T, 0, 0);
    kez_rawsetindex(T, 1, 1);
    kez_pushstring(T, "kept");
    kez_rawsetindex(T, 1, 2);
    collect();
    kez_rawgetindex(T, 1, 1);
    EXPECT_EQ(kez_type(T, -1), mode[0] == 'v' ? KEZ_TYPE_NIL : KEZ_TYPE_TABLE) << mode;
    kez_rawgetindex(T, 1, 2);
    EXPECT_STREQ(kez_tostring(T, -1, nullptr), "kept") << mode;
  }
}

TEST_F(GcTest, EphemeronValueReferringToItsKeyDoesNotKeepIt) {
  kez_maketable(T, 0, 0);  // 1: ephemeron table
  kez_maketable(T, 0, 0);
  kez_pushstring(T, "k");
  kez_setnamedfield(T, -2, "__mode");
  kez_setmetatable(T, 1);
  kez_maketable(T, 0, 0);  // 2: key kept alive
  // chain: dead1 -> {dead1}, and live -> {ref = dead2}, dead2 -> "x":
  // dead2 is reachable through the live key's value, so its entry stays.
  kez_maketable(T, 0, 0);
  kez_maketable(T, 0, 0);
  kez_pushcopy(T, -2);
  kez_rawsetindex(T, -2, 1);
  kez_rawset(T, 1);
  kez_maketable(T, 0, 0);  // 3: dead2
  kez_pushcopy(T, 2);
  kez_maketable(T, 0, 0);
  kez_pushcopy(T, 3);
  kez_setnamedfield(T, -2, "ref");
  kez_rawset(T, 1);
  kez_pushcopy(T, 3);
  kez_pushstring(T, "x");
  kez_rawset(T, 1);
  kez_settopindex(T, 2);  // dead2 now only reachable through the table
  collect();
  int entries = 0;
  kez_pushnil(T);
  while (kez_next(T, 1)) {
    entries++;
    kez_settopindex(T, -2);
  }
  EXPECT_EQ(entries, 2);  // live -> {ref}, dead2 -> "x"
  kez_pushcopy(T, 2);
  kez_rawget(T, 1);
  kez_getnamedfield(T, -1, "ref");
  kez_rawget(T, 1);
  EXPECT_STREQ(kez_tostring(T, -1, nullptr), "x");
}

TEST_F(GcTest, ClearedEntryKeepsADeadKeyThatTraversalPassesOver) {
  kez_maketable(T, 0, 0);
  kez_maketable(T, 0, 0);
  kez_pushstring(T, "v");
  kez_setnamedfield(T, -2, "__mode");
  kez_setmetatable(T, 1);
  for (int i = 0; i < 8; i++) {
    kez_pushfstring(T, "key%d", i);
    if (i % 2) kez_maketable(T, 0, 0); else kez_pushnumber(T, i);
    kez_rawset(T, 1);
  }
  collect();
  Table *t = val_table(T->frame->function + 1);
  int live = 0;
  for (int i = 0; i < tab_node_count(t); i++) {
    TableNode *n = tab_node(t, i);
    if (!val_is_nil(&n->value)) live++;
  }
  EXPECT_EQ(live, 4);
  int seen = 0;
  kez_pushnil(T);
  while (kez_next(T, 1)) {
    EXPECT_EQ(kez_type(T, -1), KEZ_TYPE_NUMBER);
    seen++;
    kez_settopindex(T, -2);
  }
  EXPECT_EQ(seen, 4);
}

// ---- finalizers ----

struct Log {
  std::vector<int> ids;
  bool resurrect = false;
};

int record_finalizer(KezThread *T) {
  Log *log = static_cast<Log *>(kez_touserdata(T, KEZ_UPVALUE_INDEX(1)));
  log->ids.push_back(*static_cast<int *>(kez_touserdata(T, 1)));
  if (log->resurrect) {
    kez_pushcopy(T, 1);
    kez_writeglobal(T, "resurrected");
  }
  return 0;
}

struct FinalizerTest : GcTest {
  Log log;
  // Pushes a userdata holding id whose metatable finalizes into log.
  void push_finalizable(int id, bool gc_in_metatable = true) {
    *static_cast<int *>(kez_makeuserdata(T, sizeof(int))) = id;
    kez_maketable(T, 0, 0);
    if (gc_in_metatable) {
      push_finalizer();
      kez_setnamedfield(T, -2, "__gc");
    }
    kez_setmetatable(T, -2);
  }
  void push_finalizer() {
    kez_pushlightuserdata(T, &log);
    kez_pushnativeclosure(T, record_finalizer, 1);
  }
};

TEST_F(FinalizerTest, RunInReverseOrderOfRegistration) {
  for (int id = 1; id <= 3; id++) push_finalizable(id);
  collect();
  EXPECT_TRUE(log.ids.empty());
  kez_settopindex(T, 0);
  collect();
  EXPECT_EQ(log.ids, (std::vector<int>{3, 2, 1}));
  collect();
  EXPECT_EQ(log.ids.size(), 3u);
}

TEST_F(FinalizerTest, GcFieldAddedAfterSetmetatableIsIgnored) {
  push_finalizable(9, false);
  kez_getmetatable(T, -1);
  push_finalizer();
  kez_setnamedfield(T, -2, "__gc");
  kez_settopindex(T, 0);
  collect();
  close();
  EXPECT_TRUE(log.ids.empty());
}

TEST_F(FinalizerTest, ResurrectedObjectIsFinalizedOnlyOnce) {
  log.resurrect = true;
  push_finalizable(4);
  kez_settopindex(T, 0);
  collect();
  ASSERT_EQ(log.ids, std::vector<int>{4});
  kez_readglobal(T, "resurrected");
  ASSERT_EQ(kez_type(T, -1), KEZ_TYPE_USERDATA);
  EXPECT_EQ(*static_cast<int *>(kez_touserdata(T, -1)), 4);
  kez_settopindex(T, 0);
  kez_pushnil(T);
  kez_writeglobal(T, "resurrected");
  size_t before = total();
  collect();
  EXPECT_EQ(log.ids.size(), 1u);
  EXPECT_LT(total(), before);  // freed this time
}

TEST_F(FinalizerTest, PendingFinalizersRunAtClose) {
  push_finalizable(1);
  push_finalizable(2);
  kez_settopindex(T, 1);  // 1 reachable, 2 garbage but not yet collected
  close();
  std::vector<int> ids = log.ids;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{1, 2}));
}

int raising_finalizer(KezThread *T) {
  int kind = static_cast<int>(kez_tonumber(T, KEZ_UPVALUE_INDEX(1), nullptr));
  if (kind == 0) kez_pushstring(T, "boom");
  else kez_maketable(T, 0, 0);
  return kez_error(T);
}

int collect_in_protected_call(KezThread *T) {
  kez_collectgarbage(T, KEZ_GC_COLLECT, 0);
  return 0;
}

TEST_F(FinalizerTest, ErrorsSurfaceAsFinalizerErrors) {
  struct Case { int kind; const char *message; };
  for (Case c : {Case{0, "error in __gc metamethod (boom)"},
                 Case{1, "error in __gc metamethod (no message)"}}) {
    kez_settopindex(T, 0);
    kez_makeuserdata(T, 1);
    kez_maketable(T, 0, 0);
    kez_pushnumber(T, c.kind);
    kez_pushnativeclosure(T, raising_finalizer, 1);
    kez_setnamedfield(T, -2, "__gc");
    kez_setmetatable(T, -2);
    kez_settopindex(T, 0);
    kez_pushnativeclosure(T, collect_in_protected_call, 0);
    ASSERT_EQ(kez_pcall(T, 0, 0, 0, 0, nullptr), KEZ_STATUS_FINALIZER_ERROR);
    EXPECT_STREQ(kez_tostring(T, -1, nullptr), c.message);
    // The collector is usable afterwards and the object is not finalized again.
    kez_settopindex(T, 0);
    EXPECT_EQ(g()->to_be_finalized, nullptr);
    collect();
  }
}

// A finalizer that makes objects and registers a new finalizer: the new
// one runs in a later cycle.
int chaining_finalizer(KezThread *T) {
  Log *log = static_cast<Log *>(kez_touserdata(T, KEZ_UPVALUE_INDEX(1)));
  int id = *static_cast<int *>(kez_touserdata(T, 1));
  log->ids.push_back(id);
  if (id < 3) {
    for (int i = 0; i < 50; i++) {
      kez_maketable(T, 4, 4);
      kez_pop(T, 1);
    }
    *static_cast<int *>(kez_makeuserdata(T, sizeof(int))) = id + 1;
    kez_maketable(T, 0, 0);
    kez_pushlightuserdata(T, log);
    kez_pushnativeclosure(T, chaining_finalizer, 1);
    kez_setnamedfield(T, -2, "__gc");
    kez_setmetatable(T, -2);
  }
  return 0;
}

TEST_F(FinalizerTest, FinalizerMayCreateObjectsWithFinalizers) {
  *static_cast<int *>(kez_makeuserdata(T, sizeof(int))) = 1;
  kez_maketable(T, 0, 0);
  kez_pushlightuserdata(T, &log);
  kez_pushnativeclosure(T, chaining_finalizer, 1);
  kez_setnamedfield(T, -2, "__gc");
  kez_setmetatable(T, -2);
  kez_settopindex(T, 0);
  collect();
  EXPECT_EQ(log.ids, std::vector<int>{1});
  collect();
  collect();
  EXPECT_EQ(log.ids, (std::vector<int>{1, 2, 3}));
}

// ---- pacing, stopping, emergencies ----

TEST_F(GcTest, PauseSetsTheNextCycleAtTwiceTheLiveMemory) {
  push_filled_table(20000);
  collect();
  size_t live = total();
  ptrdiff_t threshold = static_cast<ptrdiff_t>(live / 100) * 200;
  EXPECT_EQ(g()->gc_debt, static_cast<ptrdiff_t>(live) - threshold);
  EXPECT_EQ(kez_collectgarbage(T, KEZ_GC_SETPAUSE, 150), 200);
  collect();
  live = total();
  EXPECT_EQ(g()->gc_debt, static_cast<ptrdiff_t>(live) - static_cast<ptrdiff_t>(live / 100) * 150);
}

TEST_F(GcTest, StoppedCollectorDoesNoWorkButFullCollectionRuns) {
  collect();
  kez_collectgarbage(T, KEZ_GC_STOP, 0);
  push_filled_table(3000);
  kez_settopindex(T, 0);
  gc_step(T);
  EXPECT_EQ(g()->gc_debt, -STEP_SIZE);
  EXPECT_EQ(g()->gc_phase, GC_PAUSE);
  size_t before = total();
  collect();
  EXPECT_LT(total(), before - 3000 * 16);
  EXPECT_EQ(g()->gc_running, 0);
}

TEST_F(GcTest, StringTableShrinksAfterACycleButNotInAnEmergency) {
  kez_collectgarbage(T, KEZ_GC_STOP, 0);
  for (int i = 0; i < 2000; i++) {
    kez_pushfstring(T, "s%d", i);
    kez_settopindex(T, 0);
  }
  kez_collectgarbage(T, KEZ_GC_RESTART, 0);
  int grown = g()->string_table.size;
  ASSERT_GE(grown, 2048);
  gc_full(T, true);
  EXPECT_EQ(g()->string_table.size, grown);
  collect();
  EXPECT_LT(g()->string_table.size, grown);
  EXPECT_LT(g()->string_table.count, 2000u);
}

TEST_F(GcTest, FailedAllocationRunsAnEmergencyCollectionWithoutFinalizers) {
  Log log;
  push_filled_table(5000);
  collect();  // the next cycle is far away: no step runs before the failure
  *static_cast<int *>(kez_makeuserdata(T, sizeof(int))) = 5;
  kez_maketable(T, 0, 0);
  kez_pushlightuserdata(T, &log);
  kez_pushnativeclosure(T, record_finalizer, 1);
  kez_setnamedfield(T, -2, "__gc");
  kez_setmetatable(T, -2);
  kez_settopindex(T, 0);
  // Room only if the garbage goes.
  alloc.limit = alloc.in_use + 1000;
  kez_makeuserdata(T, 20000);
  EXPECT_EQ(kez_type(T, -1), KEZ_TYPE_USERDATA);
#if !defined(KEZ_GC_STRESS)  // the stress build collects at every check
  EXPECT_TRUE(log.ids.empty());
#endif
  EXPECT_EQ(g()->gc_kind, GC_KIND_NORMAL);
  alloc.limit = 0;
  collect();
  EXPECT_EQ(log.ids, std::vector<int>{5});
}

// ---- generational mode ----

TEST_F(GcTest, GenerationalMinorCollectionsFreeYoungGarbage) {
  push_filled_table(100);  // old data that must survive
  kez_collectgarbage(T, KEZ_GC_GENERATIONAL, 0);
  EXPECT_EQ(g()->gc_kind, GC_KIND_GENERATIONAL);
  EXPECT_EQ(g()->gc_phase, GC_PROPAGATE);
  kez_collectgarbage(T, KEZ_GC_STEP, 0);  // make the data old
  GcHeader *old_table = val_gc(T->frame->function + 1);
  // Survivors of a minor collection are old: later minor sweeps stop there.
  EXPECT_TRUE(old_table->marked & (1 << MARK_OLD));
  size_t before = total();
  push_filled_table(3000);
  kez_settopindex(T, 1);
  kez_collectgarbage(T, KEZ_GC_STEP, 0);
  EXPECT_EQ(g()->gc_phase, GC_PROPAGATE);
  EXPECT_LT(total(), before + 3000 * 16);
  kez_rawgetindex(T, 1, 100);
  EXPECT_STREQ(kez_tostring(T, -1, nullptr), "value number 100");
  kez_settopindex(T, 1);
  kez_collectgarbage(T, KEZ_GC_INCREMENTAL, 0);
  EXPECT_EQ(g()->gc_kind, GC_KIND_NORMAL);
  EXPECT_EQ(g()->gc_phase, GC_PAUSE);
  EXPECT_FALSE(old_table->marked & (1 << MARK_OLD));
  EXPECT_TRUE(gc_is_white(old_table));
  collect();
  kez_rawgetindex(T, 1, 7);
  EXPECT_STREQ(kez_tostring(T, -1, nullptr), "value number 7");
}

TEST_F(GcTest, GenerationalGrowthPastTheIncrementAsksForAMajorCollection) {
  kez_collectgarbage(T, KEZ_GC_GENERATIONAL, 0);
  size_t estimate = g()->estimate;
  ASSERT_GT(estimate, 0u);
  kez_collectgarbage(T, KEZ_GC_STOP, 0);  // no collection while growing
  kez_maketable(T, 0, 0);  // live growth: minor collections cannot free it
  for (int i = 1; total() <= (estimate / 100) * 200 + 4096; i++) {
    kez_pushfstring(T, "growing %d", i);
    kez_rawsetindex(T, 1, i);
  }
  kez_collectgarbage(T, KEZ_GC_RESTART, 0);
  ASSERT_EQ(g()->estimate, estimate);
  EXPECT_EQ(kez_collectgarbage(T, KEZ_GC_STEP, 0), 0);  // minor, notices the growth
  EXPECT_EQ(g()->estimate, 0u);
  EXPECT_EQ(kez_collectgarbage(T, KEZ_GC_STEP, 0), 1);  // the major collection
  EXPECT_GT(g()->estimate, 0u);
  EXPECT_EQ(g()->gc_kind, GC_KIND_GENERATIONAL);
  EXPECT_EQ(g()->gc_phase, GC_PROPAGATE);
}

TEST_F(GcTest, UnreachableThreadsAreFreed) {
  collect();
  size_t base = total();
  kez_collectgarbage(T, KEZ_GC_STOP, 0);
  for (int i = 0; i < 20; i++) {
    kez_makethread(T);
    kez_settopindex(T, 0);
  }
  kez_collectgarbage(T, KEZ_GC_RESTART, 0);
  EXPECT_GT(total(), base + 20 * sizeof(KezThread));
  collect();
  EXPECT_LE(total(), base + 256);
}

}  // namespace
