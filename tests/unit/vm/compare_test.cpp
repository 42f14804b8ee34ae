// Order and equality: strings with embedded zeros, the "__lt"/"__le"
// rules and the "__eq" metamethod rule.
#include <gtest/gtest.h>

#include <cstring>

#include "vm/vm.h"
#include "vm_fixture.h"

using CompareTest = VmTest;

namespace {

// Reduces a comparison to -1, 0 or 1, so the tests rely on the sign of vm_string_compare and not
// on its size.
int sign(int x) { return (x > 0) - (x < 0); }

}  // namespace

TEST_F(CompareTest, StringCompareOrdersZeroSeparatedPieces) {
  struct Case {
    const char *a;
    size_t a_length;
    const char *b;
    size_t b_length;
    int expected;
  } cases[] = {
      {"a\0b", 3, "a\0b", 3, 0},  {"a", 1, "a\0b", 3, -1},  {"a\0b", 3, "a", 1, 1},
      {"a\0a", 3, "a\0b", 3, -1}, {"a\0\0", 3, "a\0", 2, 1}, {"", 0, "\0", 1, -1},
      {"b", 1, "a\0z", 3, 1},     {"abc", 3, "abd", 3, -1}, {"\0\0", 2, "\0\0", 2, 0},
  };
  // Each pair is compared both ways, and swapping the operands must flip the sign. A comparison
  // that stopped at the first zero byte would call "a" and "a\0b" equal instead of -1.
  for (const Case &c : cases) {
    kez_pushbytes(T, c.a, c.a_length);
    kez_pushbytes(T, c.b, c.b_length);
    const String *a = val_string(slot_of(T, -2));
    const String *b = val_string(slot_of(T, -1));
    EXPECT_EQ(sign(vm_string_compare(a, b)), c.expected)
        << "case " << (&c - cases) << " forward";
    EXPECT_EQ(sign(vm_string_compare(b, a)), -c.expected) << "case " << (&c - cases) << " back";
    kez_settopindex(T, 0);
  }
}

namespace {

int lt_calls, le_calls;
double lt_first_argument;

double field_v(KezThread *T, int index) {
  kez_getnamedfield(T, index, "v");
  int ok = 0;
  double v = kez_tonumber(T, -1, &ok);
  kez_pop(T, 1);
  return v;
}

// Keeps the first operand's v so that the test can tell whether the operands came swapped.
int lt_metamethod(KezThread *T) {
  lt_calls++;
  lt_first_argument = field_v(T, 1);
  kez_pushboolean(T, field_v(T, 1) < field_v(T, 2));
  return 1;
}

int le_metamethod(KezThread *T) {
  le_calls++;
  kez_pushboolean(T, field_v(T, 1) <= field_v(T, 2));
  return 1;
}

bool g_with_le;
double g_a, g_b;
bool g_result;

// Pushes a table {v = v} with the shared metatable at index 1.
void push_object(KezThread *T, double v) {
  kez_maketable(T, 0, 0);
  kez_pushnumber(T, v);
  kez_setnamedfield(T, -2, "v");
  kez_pushcopy(T, 1);
  kez_setmetatable(T, -2);
}

// Builds the metatable at index 1, where push_object expects it, so both objects share the same
// metamethods. The outcome goes to g_result, which is why nothing is returned.
int compare_le(KezThread *T) {
  kez_maketable(T, 0, 0);
  kez_pushnativefunction(T, lt_metamethod);
  kez_setnamedfield(T, 1, "__lt");
  if (g_with_le) {
    kez_pushnativefunction(T, le_metamethod);
    kez_setnamedfield(T, 1, "__le");
  }
  push_object(T, g_a);
  push_object(T, g_b);
  g_result = vm_less_equal(T, slot_of(T, -2), slot_of(T, -1));
  return 0;
}

}  // namespace

// Without "__le", a <= b is worked out as not (b < a). For 3 <= 2 "__lt" gets 2 and 3 and answers
// true, so the result is false; for 2 <= 2 it answers false, so the result is true.
TEST_F(CompareTest, LessEqualFallsBackToSwappedLessThan) {
  struct Case {
    bool with_le;
    double a, b;
    bool expected;
  } cases[] = {
      {false, 1, 2, true}, {false, 2, 2, true}, {false, 3, 2, false},
      {true, 1, 2, true},  {true, 2, 2, true},  {true, 3, 2, false},
  };
  for (const Case &c : cases) {
    g_with_le = c.with_le;
    g_a = c.a;
    g_b = c.b;
    lt_calls = le_calls = 0;
    std::string error;
    ASSERT_EQ(run(compare_le, &error), KEZ_STATUS_OK) << error;
    EXPECT_EQ(g_result, c.expected) << c.a << " <= " << c.b << (c.with_le ? " with __le" : "");
    if (c.with_le) {
      EXPECT_EQ(le_calls, 1);
      EXPECT_EQ(lt_calls, 0);
    } else {
      EXPECT_EQ(lt_calls, 1);
      EXPECT_EQ(lt_first_argument, c.b) << "__lt gets the operands swapped";
    }
    // Removes the nil that pads the one result run asks for.
    kez_settopindex(T, 0);
  }
}

namespace {

int g_order_case;

int order_error(KezThread *T) {
  switch (g_order_case) {
    case 0:
      kez_maketable(T, 0, 0);
      kez_maketable(T, 0, 0);
      break;
    case 1:
      // The string looks like a number but must not be converted: ordering a number against a
      // string raises an error.
      kez_pushnumber(T, 1);
      kez_pushstring(T, "2");
      break;
    case 2:
      // Light and full userdata are different kinds of value but share one type name, so the
      // message speaks of two userdata values.
      kez_pushlightuserdata(T, nullptr);
      kez_makeuserdata(T, 4);
      break;
    default:
      kez_pushboolean(T, 1);
      kez_pushnil(T);
      break;
  }
  // One case goes through vm_less_equal, so that both order operations are shown to raise the
  // error.
  if (g_order_case == 3)
    vm_less_equal(T, slot_of(T, -2), slot_of(T, -1));
  else
    vm_less_than(T, slot_of(T, -2), slot_of(T, -1));
  return 0;
}

}  // namespace

TEST_F(CompareTest, OrderErrorsNameTheTypes) {
  const char *expected[] = {
      "attempt to compare two table values",
      "attempt to compare number with string",
      "attempt to compare two userdata values",
      "attempt to compare boolean with nil",
  };
  for (int i = 0; i < 4; i++) {
    g_order_case = i;
    std::string error;
    EXPECT_EQ(run(order_error, &error), KEZ_STATUS_RUNTIME_ERROR);
    EXPECT_EQ(error, expected[i]);
  }
}

namespace {

int eq_calls;

int eq_true(KezThread *T) {
  eq_calls++;
  kez_pushboolean(T, 1);
  return 1;
}

// Does the same as eq_true, so only the function's identity can make the two metatables disagree.
int eq_other(KezThread *T) {
  eq_calls++;
  kez_pushboolean(T, 1);
  return 1;
}

int g_eq_case;
bool g_eq_result, g_raw_result;

int equality(KezThread *T) {
  // Two tables, each with its own metatable.
  for (int j = 0; j < 2; j++) {
    kez_maketable(T, 0, 0);
    kez_maketable(T, 0, 0);
    KezNativeFunction f = (g_eq_case == 1 && j == 1) ? eq_other : eq_true;
    // In case 2 the second table still gets a metatable, but one without "__eq".
    if (g_eq_case != 2 || j == 0) {
      kez_pushnativefunction(T, f);
      kez_setnamedfield(T, -2, "__eq");
    }
    kez_setmetatable(T, -2);
  }
  g_eq_result = vm_equal(T, slot_of(T, -2), slot_of(T, -1));
  // A null thread asks for raw equality, which compares the two distinct tables by identity and
  // runs no metamethod. The call count therefore stays at 1 in case 0 although vm_equal runs
  // twice.
  g_raw_result = vm_equal(nullptr, slot_of(T, -2), slot_of(T, -1));
  return 0;
}

}  // namespace

TEST_F(CompareTest, EqualityUsesTheMetamethodOnlyWhenBothAgree) {
  struct Case {
    bool expected;
    int calls;
  } cases[] = {
      {true, 1},   // the same function in two metatables
      {false, 0},  // two different functions: unequal without a call
      {false, 0},  // only one side has "__eq"
  };
  for (int i = 0; i < 3; i++) {
    g_eq_case = i;
    eq_calls = 0;
    std::string error;
    ASSERT_EQ(run(equality, &error), KEZ_STATUS_OK) << error;
    EXPECT_EQ(g_eq_result, cases[i].expected) << "case " << i;
    EXPECT_EQ(eq_calls, cases[i].calls) << "case " << i;
    EXPECT_FALSE(g_raw_result) << "raw equality never calls";
  }
}

TEST_F(CompareTest, RawEqualityByVariant) {
  kez_pushnumber(T, 0.0 / 0.0);
  // Both arguments are the same slot, so a shortcut that treats equal addresses as equal values
  // would fail here.
  EXPECT_FALSE(vm_equal(nullptr, slot_of(T, -1), slot_of(T, -1))) << "NaN is unequal to itself";
  std::string long_text(100, 'x');
  kez_pushbytes(T, long_text.data(), long_text.size());
  kez_pushbytes(T, long_text.data(), long_text.size());
  EXPECT_TRUE(vm_equal(nullptr, slot_of(T, -1), slot_of(T, -2))) << "long strings by content";
  kez_pushnumber(T, 1);
  kez_pushstring(T, "1");
  // Passing T allows metamethods, yet the number 1 and the string "1" must still differ.
  EXPECT_FALSE(vm_equal(T, slot_of(T, -1), slot_of(T, -2))) << "no coercion";
  kez_pushboolean(T, 0);
  kez_pushnil(T);
  // False and nil both count as false in a condition but are different values.
  EXPECT_FALSE(vm_equal(T, slot_of(T, -1), slot_of(T, -2)));
  kez_pushnil(T);
  // The second nil makes the top two slots a pair of nils, which must be equal.
  EXPECT_TRUE(vm_equal(T, slot_of(T, -1), slot_of(T, -2)));
}
