/*
 * Checks the names given to type codes, which values count as false, and when two values are
 * raw-equal. Plain values are built in local variables without an interpreter state, while strings
 * and tables come from the CoreTest fixture's push helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core_fixture.h"

static int dummy_native(KezThread *) { return 0; }

TEST(ObjectTest, TypeNames) {
  const struct {
    int type;
    const char *name;
  } cases[] = {
      {KEZ_TYPE_NONE, "no value"}, {KEZ_TYPE_NIL, "nil"},           {KEZ_TYPE_BOOLEAN, "boolean"},
      {KEZ_TYPE_LIGHTUSERDATA, "userdata"}, {KEZ_TYPE_NUMBER, "number"}, {KEZ_TYPE_STRING, "string"},
      {KEZ_TYPE_TABLE, "table"},   {KEZ_TYPE_FUNCTION, "function"}, {KEZ_TYPE_USERDATA, "userdata"},
      {KEZ_TYPE_THREAD, "thread"}, {TYPE_PROTO, "proto"},       {TYPE_UPVAL, "upval"},
  };
  for (const auto &c : cases) EXPECT_STREQ(obj_type_name(c.type), c.name) << c.type;
}

TEST(ObjectTest, SentinelIsNilAndTruthiness) {
  EXPECT_TRUE(val_is_nil(&NIL_SENTINEL));
  EXPECT_TRUE(obj_is_false(&NIL_SENTINEL));
  Value v;
  set_boolean(&v, 0);
  EXPECT_TRUE(obj_is_false(&v));
  set_boolean(&v, 1);
  EXPECT_FALSE(obj_is_false(&v));
  // Zero and a null pointer are true here, unlike in C.
  set_number(&v, 0);
  EXPECT_FALSE(obj_is_false(&v));
  set_lightuserdata(&v, nullptr);
  EXPECT_FALSE(obj_is_false(&v));
}

TEST(ObjectTest, RawEqualityOfPlainValues) {
  Value a, b;
  // NaN differs even from itself, so a shortcut on equal addresses would fail here.
  set_number(&a, NAN);
  EXPECT_FALSE(obj_raw_equal(&a, &a));
  set_number(&a, 0.0);
  // The two zeros differ in their sign bit, so numbers can't be compared as raw bits.
  set_number(&b, -0.0);
  EXPECT_TRUE(obj_raw_equal(&a, &b));
  set_boolean(&b, 0);
  EXPECT_FALSE(obj_raw_equal(&a, &b)) << "0 and false differ by tag";
  set_boolean(&a, 0);
  EXPECT_TRUE(obj_raw_equal(&a, &b));
  set_light_native(&a, dummy_native);
  set_light_native(&b, dummy_native);
  EXPECT_TRUE(obj_raw_equal(&a, &b));
  // Both ints hold 0, so only their addresses can tell the pointers apart.
  int x = 0, y = 0;
  set_lightuserdata(&a, &x);
  set_lightuserdata(&b, &y);
  EXPECT_FALSE(obj_raw_equal(&a, &b));
  set_lightuserdata(&b, &x);
  EXPECT_TRUE(obj_raw_equal(&a, &b));
  EXPECT_TRUE(obj_raw_equal(&NIL_SENTINEL, &NIL_SENTINEL));
}

using ObjectStateTest = CoreTest;

TEST_F(ObjectStateTest, RawEqualityOfStringsAndTables) {
  // 50 bytes is over the 40-byte interning limit, so each push makes its own object.
  std::string long_text(50, 'q');
  Value l1 = string_value(push_string(long_text));
  Value l2 = string_value(push_string(long_text));
  EXPECT_NE(val_string(&l1), val_string(&l2));
  EXPECT_TRUE(obj_raw_equal(&l1, &l2)) << "long strings compare by contents";
  // Same length, with only the last byte different, so the comparison must reach the end.
  Value l3 = string_value(push_string(std::string(49, 'q') + "r"));
  EXPECT_FALSE(obj_raw_equal(&l1, &l3));

  Value s1 = string_value(push_string("abc"));
  Value s2 = string_value(push_string("abc"));
  EXPECT_TRUE(obj_raw_equal(&s1, &s2));
  EXPECT_FALSE(obj_raw_equal(&s1, &l1));

  Value t1, t2;
  set_table(&t1, push_table());
  set_table(&t2, push_table());
  EXPECT_TRUE(obj_raw_equal(&t1, &t1));
  // Both tables are empty; identity decides, not contents.
  EXPECT_FALSE(obj_raw_equal(&t1, &t2));
  EXPECT_EQ(t1.tag, 0x45);
  // The long and short string tags differ by 0x10.
  EXPECT_EQ(l1.tag, 0x54);
  EXPECT_EQ(s1.tag, 0x44);
}
