// Arithmetic with string coercion and "__add", concatenation with number
// conversion and "__concat", and length.
#include <gtest/gtest.h>

#include "vm/vm.h"
#include "vm_fixture.h"

using ArithConcatTest = VmTest;

namespace {

int add_calls;
bool add_saw_table_then_one;

// Records whether the operands arrive in source order, table first and 1 second. Its string result
// also shows that vm_arith stores what a metamethod returns without requiring a number.
int add_metamethod(KezThread *T) {
  add_calls++;
  int ok = 0;
  add_saw_table_then_one = kez_istable(T, 1) && kez_tonumber(T, 2, &ok) == 1 && ok;
  kez_pushstring(T, "added");
  return 1;
}

// Selects the branch in arith, because run calls its body without arguments.
int g_arith_case;

// Each branch leaves two values on the stack and has vm_arith write its result over the lower one.
// The shared pop then drops the upper value, so the result is on top for the return.
int arith(KezThread *T) {
  switch (g_arith_case) {
    case 0:
      kez_pushstring(T, "10");
      kez_pushnumber(T, 1);
      vm_arith(T, slot_of(T, -2), slot_of(T, -2), slot_of(T, -1), EVENT_ADD);
      break;
    case 1:
      // Surrounding spaces and the hexadecimal form must both convert: 16 * 1 = 16.
      kez_pushstring(T, " 0x10 ");
      kez_pushnumber(T, 1);
      vm_arith(T, slot_of(T, -2), slot_of(T, -2), slot_of(T, -1), EVENT_MUL);
      break;
    case 2:
      // The remainder takes the sign of the divisor: -5.5 - floor(-5.5 / 2) * 2 = -5.5 + 6 = 0.5,
      // where C's fmod would give -1.5.
      kez_pushstring(T, "-5.5");
      kez_pushnumber(T, 2);
      vm_arith(T, slot_of(T, -2), slot_of(T, -2), slot_of(T, -1), EVENT_MOD);
      break;
    case 3:
      kez_pushstring(T, "3");
      // Negation has one operand, passed here as both. The nil pushed next is only there for the
      // shared pop to remove, so that -3 survives.
      vm_arith(T, slot_of(T, -1), slot_of(T, -1), slot_of(T, -1), EVENT_UNM);
      kez_pushnil(T);
      break;
    case 4:
      kez_maketable(T, 0, 0);
      kez_maketable(T, 0, 0);
      kez_pushnativefunction(T, add_metamethod);
      kez_setnamedfield(T, -2, "__add");
      kez_setmetatable(T, -2);
      kez_pushnumber(T, 1);
      vm_arith(T, slot_of(T, -2), slot_of(T, -2), slot_of(T, -1), EVENT_ADD);
      break;
    case 5:
      kez_pushstring(T, "abc");
      kez_pushnumber(T, 1);
      vm_arith(T, slot_of(T, -2), slot_of(T, -2), slot_of(T, -1), EVENT_ADD);
      break;
    case 6:  // a numeric string and a table: the table is blamed
      kez_pushstring(T, "10");
      kez_maketable(T, 0, 0);
      vm_arith(T, slot_of(T, -2), slot_of(T, -2), slot_of(T, -1), EVENT_SUB);
      break;
    default:
      // The number comes first and is valid, so the error has to name the second operand, the
      // boolean.
      kez_pushnumber(T, 1);
      kez_pushboolean(T, 1);
      vm_arith(T, slot_of(T, -2), slot_of(T, -2), slot_of(T, -1), EVENT_POW);
      break;
  }
  kez_pop(T, 1);
  return 1;
}

}  // namespace

TEST_F(ArithConcatTest, ArithmeticCoercesNumericStrings) {
  struct Case {
    double expected;
  } cases[] = {{11}, {16}, {0.5}, {-3}};
  for (int i = 0; i < 4; i++) {
    g_arith_case = i;
    std::string error;
    ASSERT_EQ(run(arith, &error), KEZ_STATUS_OK) << error;
    EXPECT_EQ(kez_type(T, -1), KEZ_TYPE_NUMBER) << "case " << i;
    EXPECT_EQ(number_of(T, -1), cases[i].expected) << "case " << i;
    kez_settopindex(T, 0);
  }
}

// The string on top proves the metamethod's result reached the destination slot, and the call
// count proves it ran once.
TEST_F(ArithConcatTest, ArithmeticMetamethodGetsBothOperands) {
  g_arith_case = 4;
  add_calls = 0;
  std::string error;
  ASSERT_EQ(run(arith, &error), KEZ_STATUS_OK) << error;
  EXPECT_EQ(add_calls, 1);
  EXPECT_TRUE(add_saw_table_then_one);
  EXPECT_EQ(text_of(T, -1), "added");
}

TEST_F(ArithConcatTest, ArithmeticErrorsBlameTheUnconvertibleOperand) {
  struct Case {
    int arith_case;
    const char *message;
  } cases[] = {
      {5, "attempt to perform arithmetic on a string value"},
      {6, "attempt to perform arithmetic on a table value"},
      {7, "attempt to perform arithmetic on a boolean value"},
  };
  for (const Case &c : cases) {
    g_arith_case = c.arith_case;
    std::string error;
    EXPECT_EQ(run(arith, &error), KEZ_STATUS_RUNTIME_ERROR);
    EXPECT_EQ(error, c.message);
  }
}

namespace {

// Returns text rather than a table, so that vm_concat can go on joining the result with the
// strings to its left.
int concat_metamethod(KezThread *T) {
  // Shows the operand order: "<" .. type(1) .. "," .. type(2) .. ">"
  kez_pushfstring(T, "<%s,%s>", kez_nameoftype(T, kez_type(T, 1)),
                  kez_nameoftype(T, kez_type(T, 2)));
  return 1;
}

int g_concat_case;

int concat(KezThread *T) {
  int n = 2;
  switch (g_concat_case) {
    case 0:
      kez_pushnumber(T, 1);
      kez_pushnumber(T, 2);
      break;
    case 1:
      kez_pushstring(T, "a");
      kez_pushnumber(T, 1.5);
      kez_pushstring(T, "");
      // The explicit length of 3 keeps the embedded zero. With "a", "1.5" and the empty string the
      // joined text has 1 + 3 + 0 + 3 = 7 bytes.
      kez_pushbytes(T, "b\0c", 3);
      n = 4;
      break;
    case 2:
      // An empty operand must not let the number through unchanged: the result has to be the
      // string "7".
      kez_pushstring(T, "");
      kez_pushnumber(T, 7);
      break;
    case 3:  // the metamethod joins the table; the strings before it join after
      // Joining runs from the right: "y" with the table gives "<string,table>", then "x" goes in
      // front. From the left, "xy" would meet the table and the "x" would be missing from the
      // result.
      kez_pushstring(T, "x");
      kez_pushstring(T, "y");
      kez_maketable(T, 0, 0);
      kez_maketable(T, 0, 0);
      kez_pushnativefunction(T, concat_metamethod);
      kez_setnamedfield(T, -2, "__concat");
      kez_setmetatable(T, -2);
      n = 3;
      break;
    case 4:
      kez_pushstring(T, "a");
      kez_pushnil(T);
      break;
    default:
      kez_maketable(T, 0, 0);
      kez_pushstring(T, "a");
      break;
  }
  // Works on the top n values and must leave the joined one on top, since the return hands up the
  // top value.
  vm_concat(T, n);
  return 1;
}

}  // namespace

TEST_F(ArithConcatTest, ConcatenationJoinsStringsAndNumbers) {
  struct Case {
    std::string expected;
  } cases[] = {
      {"12"},
      {std::string("a1.5b\0c", 7)},
      {"7"},
      {"x<string,table>"},
  };
  for (int i = 0; i < 4; i++) {
    g_concat_case = i;
    std::string error;
    ASSERT_EQ(run(concat, &error), KEZ_STATUS_OK) << error;
    // The type check tells the strings "12" and "7" from numbers that would print the same.
    EXPECT_EQ(kez_type(T, -1), KEZ_TYPE_STRING) << "case " << i;
    EXPECT_EQ(text_of(T, -1), cases[i].expected) << "case " << i;
    kez_settopindex(T, 0);
  }
}

TEST_F(ArithConcatTest, ConcatenationErrorBlamesTheNonString) {
  struct Case {
    int concat_case;
    const char *message;
  } cases[] = {
      {4, "attempt to concatenate a nil value"},
      {5, "attempt to concatenate a table value"},
  };
  for (const Case &c : cases) {
    g_concat_case = c.concat_case;
    std::string error;
    EXPECT_EQ(run(concat, &error), KEZ_STATUS_RUNTIME_ERROR);
    EXPECT_EQ(error, c.message);
  }
}

namespace {

int len_metamethod(KezThread *T) {
  kez_pushnumber(T, 99);
  return 1;
}

// Each vm_length call overwrites its operand with the length, so the three results end up stacked
// in order and are returned together.
int lengths(KezThread *T) {
  kez_pushbytes(T, "a\0b\0", 4);
  vm_length(T, slot_of(T, -1), slot_of(T, -1));
  kez_maketable(T, 0, 0);
  for (int i = 1; i <= 3; i++) {
    kez_pushnumber(T, i);
    kez_rawsetindex(T, -2, i);
  }
  vm_length(T, slot_of(T, -1), slot_of(T, -1));
  kez_maketable(T, 0, 0);
  kez_maketable(T, 0, 0);
  // The table itself is empty, so 99 can only come from the metamethod.
  kez_pushnativefunction(T, len_metamethod);
  kez_setnamedfield(T, -2, "__len");
  kez_setmetatable(T, -2);
  vm_length(T, slot_of(T, -1), slot_of(T, -1));
  return 3;
}

int length_of_number(KezThread *T) {
  kez_pushnumber(T, 1);
  vm_length(T, slot_of(T, -1), slot_of(T, -1));
  return 1;
}

}  // namespace

TEST_F(ArithConcatTest, LengthOfStringsTablesAndMetamethods) {
  kez_pushnativefunction(T, lengths);
  // Calls kez_pcall directly because run asks for a single result and three are needed here.
  ASSERT_EQ(kez_pcall(T, 0, 3, 0, 0, nullptr), KEZ_STATUS_OK) << text_of(T, -1);
  EXPECT_EQ(number_of(T, -3), 4) << "embedded zeros count";
  EXPECT_EQ(number_of(T, -2), 3);
  EXPECT_EQ(number_of(T, -1), 99);
  kez_settopindex(T, 0);
  std::string error;
  EXPECT_EQ(run(length_of_number, &error), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(error, "attempt to get length of a number value");
}
