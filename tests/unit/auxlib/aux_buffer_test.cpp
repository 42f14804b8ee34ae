// Auxiliary layer: KezAuxBuffer growth and stack discipline, and gsub.
#include <string>

#include "api/api_fixture.h"

using AuxBufferTest = ApiTest;

TEST_F(AuxBufferTest, InlineUntilFullThenDoubling) {
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  EXPECT_EQ(b.capacity, 512u);
  EXPECT_EQ(b.data, b.inline_area);
  for (int i = 0; i < 512; i++) kezaux_addchar(&b, static_cast<char>('a' + i % 26));
  EXPECT_EQ(b.data, b.inline_area) << "512 bytes fit inline";
  EXPECT_EQ(kez_topindex(T), 0) << "nothing on the stack yet";
  // The 513th byte does not fit, so the contents move to a userdata of 2 * 512 = 1024 bytes. The
  // checks on s[0] and s[511] below show that the inline bytes were copied.
  kezaux_addchar(&b, '!');
  EXPECT_NE(b.data, b.inline_area);
  EXPECT_EQ(b.capacity, 1024u);
  EXPECT_EQ(kez_topindex(T), 1);
  EXPECT_EQ(kez_type(T, -1), KEZ_TYPE_USERDATA) << "the storage is on top";
  kezaux_finishbuffer(&b);
  ASSERT_EQ(kez_topindex(T), 1) << "the storage is replaced by the result";
  std::string s = text(1);
  ASSERT_EQ(s.size(), 513u);
  EXPECT_EQ(s[0], 'a');
  EXPECT_EQ(s[511], static_cast<char>('a' + 511 % 26));
  EXPECT_EQ(s[512], '!');
}

// When an append does not fit, the new capacity is the larger of twice the old one and the length
// needed. For {1000, 1124} the first append gives 1024; the second needs 2124, more than 2048, so
// the capacity becomes exactly 2124.
TEST_F(AuxBufferTest, GrowthSizes) {
  struct Case {
    size_t first, second;   // two appends
    size_t capacity;        // capacity after both
  } cases[] = {
      {600, 0, 1024},          // 600 bytes: moved to the stack with twice the inline size
      {100, 2000, 2100},       // larger than twice the capacity: exactly what is needed
      {100, 400, 512},         // still inline
      {1000, 20, 1024},        // fits the first growth
      {1000, 100, 2048},       // does not: doubled again
      {1000, 100 + 1024, 2124},
      {1024, 1, 2048},         // doubling of an outgrown buffer
  };
  for (const Case &c : cases) {
    std::string one(c.first, 'x'), two(c.second, 'y');
    KezAuxBuffer b;
    kezaux_startbuffer(T, &b);
    kezaux_addbytes(&b, one.data(), one.size());
    kezaux_addbytes(&b, two.data(), two.size());
    EXPECT_EQ(b.capacity, c.capacity) << c.first << " + " << c.second;
    EXPECT_EQ(b.length, c.first + c.second);
    EXPECT_EQ(kez_topindex(T), c.capacity > 512 ? 1 : 0) << "at most one storage block";
    kezaux_finishbuffer(&b);
    EXPECT_EQ(text(-1), one + two);
    // Drop the result so that the stack check of the next case counts from an empty stack.
    kez_settopindex(T, 0);
  }
}

TEST_F(AuxBufferTest, ReserveCommitAndSized) {
  KezAuxBuffer b;
  // 2000 is more than the doubled inline size of 1024, so the capacity is exactly the request.
  char *p = kezaux_startbuffersized(T, &b, 2000);
  EXPECT_EQ(b.capacity, 2000u);
  EXPECT_EQ(b.length, 0u) << "reserving does not change the length";
  for (int i = 0; i < 2000; i++) p[i] = static_cast<char>('0' + i % 10);
  kezaux_finishbuffersized(&b, 2000);
  std::string s = text(-1);
  ASSERT_EQ(s.size(), 2000u);
  EXPECT_EQ(s.substr(1990), "0123456789");
  kez_settopindex(T, 0);

  kezaux_startbuffer(T, &b);
  kezaux_addstring(&b, "ab");
  // Three bytes are reserved but two are committed: the length grows by 2, and the unwritten third
  // byte is not part of the result.
  char *q = kezaux_reservebuffer(&b, 3);
  EXPECT_EQ(q, b.data + 2);
  q[0] = 'c';
  q[1] = 'd';
  kezaux_commit(&b, 2);
  // The explicit length carries the embedded null byte into the buffer, for 2 + 2 + 3 = 7 bytes in
  // all.
  kezaux_addbytes(&b, "e\0f", 3);
  kezaux_finishbuffer(&b);
  EXPECT_EQ(text(-1), std::string("abcde\0f", 7));
}

TEST_F(AuxBufferTest, AddStackValue) {
  kez_pushstring(T, "keep");  // the user's own value below the buffer
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  kez_pushnumber(T, 12);
  kezaux_addstackvalue(&b);  // inline: the value is consumed
  EXPECT_EQ(kez_topindex(T), 1);
  // 2 + 700 = 702 bytes exceed the inline 512, so this append forces the move. The storage ends up
  // above "keep" and the long string is gone, which leaves the top at 2.
  kez_pushstring(T, std::string(700, 'v').c_str());
  kezaux_addstackvalue(&b);  // moves the buffer to the stack meanwhile
  EXPECT_EQ(kez_topindex(T), 2);
  EXPECT_EQ(kez_type(T, -1), KEZ_TYPE_USERDATA);
  kez_pushstring(T, "-end");
  kezaux_addstackvalue(&b);  // on the stack: consumed from below the storage
  EXPECT_EQ(kez_topindex(T), 2);
  kezaux_finishbuffer(&b);
  ASSERT_EQ(kez_topindex(T), 2);
  EXPECT_EQ(text(1), "keep");
  EXPECT_EQ(text(2), "12" + std::string(700, 'v') + "-end");
}

TEST_F(AuxBufferTest, LongResultsStayOnOneBlock) {
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  // Eight doublings lead from 512 to 131072. Each growth replaces the old block instead of leaving
  // it on the stack, so the top stays at 1.
  for (int i = 0; i < 100000; i++) kezaux_addchar(&b, static_cast<char>('a' + i % 3));
  EXPECT_EQ(kez_topindex(T), 1);
  EXPECT_EQ(b.capacity, 131072u);
  kezaux_finishbuffer(&b);
  std::string s = text(-1);
  ASSERT_EQ(s.size(), 100000u);
  // 99997 % 3 is 1, so the last three characters start with 'b'.
  EXPECT_EQ(s.substr(99997), "bca");
}

TEST_F(AuxBufferTest, BufferTooLarge) {
  auto overflow = [](KezThread *T) {
    KezAuxBuffer b;
    kezaux_startbuffer(T, &b);
    kezaux_addchar(&b, 'x');
    // One byte is already stored, so adding the largest size_t would wrap round to 0. The overflow
    // has to be caught before the sum is used as a size.
    kezaux_reservebuffer(&b, ~static_cast<size_t>(0));
    return 0;
  };
  EXPECT_EQ(call_native(overflow), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(text(-1), "buffer too large");
}

// Patterns are plain text: "." and "?" match themselves. Matches are taken from left to right
// without overlap, so "aaaa" holds two "aa" and becomes "bb".
TEST_F(AuxBufferTest, Gsub) {
  struct Case {
    const char *text, *pattern, *replacement, *expected;
  } cases[] = {
      {"a.b..c.", ".", "/", "a/b//c/"},
      {"?;?.kez", "?", "mod", "mod;mod.kez"},
      {"nothing here", "xyz", "!", "nothing here"},
      {"aaaa", "aa", "b", "bb"},
      {"x--y", "--", "", "xy"},
      {"", "a", "b", ""},
  };
  for (const Case &c : cases) {
    const char *r = kezaux_gsub(T, c.text, c.pattern, c.replacement);
    EXPECT_STREQ(r, c.expected) << c.text;
    EXPECT_EQ(text(-1), c.expected);
    EXPECT_EQ(kez_topindex(T), 1);
    kez_settopindex(T, 0);
  }
}
