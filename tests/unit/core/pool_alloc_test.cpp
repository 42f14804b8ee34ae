// The standard allocator: blocks of every size keep their bytes through
// resizes within and across size classes and to and from large blocks,
// released blocks are reused, and the pool releases itself with its last
// block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/pool.h"
#include "kezaux.h"

namespace {

struct Block {
  unsigned char *p;
  size_t size;
  unsigned char seed;
};

void fill(const Block &b) {
  for (size_t i = 0; i < b.size; i++) b.p[i] = static_cast<unsigned char>(b.seed + i * 7);
}

bool intact(const Block &b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (b.p[i] != static_cast<unsigned char>(b.seed + i * 7)) return false;
  return true;
}

void *alloc(MemPool *p, void *block, size_t old_size, size_t new_size) {
  return pool_alloc(p, block, old_size, new_size);
}

}  // namespace

TEST(PoolAllocTest, BlocksKeepTheirBytesThroughResizesAndAreAligned) {
  MemPool *pool = pool_new();
  ASSERT_NE(pool, nullptr);
  bool released = false;
  pool_watch(pool, &released);
  // One block held throughout, so that the pool lives until the end.
  void *anchor = alloc(pool, nullptr, 0, 8);
  ASSERT_NE(anchor, nullptr);

  // Sizes on both sides of every boundary that matters: the shared
  // smallest class, class edges, the small limit and large blocks.
  const size_t sizes[] = {1, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 511, 512, 513, 4096, 300000};
  for (size_t from : sizes) {
    for (size_t to : sizes) {
      Block b{static_cast<unsigned char *>(alloc(pool, nullptr, 5, from)), from,
              static_cast<unsigned char>(from + to)};
      ASSERT_NE(b.p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b.p) % 16, 0u) << from;
      fill(b);
      b.p = static_cast<unsigned char *>(alloc(pool, b.p, from, to));
      ASSERT_NE(b.p, nullptr);
      EXPECT_TRUE(intact(b, from < to ? from : to)) << from << " -> " << to;
      alloc(pool, b.p, to, 0);
    }
  }
  EXPECT_FALSE(released) << "the anchor still lives";
  EXPECT_EQ(alloc(pool, anchor, 8, 0), nullptr);
  EXPECT_TRUE(released) << "the last release hands the regions back";
}

TEST(PoolAllocTest, ManyLiveBlocksStayDistinctAndReleasedOnesAreReused) {
  MemPool *pool = pool_new();
  ASSERT_NE(pool, nullptr);
  bool released = false;
  pool_watch(pool, &released);
  std::mt19937 random(12345);
  std::vector<Block> live;
  // Enough small blocks to need many regions, interleaved with releases
  // and resizes, each block with its own byte pattern.
  for (int round = 0; round < 40000; round++) {
    unsigned action = random() % 10;
    if (action < 6 || live.empty()) {
      size_t size = 1 + random() % 700;
      Block b{static_cast<unsigned char *>(alloc(pool, nullptr, 0, size)), size,
              static_cast<unsigned char>(round)};
      ASSERT_NE(b.p, nullptr);
      fill(b);
      live.push_back(b);
    } else {
      size_t at = random() % live.size();
      Block &b = live[at];
      ASSERT_TRUE(intact(b, b.size)) << "block " << at << " of " << b.size << " bytes was overwritten";
      if (action < 8) {
        alloc(pool, b.p, b.size, 0);
        live[at] = live.back();
        live.pop_back();
      } else {
        size_t size = 1 + random() % 700;
        b.p = static_cast<unsigned char *>(alloc(pool, b.p, b.size, size));
        ASSERT_NE(b.p, nullptr);
        ASSERT_TRUE(intact(b, b.size < size ? b.size : size));
        b.size = size;
        fill(b);
      }
    }
  }
  for (const Block &b : live) ASSERT_TRUE(intact(b, b.size));

  // A released small block is the next one handed out for its class.
  Block probe{static_cast<unsigned char *>(alloc(pool, nullptr, 0, 40)), 40, 1};
  alloc(pool, probe.p, 40, 0);
  void *again = alloc(pool, nullptr, 0, 48);
#if !defined(KEZ_CHECKED_ALLOCATOR)
  EXPECT_EQ(again, probe.p) << "40 and 48 bytes share a class";
#endif
  live.push_back({static_cast<unsigned char *>(again), 48, 0});

  for (const Block &b : live) alloc(pool, b.p, b.size, 0);
  EXPECT_TRUE(released);
}

TEST(PoolAllocTest, ReleasingANullBlockOrAllocatingNothingChangesNothing) {
  MemPool *pool = pool_new();
  ASSERT_NE(pool, nullptr);
  bool released = false;
  pool_watch(pool, &released);
  void *b = alloc(pool, nullptr, 0, 24);
  EXPECT_EQ(alloc(pool, nullptr, 0, 0), nullptr);
  EXPECT_EQ(alloc(pool, nullptr, 24, 0), nullptr);
  EXPECT_FALSE(released) << "no block counted for either";
  alloc(pool, b, 24, 0);
  EXPECT_TRUE(released);
}

TEST(PoolAllocTest, StandardStatesRunAndCloseOnThePool) {
  // kezaux_makestate's states allocate everything through the pool; a
  // leak or a wrong release size shows in the sanitizer builds.
  KezThread *T = kezaux_makestate();
  ASSERT_NE(T, nullptr);
  kezaux_openlibs(T);
  const char *code =
      "local t = {} for i = 1, 2000 do t[i] = {tostring(i), i} end "
      "local s = 0 for i = 1, #t do s = s + t[i][2] end "
      "t = nil collectgarbage() return s";
  ASSERT_EQ(kezaux_loadbytes(T, code, std::strlen(code), "=pool", nullptr), KEZ_STATUS_OK);
  ASSERT_EQ(kez_pcall(T, 0, 1, 0, 0, nullptr), KEZ_STATUS_OK);
  EXPECT_EQ(kez_tonumber(T, -1, nullptr), 2000.0 * 2001 / 2);
  kez_closestate(T);
}

#if !defined(KEZ_CHECKED_ALLOCATOR)
TEST(PoolAllocTest, MemoryReleasedByOneSizeServesAnother) {
  // Small blocks live on pages of one size each; a page whose blocks are
  // all released must become usable for any size, or a script that moves
  // from small to larger objects would keep growing.
  MemPool *pool = pool_new();
  ASSERT_NE(pool, nullptr);
  bool released = false;
  pool_watch(pool, &released);
  void *anchor = alloc(pool, nullptr, 0, 8);
  std::vector<unsigned char *> small;
  for (int i = 0; i < 20000; i++) small.push_back(static_cast<unsigned char *>(alloc(pool, nullptr, 0, 64)));
  uintptr_t low = ~uintptr_t(0), high = 0;
  for (unsigned char *p : small) {
    low = std::min(low, reinterpret_cast<uintptr_t>(p));
    high = std::max(high, reinterpret_cast<uintptr_t>(p));
  }
  for (unsigned char *p : small) alloc(pool, p, 64, 0);
  int reused = 0;
  std::vector<Block> large;
  for (int i = 0; i < 4000; i++) {
    Block b{static_cast<unsigned char *>(alloc(pool, nullptr, 0, 320)), 320, static_cast<unsigned char>(i)};
    ASSERT_NE(b.p, nullptr);
    fill(b);
    uintptr_t a = reinterpret_cast<uintptr_t>(b.p);
    if (a >= low && a <= high) reused++;
    large.push_back(b);
  }
  EXPECT_GT(reused, 3000) << "blocks of the emptied pages were not handed out again";
  for (const Block &b : large) {
    ASSERT_TRUE(intact(b, b.size));
    alloc(pool, b.p, b.size, 0);
  }
  EXPECT_FALSE(released);
  alloc(pool, anchor, 8, 0);
  EXPECT_TRUE(released);
}
#endif
