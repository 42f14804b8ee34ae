// The standard pool as the core drives it: its inline roads (the
// collector's block paths, the table release) and pool_alloc keep one
// set of books. A randomized run checks every block against a model; a
// regression case empties pages whose last blocks belong to one table.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/pool.h"
#include "gc/gc.h"
#include "kezaux.h"
#include "runtime/state.h"

#if !defined(KEZ_CHECKED_ALLOCATOR)
namespace {

MemPool *pool_of(KezThread *T) { return static_cast<MemPool *>(G(T)->allocator_data); }

int run(KezThread *T, const char *code) {
  int status = kezaux_loadbytes(T, code, std::strlen(code), "=pool", nullptr);
  if (status == KEZ_STATUS_OK) status = kez_pcall(T, 0, 0, 0, 0, nullptr);
  return status;
}

// A block of the model: its size, the byte pattern it must still hold,
// and whether the collector's roads made it (they count it as debt, so
// they must release it too).
struct Live {
  size_t size;
  unsigned seed;
  bool counted;
};

unsigned char pattern(unsigned seed, size_t i) { return static_cast<unsigned char>(seed * 131 + i * 7 + 1); }

void fill(void *block, const Live &b) {
  auto *bytes = static_cast<unsigned char *>(block);
  for (size_t i = 0; i < b.size; i++) bytes[i] = pattern(b.seed, i);
}

bool intact(void *block, const Live &b, size_t n) {
  auto *bytes = static_cast<unsigned char *>(block);
  for (size_t i = 0; i < n; i++)
    if (bytes[i] != pattern(b.seed, i)) return false;
  return true;
}

// The live blocks by address; a new block must not overlap its
// neighbours (the size a block may use is its class's, not its request's).
struct Model {
  std::map<char *, Live> blocks;
  size_t small = 0;

  static size_t extent(size_t size) { return size <= POOL_SMALL_MAX ? pool_class_bytes(pool_class_of(size)) : size; }

  std::string add(void *block, Live b) {
    char *p = static_cast<char *>(block);
    auto next = blocks.lower_bound(p);
    if (next != blocks.end() && next->first < p + extent(b.size)) return "overlaps the block after it";
    if (next != blocks.begin()) {
      auto prev = std::prev(next);
      if (prev->first + extent(prev->second.size) > p) return "overlaps the block before it";
    }
    blocks.emplace(p, b);
    if (b.size <= POOL_SMALL_MAX) small++;
    return "";
  }
  void remove(std::map<char *, Live>::iterator it) {
    if (it->second.size <= POOL_SMALL_MAX) small--;
    blocks.erase(it);
  }
};

}  // namespace

TEST(PoolTest, TableBlocksSharingAPageEmptyItOnce) {
  // A 64-byte table record and its 4-slot array share a size class, so
  // the two can be the last live blocks of one page; the sweep releases
  // them together. The page must go to the empty list once: twice, and it
  // is handed out again while in use, so that later blocks overlap.
  KezThread *T = kezaux_makestate();
  ASSERT_NE(T, nullptr);
  kezaux_openlibs(T);
  ASSERT_EQ(run(T, "local t = {} for i = 1, 2000 do t[i] = {1, 2, 3, 4} end t = nil collectgarbage()"),
            KEZ_STATUS_OK);
  MemPool *pool = pool_of(T);
  size_t live = 0;
  const char *bad = pool_verify(pool, &live);
  EXPECT_EQ(bad, nullptr) << bad;
  std::vector<void *> blocks;
  std::set<void *> distinct;
  for (unsigned i = 0; i < 5000; i++) {
    void *b = pool_alloc_small(pool, 64);
    ASSERT_NE(b, nullptr);
    std::memset(b, static_cast<int>(i & 0xFF), 64);
    blocks.push_back(b);
    distinct.insert(b);
  }
  EXPECT_EQ(distinct.size(), blocks.size()) << "a block was handed out twice";
  for (unsigned i = 0; i < blocks.size(); i++)
    ASSERT_EQ(static_cast<unsigned char *>(blocks[i])[63], i & 0xFF) << "block " << i << " overwritten";
  for (void *b : blocks) pool_free_small(pool, b);
  bad = pool_verify(pool, nullptr);
  EXPECT_EQ(bad, nullptr) << bad;
  // And the script's own view of the same sequence.
  EXPECT_EQ(run(T,
                "local a = {} for i = 1, 5000 do a[i] = {i, i, i, i} end "
                "for i = 1, 5000 do assert(a[i][1] == i and a[i][4] == i, i) end"),
            KEZ_STATUS_OK);
  kez_closestate(T);
}

TEST(PoolTest, RandomizedRunsKeepEveryBlockAndThePoolsBooks) {
  // A million requests of every size class and of large blocks, through
  // every entry the core uses, checked against the model: blocks never
  // overlap and keep their bytes, the pages' books stay right, and the
  // pool goes back to the system with the state.
  const unsigned seeds[] = {1, 2024, 77777};
  for (unsigned seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    KezThread *T = kezaux_makestate();
    ASSERT_NE(T, nullptr);
    MemPool *pool = pool_of(T);
    size_t base = 0;
    ASSERT_EQ(pool_verify(pool, &base), nullptr);
    std::mt19937 random(seed);
    Model model;
    std::vector<char *> order;  // live blocks in no particular order, for picking
    auto pick = [&](size_t &at) {
      // Entries go stale when a block is released; drop them lazily.
      while (!order.empty()) {
        at = random() % order.size();
        if (model.blocks.count(order[at])) return true;
        order[at] = order.back();
        order.pop_back();
      }
      return false;
    };
    auto size_for = [&]() -> size_t {
      unsigned r = random() % 100;
      if (r < 80) return 1 + random() % 128;
      if (r < 97) return 1 + random() % POOL_SMALL_MAX;
      return POOL_SMALL_MAX + 1 + random() % 5000;
    };
    const int operations = 1000000 / 3;
    for (int op = 0; op < operations; op++) {
      // Grow to a working set of thousands of blocks, then hover, so that
      // pages fill, empty and change class all the time.
      unsigned action = random() % 100;
      bool grow = model.blocks.size() < 3000 ? action < 60 : action < 45;
      size_t at = 0;
      if (grow || !pick(at)) {
        size_t size = size_for();
        void *block;
        unsigned entry = random() % 3;
        switch (entry) {
          case 0: block = pool_alloc(pool, nullptr, 0, size); break;
          case 1: block = size <= POOL_SMALL_MAX ? pool_alloc_small(pool, size) : pool_alloc(pool, nullptr, 0, size); break;
          default: block = gc_alloc_block(T, KEZ_TYPE_TABLE, size); break;
        }
        ASSERT_NE(block, nullptr);
        Live b{size, static_cast<unsigned>(op), entry == 2};
        std::string overlap = model.add(block, b);
        ASSERT_EQ(overlap, "") << "a new block of " << size << " bytes " << overlap;
        fill(block, b);
        order.push_back(static_cast<char *>(block));
        continue;
      }
      auto it = model.blocks.find(order[at]);
      char *block = it->first;
      Live b = it->second;
      ASSERT_TRUE(intact(block, b, b.size)) << "a block of " << b.size << " bytes was overwritten";
      if (action % 2 == 0) {
        model.remove(it);
        if (b.counted)
          gc_free_block(T, block, b.size);
        else if (b.size <= POOL_SMALL_MAX && random() % 2)
          pool_free_small(pool, block);
        else
          pool_alloc(pool, block, b.size, 0);
      } else {
        size_t size = size_for();
        model.remove(it);
        void *moved = b.counted ? gc_resize_block(T, block, b.size, size) : pool_alloc(pool, block, b.size, size);
        ASSERT_NE(moved, nullptr);
        ASSERT_TRUE(intact(moved, b, b.size < size ? b.size : size)) << b.size << " -> " << size;
        Live grown{size, static_cast<unsigned>(op), b.counted};
        std::string overlap = model.add(moved, grown);
        ASSERT_EQ(overlap, "") << "a resized block " << overlap;
        fill(moved, grown);
        order.push_back(static_cast<char *>(moved));
      }
      if (op % 20000 == 0) {
        size_t live = 0;
        const char *bad = pool_verify(pool, &live);
        ASSERT_EQ(bad, nullptr) << "after " << op << " requests: " << bad;
        ASSERT_EQ(live, base + model.small);
      }
    }
    for (auto &[block, b] : model.blocks) {
      ASSERT_TRUE(intact(block, b, b.size));
      if (b.counted)
        gc_free_block(T, block, b.size);
      else
        pool_alloc(pool, block, b.size, 0);
    }
    size_t live = 0;
    const char *bad = pool_verify(pool, &live);
    ASSERT_EQ(bad, nullptr) << bad;
    EXPECT_EQ(live, base);
    bool released = false;
    pool_watch(pool, &released);
    kez_closestate(T);
    EXPECT_TRUE(released) << "the state's close did not hand the pool back";
  }
}
#endif

#if defined(KEZ_POOL_POISON)
TEST(PoolDeathTest, PoisonedPoolReportsUseAfterReleaseAndDoubleRelease) {
  // The sanitizer builds run the pool that ships: what it does not hand
  // out is poisoned, so misuse is reported where it happens.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MemPool *pool = pool_new();
  ASSERT_NE(pool, nullptr);
  void *anchor = pool_alloc_small(pool, 16);
  auto *block = static_cast<volatile char *>(pool_alloc_small(pool, 48));
  pool_free_small(pool, const_cast<char *>(block));
  EXPECT_DEATH(block[8] = 1, "use-after-poison");
  EXPECT_DEATH(pool_free_small(pool, const_cast<char *>(block)), "released twice");
  auto *untouched = static_cast<volatile char *>(anchor) + 4 * POOL_GRAIN;
  EXPECT_DEATH(untouched[0] = 1, "use-after-poison");
  pool_free_small(pool, anchor);
}
#endif
