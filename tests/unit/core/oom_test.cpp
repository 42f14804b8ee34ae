// Allocation failure at every point of table growth and string creation:
// each run either completes or ends in KEZ_STATUS_MEMORY_ERROR with the one
// preallocated message, and the state stays usable and leak-free.
#include <gtest/gtest.h>

#include <string>

#include "core_fixture.h"

namespace {

// Grows one table through array and hash rehashes with integer, string
// and long-string keys; every object made is reachable from the table.
void grow_tables(KezThread *T) {
  Table *t = tab_new(T);
  set_table(T->top, t);
  T->top++;
  for (int i = 1; i <= 150; i++) {
    Value v;
    set_number(&v, i);
    tab_set_int(T, t, i, &v);
    std::string name = "key" + std::to_string(i);
    if (i % 3 == 0) name += std::string(45, 'L');  // long strings too
    // The key sits on the stack, as the interpreter's keys do: a resize
    // may collect, and an unanchored new string would be freed.
    Value *k = T->top;
    set_string(k, str_new(T, name.data(), name.size()));
    T->top++;
    *tab_set(T, t, k) = v;
    T->top--;
    Value n;
    set_number(&n, i + 0.5);
    *tab_set(T, t, &n) = v;
  }
}

// Checks what grow_tables built, when it completed.
void check_tables(KezThread *T) {
  Table *t = val_table(T->top - 1);
  for (int i = 1; i <= 150; i++) {
    ASSERT_EQ(val_number(tab_get_int(t, i)), i);
    std::string name = "key" + std::to_string(i);
    if (i % 3 == 0) name += std::string(45, 'L');
    Value k;
    set_string(&k, str_new(T, name.data(), name.size()));
    ASSERT_EQ(val_number(tab_get(t, &k)), i) << name;
  }
}

// Constructor-sized tables: an emergency collection while their parts are
// allocated must find them anchored. Each gets its array grown once, as a
// constructor ending in a call does.
void make_sized_tables(KezThread *T) {
  const int hints[][2] = {{1, 0}, {2, 0}, {0, 3}, {4, 5}, {60, 0}, {3, 17}};
  for (int round = 0; round < 4; round++) {
    for (const auto &h : hints) {
      // The slot is below the top, where the collector sees it.
      set_nil(T->top++);
      Table *t = tab_new_sized(T, T->top - 1, h[0], h[1]);
      Value v;
      set_number(&v, h[0] + 1);
      tab_set_int(T, t, h[0] + 1, &v);
      tab_resize_array(T, t, h[0] + 2);
    }
  }
}

void check_sized_tables(KezThread *T) {
  const int sizes[] = {1, 2, 0, 4, 60, 3};
  Value *first = T->top - 24;
  for (int i = 0; i < 24; i++) {
    Table *t = val_table(first + i);
    int n = sizes[i % 6];
    ASSERT_EQ(t->array_size, n + 2);
    for (int k = 1; k <= n + 2; k++)
      ASSERT_EQ(val_is_nil(tab_get_int(t, k)), k != n + 1) << "table " << i << " key " << k;
    ASSERT_EQ(val_number(tab_get_int(t, n + 1)), n + 1);
  }
}

void make_strings(KezThread *T) {
  for (int i = 0; i < 120; i++) {
    std::string text = "string number " + std::to_string(i) + std::string(i % 50, '*');
    set_string(T->top, str_new(T, text.data(), text.size()));
    T->top++;
  }
}

struct Scenario {
  const char *name;
  void (*body)(KezThread *);
  void (*check)(KezThread *);
};

const Scenario SCENARIOS[] = {
    {"tables", grow_tables, check_tables},
    {"strings", make_strings, nullptr},
    {"sized tables", make_sized_tables, check_sized_tables},
};

// After a failure the state must still work: make and use a table and a
// string, and run a full collection.
void use_state(KezThread *T) {
  ProtectedResult r = run_protected(T, [](KezThread *L) {
    Table *t = tab_new(L);
    set_table(L->top, t);
    L->top++;
    Value k, v;
    set_string(&k, str_new_cstring(L, "after the failure"));
    set_number(&v, 1);
    *tab_set(L, t, &k) = v;
    ASSERT_EQ(val_number(tab_get(t, &k)), 1);
  });
  EXPECT_EQ(r.status, KEZ_STATUS_OK);
}

}  // namespace

// Every allocation in turn fails for good: a memory error each time, then
// (once the work fits before the failing request) a clean completion.
TEST(OutOfMemoryTest, FailEveryAllocationInTurn) {
  for (const Scenario &s : SCENARIOS) {
    bool completed = false;
    for (long n = 0; n < 100000 && !completed; n++) {
      TestAllocator alloc;
      KezThread *T = test_makestate(&alloc);
      ASSERT_NE(T, nullptr);
      ptrdiff_t base = stack_save(T, T->top);
      alloc.fail_at = alloc.allocations + n;
      alloc.fail_all_after = true;
      ProtectedResult r = run_protected(T, [&](KezThread *L) {
        stack_ensure(L, 200);
        s.body(L);
        if (s.check) s.check(L);
      });
      alloc.fail_at = -1;
      alloc.fail_all_after = false;
      if (r.status == KEZ_STATUS_OK) {
        completed = true;
      } else {
        ASSERT_EQ(r.status, KEZ_STATUS_MEMORY_ERROR) << s.name << " failing at " << n;
        ASSERT_TRUE(val_is_string(&r.error));
        EXPECT_EQ(val_string(&r.error), G(T)->memory_error_message);
      }
      EXPECT_EQ(stack_save(T, T->top), base);
      use_state(T);
      kez_closestate(T);
      EXPECT_EQ(alloc.in_use, 0u) << s.name << " leaked when allocation " << n << " failed";
    }
    EXPECT_TRUE(completed) << s.name;
  }
}

// Every allocation in turn fails once: the emergency collection runs in the
// middle of a resize or string creation, the retry succeeds, and the work
// completes with every entry in place.
TEST(OutOfMemoryTest, FailEachAllocationOnceThenRecover) {
  for (const Scenario &s : SCENARIOS) {
    long total = -1;
    for (long n = 0; total < 0 || n <= total; n++) {
      TestAllocator alloc;
      KezThread *T = test_makestate(&alloc);
      ASSERT_NE(T, nullptr);
      long start = alloc.allocations;
      alloc.fail_at = start + n;
      ProtectedResult r = run_protected(T, [&](KezThread *L) {
        stack_ensure(L, 200);
        s.body(L);
        if (s.check) s.check(L);
      });
      EXPECT_EQ(r.status, KEZ_STATUS_OK) << s.name << " failing once at " << n << ": " << r.message;
      if (total < 0) total = alloc.allocations - start;  // requests the work makes
      alloc.fail_at = -1;
      kez_closestate(T);
      EXPECT_EQ(alloc.in_use, 0u) << s.name << " leaked";
      if (n > 2000) break;  // bound the run time; the requests are far fewer
    }
  }
}
