#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core_fixture.h"

using TabTest = CoreTest;

static bool in_array_part(const Table *t, const Value *slot) {
  return slot >= t->array && slot < t->array + t->array_size;
}

TEST_F(TabTest, FreshTable) {
  Table *t = push_table();
  EXPECT_EQ(t->absent_metamethods, 0xFF);
  EXPECT_EQ(t->array_size, 0);
  EXPECT_TRUE(tab_has_dummy_nodes(t));
  EXPECT_EQ(tab_get_int(t, 1), &NIL_SENTINEL);
  EXPECT_EQ(tab_get(t, &NIL_SENTINEL), &NIL_SENTINEL);
  EXPECT_EQ(tab_get_short_string(t, str_new_cstring(T, "x")), &NIL_SENTINEL);
  EXPECT_EQ(tab_length(t), 0);
  EXPECT_EQ(tab_size(t), sizeof(Table));
}

TEST_F(TabTest, MinusZeroAndZeroAreOneKey) {
  Table *t = push_table();
  store(t, number(-0.0), number(7));
  EXPECT_EQ(val_number(tab_get_int(t, 0)), 7);
  Value zero = number(0.0);
  EXPECT_EQ(val_number(tab_get(t, &zero)), 7);
  store(t, zero, number(8));
  Value minus = number(-0.0);
  EXPECT_EQ(val_number(tab_get(t, &minus)), 8);
  // Exactly one entry.
  Value k[2];
  set_nil(&k[0]);
  int n = 0;
  while (tab_next(T, t, k)) n++;
  EXPECT_EQ(n, 1);
}

TEST_F(TabTest, NonIntegerKeysGoToTheHashPart) {
  Table *t = push_table();
  tab_resize(T, t, 64, 0);
  for (int i = 1; i <= 64; i++) store(t, number(i), number(i));
  const double keys[] = {2147483648.0, 0.5, -1.0, 1e300, 1000.0};
  for (double k : keys) store(t, number(k), number(k * 2));
  EXPECT_EQ(t->array_size, 64) << "no key above lets the array grow past half use";
  for (double k : keys) {
    Value key = number(k);
    const Value *slot = tab_get(t, &key);
    ASSERT_FALSE(val_is_nil(slot)) << k;
    EXPECT_EQ(val_number(slot), k * 2);
    EXPECT_FALSE(in_array_part(t, slot)) << k;
  }
  for (int i = 1; i <= 64; i++) EXPECT_TRUE(in_array_part(t, tab_get_int(t, i)));
}

TEST_F(TabTest, SequentialKeysStayInTheArray) {
  Table *t = push_table();
  const int expected_sizes[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (int i = 1; i <= 9; i++) {
    Value v = number(i * 10);
    tab_set_int(T, t, i, &v);
    EXPECT_EQ(t->array_size, expected_sizes[i - 1]) << "after key " << i;
    EXPECT_TRUE(tab_has_dummy_nodes(t)) << "after key " << i;
  }
  for (int i = 10; i <= 1000; i++) {
    Value v = number(i * 10);
    tab_set_int(T, t, i, &v);
  }
  EXPECT_EQ(t->array_size, 1024);
  EXPECT_TRUE(tab_has_dummy_nodes(t));
  EXPECT_EQ(tab_length(t), 1000);
  for (int i = 1; i <= 1000; i++) EXPECT_EQ(val_number(tab_get_int(t, i)), i * 10);
}

TEST_F(TabTest, CensusLeavesASparseKeyInTheHash) {
  Table *t = push_table();
  for (int k : {1, 2, 4}) store(t, number(k), number(k));
  EXPECT_EQ(t->array_size, 4);
  EXPECT_TRUE(tab_has_dummy_nodes(t));
  store(t, number(8), number(8));
  // 3 of the keys 1..4 are used (more than 2), only 4 of 1..8 (not more than 4).
  EXPECT_EQ(t->array_size, 4);
  EXPECT_EQ(tab_node_count(t), 1);
  EXPECT_FALSE(tab_has_dummy_nodes(t));
  const Value *slot = tab_get_int(t, 8);
  EXPECT_EQ(val_number(slot), 8);
  EXPECT_FALSE(in_array_part(t, slot));
}

TEST_F(TabTest, AppendsPastTheArrayCountItsHoles) {
  // A key just past a full array doubles it at once; with a hole in the
  // array the census decides, and here it keeps the array as it is.
  Table *t = push_table();
  for (int k : {1, 2, 4}) store(t, number(k), number(k));
  ASSERT_EQ(t->array_size, 4);
  store(t, number(5), number(5));
  EXPECT_EQ(t->array_size, 4);
  EXPECT_FALSE(in_array_part(t, tab_get_int(t, 5)));
  store(t, number(3), number(3));
  EXPECT_EQ(val_number(tab_get_int(t, 3)), 3);
  // A full array of a size not a power of two grows to the next one.
  stack_ensure(T, 1);
  set_nil(T->top++);
  Table *s = tab_new_sized(T, T->top - 1, 3, 0);
  for (int k = 1; k <= 4; k++) store(s, number(k), number(-k));
  EXPECT_EQ(s->array_size, 4);
  EXPECT_TRUE(tab_has_dummy_nodes(s));
  for (int k = 1; k <= 4; k++) EXPECT_EQ(val_number(tab_get_int(s, k)), -k);
}

TEST_F(TabTest, AppendsBesideOneFieldGrowOnlyTheArray) {
  // An object's count beside its items ({n = 0}, then appends): the array
  // doubles as for a plain list and the one node is kept as it is.
  Table *t = push_table();
  Value n = string_value(push_string("n"));
  store(t, n, number(0));
  const TableNode *node = t->nodes;
  const int expected_sizes[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (int i = 1; i <= 9; i++) {
    store(t, number(i), number(i * 10));
    store(t, n, number(i));
    EXPECT_EQ(t->array_size, expected_sizes[i - 1]) << "after key " << i;
    EXPECT_EQ(t->nodes, node) << "after key " << i;
  }
  EXPECT_EQ(tab_length(t), 9);
  // Traversal: the items in order, then the field.
  Value k[2];
  set_nil(&k[0]);
  for (int i = 1; i <= 9; i++) {
    ASSERT_TRUE(tab_next(T, t, k));
    EXPECT_EQ(val_number(&k[0]), i);
    EXPECT_EQ(val_number(&k[1]), i * 10);
  }
  ASSERT_TRUE(tab_next(T, t, k));
  EXPECT_TRUE(obj_raw_equal(&k[0], &n));
  EXPECT_EQ(val_number(&k[1]), 9);
  EXPECT_FALSE(tab_next(T, t, k));
}

TEST_F(TabTest, AppendsBesideOtherHashPartsTakeTheCensus) {
  // A hash part that the census would change goes through the full rehash:
  // an integer key there that the grown array covers moves into it, a
  // field set to nil is dropped, and several fields are rebuilt.
  struct Case {
    const char *what;
    double key;       // stored first, beside the appends
    bool clear;       // then set to nil
    int appends;
    int array_size;   // after the appends
    bool no_nodes;    // the hash part is then the dummy
  } cases[] = {
      {"an integer key inside the grown array", 7, false, 6, 8, true},
      {"a key that is no integer", 1.5, false, 5, 8, false},
      {"a field set to nil", -1, true, 5, 8, true},
  };
  for (const Case &c : cases) {
    Table *t = push_table();
    Value key = c.key < 0 ? string_value(push_string("n")) : number(c.key);
    store(t, key, number(99));
    if (c.clear) {
      Value nil;
      set_nil(&nil);
      store(t, key, nil);
    }
    for (int i = 1; i <= c.appends; i++) store(t, number(i), number(i));
    EXPECT_EQ(t->array_size, c.array_size) << c.what;
    EXPECT_EQ(tab_has_dummy_nodes(t), c.no_nodes) << c.what;
    for (int i = 1; i <= c.appends; i++) EXPECT_EQ(val_number(tab_get_int(t, i)), i) << c.what;
    const Value *slot = tab_get(t, &key);
    if (c.clear) {
      EXPECT_TRUE(val_is_nil(slot)) << c.what;
    } else {
      ASSERT_FALSE(val_is_nil(slot)) << c.what;
      EXPECT_EQ(val_number(slot), 99) << c.what;
    }
    if (c.key == 7) {
      EXPECT_TRUE(in_array_part(t, slot)) << c.what;
    }
  }
  // Two fields: rebuilt, and still found.
  Table *t = push_table();
  Value a = string_value(push_string("a")), b = string_value(push_string("b"));
  store(t, a, number(1));
  store(t, b, number(2));
  for (int i = 1; i <= 5; i++) store(t, number(i), number(i));
  EXPECT_EQ(t->array_size, 8);
  EXPECT_EQ(tab_node_count(t), 2);
  EXPECT_EQ(val_number(tab_get(t, &a)), 1);
  EXPECT_EQ(val_number(tab_get(t, &b)), 2);
}

TEST_F(TabTest, CensusMovesIntegerKeysIntoTheArray) {
  // Keys arriving in reverse start in the hash part; once more than half
  // of a power-of-two range is used the rehash moves them to the array.
  Table *t = push_table();
  for (int k = 16; k >= 1; k--) store(t, number(k), number(-k));
  for (int k = 1; k <= 16; k++) EXPECT_EQ(val_number(tab_get_int(t, k)), -k);
  store(t, number(100), number(1));  // forces at least one more rehash if full
  Value s = string_value(push_string("s"));
  store(t, s, number(2));
  for (int k = 1; k <= 16; k++) EXPECT_EQ(val_number(tab_get_int(t, k)), -k);
  EXPECT_GE(t->array_size, 8);
  EXPECT_EQ(tab_length(t), 16);
}

TEST_F(TabTest, ShrinkingTheArrayMovesItsTail) {
  Table *t = push_table();
  for (int k = 1; k <= 8; k++) store(t, number(k), number(k));
  ASSERT_EQ(t->array_size, 8);
  tab_resize(T, t, 2, 8);
  EXPECT_EQ(t->array_size, 2);
  for (int k = 1; k <= 8; k++) {
    const Value *slot = tab_get_int(t, k);
    ASSERT_EQ(val_number(slot), k);
    EXPECT_EQ(in_array_part(t, slot), k <= 2);
  }
}

TEST_F(TabTest, Borders) {
  struct Case {
    int array_count, hash_count;
    std::vector<int> keys;
    std::set<int> borders;  // acceptable answers
  } cases[] = {
      {4, 0, {1, 3}, {1}},                        // probes 2 (nil) then 1
      {4, 0, {1, 2, 3, 4}, {4}},                  // full array, no hash part
      {4, 4, {1, 2, 3, 4, 5, 6}, {6}},            // continues into the hash part
      {0, 4, {1, 2, 3}, {3}},                     // only a hash part
      {8, 0, {2, 3, 4}, {0, 4}},                  // 1 absent: 0 is a border too
      {0, 0, {}, {0}},
      {2, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {9}},   // j doubles 3, 6, 12; search back
  };
  for (const Case &c : cases) {
    Table *t = push_table();
    tab_resize(T, t, c.array_count, c.hash_count);
    for (int k : c.keys) {
      Value v = number(k);
      tab_set_int(T, t, k, &v);
    }
    int n = tab_length(t);
    EXPECT_TRUE(c.borders.count(n)) << "array " << c.array_count << ": got " << n;
    EXPECT_TRUE(n == 0 || !val_is_nil(tab_get_int(t, n)));
    EXPECT_TRUE(val_is_nil(tab_get_int(t, n + 1)));
    T->top--;
  }
}

TEST_F(TabTest, BadKeysRaise) {
  Table *t = push_table();
  struct {
    Value key;
    const char *message;
  } cases[] = {{NIL_SENTINEL, "table index is nil"}, {number(NAN), "table index is NaN"}};
  for (auto &c : cases) {
    ProtectedResult r = run_protected(T, [&](KezThread *L) { tab_set(L, t, &c.key); });
    EXPECT_EQ(r.status, KEZ_STATUS_RUNTIME_ERROR);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(tab_get(t, &c.key), &NIL_SENTINEL) << "lookups of bad keys find nothing";
  }
  EXPECT_TRUE(tab_has_dummy_nodes(t));
}

TEST_F(TabTest, TableOverflowLeavesTableUnchanged) {
  Table *t = push_table();
  store(t, number(1), number(1));
  int array_size = t->array_size;
  ProtectedResult r = run_protected(T, [&](KezThread *L) { tab_resize(L, t, 100, (1 << 30) + 1); });
  EXPECT_EQ(r.status, KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(r.message, "table overflow");
  EXPECT_EQ(t->array_size, array_size);
  EXPECT_EQ(val_number(tab_get_int(t, 1)), 1);
}

TEST_F(TabTest, LongStringKeysHashOnFirstUse) {
  Table *t = push_table();
  std::string text(45, 'L');
  String *a = push_string(text);
  String *b = push_string(text);
  ASSERT_NE(a, b);
  store(t, string_value(a), number(1));
  EXPECT_EQ(a->reserved, 1);
  EXPECT_EQ(a->hash, str_hash(text.data(), text.size(), G(T)->hash_seed));
  Value kb = string_value(b);
  EXPECT_EQ(val_number(tab_get(t, &kb)), 1) << "found through an equal string object";
  EXPECT_EQ(b->reserved, 1);
}

// Mixed keys with heavy insertion and removal: every key stays findable
// through chain moves, rehashes and resizes, and traversal sees each live
// entry once.
TEST_F(TabTest, RandomisedAgainstAReferenceMap) {
  Table *t = push_table();
  Table *other = push_table();
  std::mt19937 rng(12345);
  std::map<std::string, double> reference;  // key description -> value
  std::vector<Value> keys;
  std::vector<std::string> names;
  for (int i = 0; i < 600; i++) {
    Value k;
    switch (i % 6) {
      case 0: k = number(i / 6 + 1); break;                   // array candidates
      case 1: k = number(i * 1000.25 + 0.5); break;           // fractions
      case 2: k = string_value(push_string("s" + std::to_string(i))); break;
      case 3: k = string_value(push_string(std::string(41, 'a') + std::to_string(i))); break;
      case 4: set_boolean(&k, i % 2); break;
      default: set_lightuserdata(&k, reinterpret_cast<void *>(static_cast<uintptr_t>(i) * 16)); break;
    }
    keys.push_back(k);
    names.push_back(std::to_string(k.tag) + ":" + std::to_string(i % 6 == 4 ? i % 2 : i));
  }
  Value tk;
  set_table(&tk, other);
  keys.push_back(tk);
  names.push_back("table");
  for (int round = 0; round < 4000; round++) {
    size_t i = rng() % keys.size();
    std::string name = names[i];
    if (rng() % 3 == 0) {
      // Removal keeps the key in place with a nil value.
      const Value *slot = tab_get(t, &keys[i]);
      if (slot != &NIL_SENTINEL) *const_cast<Value *>(slot) = NIL_SENTINEL;
      reference.erase(name);
    } else {
      double v = round;
      store(t, keys[i], number(v));
      reference[name] = v;
    }
  }
  for (size_t i = 0; i < keys.size(); i++) {
    auto it = reference.find(names[i]);
    const Value *slot = tab_get(t, &keys[i]);
    if (it == reference.end())
      EXPECT_TRUE(val_is_nil(slot)) << names[i];
    else
      EXPECT_EQ(val_number(slot), it->second) << names[i];
  }
  std::map<double, int> seen;  // value -> times, values are unique rounds
  Value k[2];
  set_nil(&k[0]);
  size_t n = 0;
  while (tab_next(T, t, k)) {
    n++;
    ASSERT_FALSE(val_is_nil(&k[1]));
    seen[val_number(&k[1])]++;
  }
  EXPECT_EQ(n, reference.size());
  for (auto &e : seen) EXPECT_EQ(e.second, 1);
}

TEST_F(TabTest, TraversalOrderAndNilDuringTraversal) {
  Table *t = push_table();
  for (int k = 1; k <= 4; k++) store(t, number(k), number(k));
  Value names[3];
  for (int i = 0; i < 3; i++) {
    names[i] = string_value(push_string("f" + std::to_string(i)));
    store(t, names[i], number(10 + i));
  }
  Value k[2];
  set_nil(&k[0]);
  std::vector<double> order;
  int count = 0;
  while (tab_next(T, t, k)) {
    count++;
    if (val_is_number(&k[0])) order.push_back(val_number(&k[0]));
    // Clearing the current entry must not disturb the traversal.
    *const_cast<Value *>(tab_get(t, &k[0])) = NIL_SENTINEL;
  }
  EXPECT_EQ(count, 7);
  EXPECT_EQ(order, (std::vector<double>{1, 2, 3, 4})) << "array part first, ascending";
  set_nil(&k[0]);
  EXPECT_FALSE(tab_next(T, t, k));
}

TEST_F(TabTest, NextResumesAfterDeadKey) {
  Table *t = push_table();
  std::vector<Value> objects;
  for (int i = 0; i < 6; i++) {
    Value v;
    set_table(&v, push_table());
    objects.push_back(v);
    store(t, v, number(i));
  }
  // Walk to the third entry, then let the collector "remove" it: value nil
  // and the key retagged dead with its address kept.
  Value k[2];
  set_nil(&k[0]);
  for (int i = 0; i < 3; i++) ASSERT_TRUE(tab_next(T, t, k));
  Value current = k[0];
  TableNode *node = reinterpret_cast<TableNode *>(
      reinterpret_cast<char *>(const_cast<Value *>(tab_get(t, &current))) - offsetof(TableNode, value));
  set_nil(&node->value);
  node->key.tag = TAG_DEADKEY;
  int rest = 0;
  while (tab_next(T, t, k)) rest++;
  EXPECT_EQ(rest, 3);
}

TEST_F(TabTest, NextWithForeignKeyRaises) {
  Table *t = push_table();
  store(t, string_value(push_string("present")), number(1));
  Value foreign[2] = {string_value(push_string("absent")), NIL_SENTINEL};
  ProtectedResult r = run_protected(T, [&](KezThread *L) { tab_next(L, t, foreign); });
  EXPECT_EQ(r.status, KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(r.message, "invalid key to 'next'");
  Table *empty = push_table();
  Value one[2] = {number(1), NIL_SENTINEL};
  r = run_protected(T, [&](KezThread *L) { tab_next(L, empty, one); });
  EXPECT_EQ(r.message, "invalid key to 'next'");
}

TEST_F(TabTest, SizeCountsArrayAndNodes) {
  Table *t = push_table();
  tab_resize(T, t, 3, 5);
  EXPECT_EQ(tab_node_count(t), 8);
  EXPECT_EQ(tab_size(t), sizeof(Table) + 3 * sizeof(Value) + 8 * sizeof(TableNode));
  tab_resize_array(T, t, 6);
  EXPECT_EQ(t->array_size, 6);
  EXPECT_EQ(tab_node_count(t), 8);
}

TEST_F(TabTest, SizedTablesAndArrayOnlyGrowth) {
  // The constructor's hints: an all-nil array part, a hash part rounded
  // up to a power of two, stored in the slot given.
  stack_ensure(T, 1);
  set_nil(T->top++);
  Table *t = tab_new_sized(T, T->top - 1, 3, 5);
  ASSERT_EQ(val_table(T->top - 1), t);
  EXPECT_EQ(t->array_size, 3);
  EXPECT_EQ(tab_node_count(t), 8);
  EXPECT_EQ(tab_size(t), sizeof(Table) + 3 * sizeof(Value) + 8 * sizeof(TableNode));
  for (int k = 1; k <= 3; k++) EXPECT_TRUE(val_is_nil(tab_get_int(t, k)));
  EXPECT_EQ(tab_length(t), 0);

  // Without a hash part, growing the array keeps the values and the dummy.
  Table *a = push_table();
  tab_resize(T, a, 1, 0);
  store(a, number(1), number(10));
  tab_resize_array(T, a, 2);
  store(a, number(2), number(20));
  tab_resize_array(T, a, 5);
  EXPECT_TRUE(tab_has_dummy_nodes(a));
  EXPECT_EQ(a->array_size, 5);
  EXPECT_EQ(val_number(tab_get_int(a, 1)), 10);
  EXPECT_EQ(val_number(tab_get_int(a, 2)), 20);
  for (int k = 3; k <= 5; k++) EXPECT_TRUE(val_is_nil(tab_get_int(a, k)));
  EXPECT_EQ(tab_length(a), 2);

  // With a hash part, the array growth takes the integer keys it now covers
  // out of the hash part.
  Table *h = push_table();
  store(h, number(3), number(30));
  Value s = string_value(push_string("s"));
  store(h, s, number(1));
  ASSERT_EQ(h->array_size, 0);
  tab_resize_array(T, h, 4);
  const Value *slot = tab_get_int(h, 3);
  EXPECT_EQ(val_number(slot), 30);
  EXPECT_TRUE(in_array_part(h, slot));
  EXPECT_EQ(val_number(tab_get(h, &s)), 1);
}

TEST_F(TabTest, NodeKeyOfASlotIsTheStoredKeyObject) {
  Table *t = push_table();
  std::string text(60, 'n');
  String *first = push_string(text);
  store(t, string_value(first), number(1));
  Value second = string_value(push_string(text));
  const Value *slot = tab_get(t, &second);
  ASSERT_NE(slot, &NIL_SENTINEL);
  EXPECT_EQ(val_string(tab_node_key(slot)), first) << "the table's own key object";
}

// Number and address keys take their main position modulo (size - 1) | 1;
// the lookup computes it without a division, which must agree with the
// plain remainder for every node count and every 32-bit sum.
TEST_F(TabTest, OddModulusMainPositions) {
  std::mt19937 random(2024);
  for (int lg = 0; lg <= 12; lg++) {
    Table *t = push_table();
    tab_resize(T, t, 0, 1 << lg);
    ASSERT_EQ(tab_node_count(t), 1 << lg);
    uint32_t modulus = ((1u << lg) - 1) | 1;
    std::vector<double> keys = {0.0, -0.0, 1.0, -1.0, 0.5, 1e300, -1e300, 4294967295.0,
                                2147483648.0, -2147483648.0, 123456789.125};
    for (int i = 0; i < 2000; i++) {
      uint64_t bits = (static_cast<uint64_t>(random()) << 32) | random();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (d == d) keys.push_back(d);  // NaN is never a key
    }
    for (double k : keys) {
      double d = k + 1.0;
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(bits) + static_cast<uint32_t>(bits >> 32));
      uint32_t folded = sum >= 0 ? static_cast<uint32_t>(sum) : sum == INT32_MIN ? 0u : 0u - static_cast<uint32_t>(sum);
      Value key = number(k);
      ASSERT_EQ(tab_main_position(t, &key) - t->nodes, static_cast<ptrdiff_t>(folded % modulus))
          << k << " with 2^" << lg << " nodes";
    }
    // An address key: the table itself and light userdata near the top of
    // the 32-bit range.
    Value self;
    set_table(&self, t);
    uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t));
    EXPECT_EQ(tab_main_position(t, &self) - t->nodes, static_cast<ptrdiff_t>(low % modulus));
    for (uint32_t a : {0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u, 12345u}) {
      Value p;
      set_lightuserdata(&p, reinterpret_cast<void *>(static_cast<uintptr_t>(a)));
      EXPECT_EQ(tab_main_position(t, &p) - t->nodes, static_cast<ptrdiff_t>(a % modulus)) << a;
    }
  }
}
