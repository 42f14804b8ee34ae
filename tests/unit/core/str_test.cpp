#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core_fixture.h"
#include "gc/gc.h"

TEST(StrHashTest, FollowsTheMixingRule) {
  EXPECT_EQ(str_hash("", 0, 0x1234u), 0x1234u);
  // h = 0 ^ 1; h ^= (1 << 5) + (1 >> 2) + 'a' = 129  ->  128
  EXPECT_EQ(str_hash("a", 1, 0), 128u);
  // Every byte of a short text counts, zero bytes included.
  EXPECT_NE(str_hash("a\0b", 3, 7), str_hash("a\0c", 3, 7));
  EXPECT_NE(str_hash("ab", 2, 7), str_hash("ab\0", 3, 7));
  EXPECT_NE(str_hash("\0a", 2, 7), str_hash("a\0", 2, 7));
  EXPECT_NE(str_hash("x", 1, 1), str_hash("x", 1, 2)) << "the seed matters";
}

TEST(StrHashTest, LongTextsAreSampled) {
  // 64 bytes: step 3, so the bytes at 63, 60, ..., 0 are read.
  std::string a(64, 'k');
  std::string b = a, c = a;
  b[62] = 'z';  // not sampled
  c[60] = 'z';  // sampled
  EXPECT_EQ(str_hash(a.data(), a.size(), 9), str_hash(b.data(), b.size(), 9));
  EXPECT_NE(str_hash(a.data(), a.size(), 9), str_hash(c.data(), c.size(), 9));
  // 31 bytes: every one is read.
  std::string d(31, 'k'), e = d;
  e[1] = 'z';
  EXPECT_NE(str_hash(d.data(), d.size(), 9), str_hash(e.data(), e.size(), 9));
}

TEST(StrHashTest, EveryShortLengthFollowsTheRule) {
  // The rule written plainly, against the hash for each length up to the
  // longest short string and a little past it.
  std::string text;
  for (int i = 0; i < 48; i++) text.push_back(static_cast<char>(37 * i + 11));
  for (size_t length = 0; length <= 48; length++) {
    uint32_t h = 0xBEEFu ^ static_cast<uint32_t>(length);
    size_t step = (length >> 5) + 1;
    for (size_t i = length; i >= step; i -= step)
      h ^= (h << 5) + (h >> 2) + static_cast<unsigned char>(text[i - 1]);
    EXPECT_EQ(str_hash(text.data(), length, 0xBEEFu), h) << length << " bytes";
  }
}

using StrTest = CoreTest;

TEST_F(StrTest, InterningComparesEveryByte) {
  // For each short length, strings that differ in one byte anywhere are
  // distinct, and the same bytes again give the same string, intact.
  for (size_t length = 1; length <= MAX_SHORT_STRING_LENGTH; length++) {
    std::string base(length, 'q');
    for (size_t i = 0; i < length; i++) base[i] = static_cast<char>('a' + (i * 7) % 26);
    String *s = push_string(base);
    for (size_t at = 0; at < length; at++) {
      std::string other = base;
      other[at] = '#';
      String *o = push_string(other);
      ASSERT_NE(o, s) << length << " bytes, differing at " << at;
      ASSERT_EQ(std::string(str_bytes(o), o->length), other);
      ASSERT_EQ(push_string(other), o);
      T->top -= 2;
    }
    ASSERT_EQ(push_string(base), s);
    ASSERT_EQ(std::string(str_bytes(s), s->length), base);
    T->top -= 2;
  }
}

TEST_F(StrTest, EqualHashesWithOtherBytesMakeTwoStrings) {
  // Pairs with one hash and one length but other bytes, found by search,
  // for lengths that meet each way of comparing.
  uint32_t seed = G(T)->hash_seed;
  for (size_t length : {3u, 6u, 12u, 24u, 40u}) {
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    uint64_t state = 88172645463325252ull;
    while (a.empty()) {
      std::string t(length, ' ');
      for (char &c : t) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>('a' + state % 26);
      }
      auto found = seen.emplace(str_hash(t.data(), length, seed), t);
      if (!found.second && found.first->second != t) {
        a = found.first->second;
        b = t;
      }
    }
    String *sa = push_string(a);
    String *sb = push_string(b);
    ASSERT_EQ(sa->hash, sb->hash);
    EXPECT_NE(sa, sb) << a << " and " << b;
    EXPECT_EQ(std::string(str_bytes(sb), length), b);
    EXPECT_EQ(push_string(a), sa);
    EXPECT_EQ(push_string(b), sb);
    T->top -= 4;
  }
}

TEST_F(StrTest, EqualHashesSharingTheirFirstWordMakeTwoStrings) {
  // Seven bytes, the first four the same, the hash the same: a comparison
  // that looked at the first word alone would merge them.
  uint32_t seed = G(T)->hash_seed;
  std::unordered_map<uint32_t, std::string> seen;
  std::string a, b;
  for (uint32_t n = 0; n < (1u << 24) && a.empty(); n++) {
    std::string t = "keyZ";
    t.push_back(static_cast<char>(n & 0xFF));
    t.push_back(static_cast<char>((n >> 8) & 0xFF));
    t.push_back(static_cast<char>(n >> 16));
    auto found = seen.emplace(str_hash(t.data(), t.size(), seed), t);
    if (!found.second) {
      a = found.first->second;
      b = t;
    }
  }
  ASSERT_FALSE(a.empty());
  String *sa = push_string(a);
  String *sb = push_string(b);
  EXPECT_NE(sa, sb);
  EXPECT_EQ(std::string(str_bytes(sa), sa->length), a);
  EXPECT_EQ(std::string(str_bytes(sb), sb->length), b);
  EXPECT_EQ(push_string(b), sb);
  T->top -= 3;
}

TEST_F(StrTest, ShortStringsAreInternedUpTo40Bytes) {
  std::string s40(40, 'x'), s41(41, 'x');
  String *a = push_string(s40);
  String *b = push_string(s40);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->tag, VARIANT_SHORT_STRING);
  EXPECT_EQ(a->length, 40u);
  EXPECT_EQ(a->hash, str_hash(s40.data(), 40, G(T)->hash_seed));

  String *c = push_string(s41);
  String *d = push_string(s41);
  EXPECT_NE(c, d);
  EXPECT_EQ(c->tag, VARIANT_LONG_STRING);
  EXPECT_EQ(c->reserved, 0) << "long strings are hashed only when used as keys";
  EXPECT_EQ(c->hash, G(T)->hash_seed);
  EXPECT_TRUE(str_equal(c, d));
  EXPECT_TRUE(str_equal_long(c, d));
  EXPECT_FALSE(str_equal(a, c));
  EXPECT_EQ(str_bytes(c)[41], '\0');
}

TEST_F(StrTest, ZeroBytesAreContent) {
  String *a = push_string(std::string("a\0b", 3));
  String *b = push_string(std::string("a\0c", 3));
  String *a2 = push_string(std::string("a\0b", 3));
  String *prefix = push_string("a");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, a2);
  EXPECT_NE(a, prefix);
  EXPECT_EQ(a->length, 3u);
  EXPECT_EQ(str_bytes(a)[3], '\0');
  std::string big(60, 'm');
  big[10] = '\0';
  String *l1 = push_string(big);
  big[59] = 'n';
  String *l2 = push_string(big);
  EXPECT_FALSE(str_equal(l1, l2));
}

TEST_F(StrTest, EmptyStringHashIsSeed) {
  String *e = str_new_cstring(T, "");
  EXPECT_EQ(e->length, 0u);
  EXPECT_EQ(e->tag, VARIANT_SHORT_STRING);
  EXPECT_EQ(e->hash, G(T)->hash_seed);
  EXPECT_EQ(e, str_new(T, "", 0));
}

TEST_F(StrTest, DeadStringIsRevived) {
  String *s = push_string("revive me");
  GcHeader *o = gco(s);
  ASSERT_FALSE(gc_is_dead(G(T), o));
  gc_change_white(o);  // as if the mark phase had not reached it
  ASSERT_TRUE(gc_is_dead(G(T), o));
  uint32_t count = G(T)->string_table.count;
  String *again = str_new_cstring(T, "revive me");
  EXPECT_EQ(again, s);
  EXPECT_FALSE(gc_is_dead(G(T), o));
  EXPECT_EQ(G(T)->string_table.count, count);
}

TEST_F(StrTest, FindingAnInternedStringNeverMakesOne) {
  uint32_t count = G(T)->string_table.count;
  EXPECT_EQ(str_find_interned(T, "not made yet", 12), nullptr);
  EXPECT_EQ(G(T)->string_table.count, count);
  String *s = push_string("made now");
  EXPECT_EQ(str_find_interned(T, "made now", 8), s);
  EXPECT_EQ(str_find_interned(T, "made no", 7), nullptr) << "a prefix is another string";
  // Dead but not yet swept: found and brought back, as interning does.
  gc_change_white(gco(s));
  EXPECT_EQ(str_find_interned(T, "made now", 8), s);
  EXPECT_FALSE(gc_is_dead(G(T), gco(s)));
  // Long strings are never interned, so none is found.
  std::string long_text(MAX_SHORT_STRING_LENGTH + 1, 'q');
  push_string(long_text);
  EXPECT_EQ(str_find_interned(T, long_text.data(), long_text.size()), nullptr);
}

TEST_F(StrTest, TableDoublesWhenCountReachesSize) {
  StringTable *tb = &G(T)->string_table;
  std::vector<String *> made;
  int serial = 0;
  // Fill the table up to count == size; every new string is anchored.
  while (tb->count < static_cast<uint32_t>(tb->size)) made.push_back(push_string("fill" + std::to_string(serial++)));
  int size = tb->size;
  uint32_t count = tb->count;
  String *s = push_string("the one that doubles");
  EXPECT_EQ(tb->size, 2 * size);
  EXPECT_EQ(tb->count, count + 1);
  // The new string is at the head of its bucket in the doubled table.
  EXPECT_EQ(tb->buckets[s->hash & (tb->size - 1)], gco(s));
  for (int i = 0; i < serial; i++) EXPECT_EQ(str_new_cstring(T, ("fill" + std::to_string(i)).c_str()), made[i]);
}

TEST_F(StrTest, ResizeKeepsEveryString) {
  StringTable *tb = &G(T)->string_table;
  std::vector<String *> made;
  for (int i = 0; i < 100; i++) made.push_back(push_string("k" + std::to_string(i)));
  int size = tb->size;
  str_resize_table(T, size * 4);
  EXPECT_EQ(tb->size, size * 4);
  for (int i = 0; i < 100; i++) EXPECT_EQ(str_new_cstring(T, ("k" + std::to_string(i)).c_str()), made[i]);
  str_resize_table(T, size);
  EXPECT_EQ(tb->size, size);
  for (int i = 0; i < 100; i++) EXPECT_EQ(str_new_cstring(T, ("k" + std::to_string(i)).c_str()), made[i]);
}

TEST_F(StrTest, UserdataRecord) {
  Table *uv = push_table();
  Userdata *u = str_new_userdata(T, 24, uv);
  Value v;
  set_userdata(&v, u);
  push(v);
  EXPECT_EQ(u->tag, KEZ_TYPE_USERDATA);
  EXPECT_EQ(v.tag, TAG_USERDATA);
  EXPECT_EQ(u->length, 24u);
  EXPECT_EQ(u->metatable, nullptr);
  EXPECT_EQ(u->user_value, uv);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(udata_block(u)) % 16, 0u);
  std::memset(udata_block(u), 0xAB, 24);
  Userdata *empty = str_new_userdata(T, 0, nullptr);
  EXPECT_EQ(empty->length, 0u);
  EXPECT_EQ(empty->user_value, nullptr);
}

TEST_F(StrTest, HugeSizesAreRefused) {
  ProtectedResult r = run_protected(T, [](KezThread *L) { str_new_userdata(L, ~static_cast<size_t>(0) - 8, nullptr); });
  EXPECT_EQ(r.status, KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(r.message, "memory allocation error: block too big");
}

TEST_F(StrTest, CollectionShrinksTheTableButEmergencyDoesNot) {
  StringTable *tb = &G(T)->string_table;
  // Unanchored strings: garbage for the next collection.
  for (int i = 0; i < 3000; i++) str_new_cstring(T, ("garbage" + std::to_string(i)).c_str());
  int grown = tb->size;
  ASSERT_GE(grown, 4096);
  gc_full(T, true);
  EXPECT_EQ(tb->size, grown) << "an emergency collection keeps the bucket count";
  EXPECT_LT(tb->count, static_cast<uint32_t>(grown / 2));
  gc_full(T, false);
  EXPECT_EQ(tb->size, grown / 2) << "one halving per cycle";
  // The survivors are all still found.
  String *kept = push_string("kept after shrinking");
  gc_full(T, false);
  EXPECT_EQ(str_new_cstring(T, "kept after shrinking"), kept);
}
