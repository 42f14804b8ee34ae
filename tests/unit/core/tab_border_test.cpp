// The length operator remembers its last border to skip the search. With
// holes several borders exist and any of them is a right answer, but it
// must be one: key n present (or n = 0) and key n + 1 absent.
#include <gtest/gtest.h>

#include <random>

#include "core_fixture.h"

using TabBorderTest = CoreTest;

static bool is_border(const Table *t, int n) {
  if (n < 0 || n >= t->array_size) return false;
  return (n == 0 || !val_is_nil(&t->array[n - 1])) && val_is_nil(&t->array[n]);
}

static bool ends_in_nil(const Table *t) {
  return t->array_size > 0 && val_is_nil(&t->array[t->array_size - 1]);
}

TEST_F(TabBorderTest, AppendsAndPopsGiveTheSearchResult) {
  Table *t = push_table();
  tab_resize(T, t, 64, 0);
  Value nil;
  set_nil(&nil);
  // Appending one at a time, then removing from the end: the remembered
  // border moves by one each time.
  for (int n = 1; n <= 60; n++) {
    store(t, number(n), number(n));
    ASSERT_EQ(tab_length(t), n);
  }
  for (int n = 60; n >= 1; n--) {
    store(t, number(n), nil);
    ASSERT_EQ(tab_length(t), n - 1);
  }
}

TEST_F(TabBorderTest, WithHolesTheAnswerIsAlwaysABorder) {
  std::mt19937 rng(12345);
  Value nil;
  set_nil(&nil);
  for (int round = 0; round < 200; round++) {
    Table *t = push_table();
    int size = 1 << (1 + round % 7);
    tab_resize(T, t, size, 0);
    for (int step = 0; step < 300; step++) {
      int k = 1 + static_cast<int>(rng() % static_cast<unsigned>(size));
      if (rng() % 3 == 0)
        store(t, number(k), nil);
      else
        store(t, number(k), number(k));
      int got = tab_length(t);
      // Only arrays ending in nil are searched; the others go on past the
      // array part and are not the hint's business.
      if (ends_in_nil(t)) {
        ASSERT_TRUE(is_border(t, got)) << got << " in round " << round << " step " << step;
      }
      // Asking twice (the hint now set) gives the same answer.
      ASSERT_EQ(tab_length(t), got);
    }
    T->top--;
  }
}

TEST_F(TabBorderTest, AStaleHintAfterTheArrayShrinks) {
  Table *t = push_table();
  for (int n = 1; n <= 100; n++) store(t, number(n), number(n));
  Value nil;
  set_nil(&nil);
  store(t, number(101), nil);
  EXPECT_EQ(tab_length(t), 100);
  for (int n = 100; n > 3; n--) store(t, number(n), nil);
  tab_resize(T, t, 4, 0);  // the hint (100) now lies past the array
  EXPECT_EQ(tab_length(t), 3);
}
