// Host API: index conversion, stack operations, type queries, conversions
// and pushes.
#include <cmath>
#include <vector>

#include "api_fixture.h"

using ApiStackTest = ApiTest;

namespace {

// What a native function saw of its window, recorded for the test body.
struct WindowView {
  int top, type3, type_minus1, absolute_minus1, registry_type, upvalue1_type, upvalue3_type;
};
// Written by look_at_window during the protected call and read by the test body afterwards. The
// function returns no Kez results, so this global is its only way out.
WindowView seen;

// Only queries the state and pushes nothing. Index 3 lies just past the two arguments the test
// passes, and both upvalue indices are asked of a function that was pushed without upvalues.
int look_at_window(KezThread *T) {
  seen.top = kez_topindex(T);
  seen.type3 = kez_type(T, 3);
  seen.type_minus1 = kez_type(T, -1);
  seen.absolute_minus1 = kez_absoluteindex(T, -1);
  seen.registry_type = kez_type(T, KEZ_REGISTRY_INDEX);
  seen.upvalue1_type = kez_type(T, KEZ_UPVALUE_INDEX(1));
  seen.upvalue3_type = kez_type(T, KEZ_UPVALUE_INDEX(3));
  return 0;
}

// A counter closure: upvalue 1 counts calls, upvalue 2 is a fixed text.
int count_calls(KezThread *T) {
  // Index 1 would be the first argument here; the count lives in the closure and is reached only
  // through its pseudo index.
  double n = kez_tonumber(T, KEZ_UPVALUE_INDEX(1), nullptr);
  kez_pushnumber(T, n + 1);
  // Takes the sum off the stack and stores it in the upvalue, so the copies pushed next carry the
  // new count: with 0 stored, the first call returns 1.
  kez_replace(T, KEZ_UPVALUE_INDEX(1));
  kez_pushcopy(T, KEZ_UPVALUE_INDEX(1));
  kez_pushcopy(T, KEZ_UPVALUE_INDEX(2));
  kez_pushboolean(T, kez_isnone(T, KEZ_UPVALUE_INDEX(3)));
  return 3;
}

}  // namespace

TEST_F(ApiStackTest, IndicesInsideANativeFunction) {
  kez_pushnativefunction(T, look_at_window);
  kez_pushnumber(T, 1);
  kez_pushstring(T, "two");
  ASSERT_EQ(kez_pcall(T, 2, 0, 0, 0, nullptr), KEZ_STATUS_OK);
  // The window holds the two arguments alone. The called function itself takes no index, so -1 is
  // the string at index 2.
  EXPECT_EQ(seen.top, 2);
  EXPECT_EQ(seen.type3, KEZ_TYPE_NONE);
  EXPECT_EQ(seen.type_minus1, KEZ_TYPE_STRING);
  EXPECT_EQ(seen.absolute_minus1, 2);
  EXPECT_EQ(seen.registry_type, KEZ_TYPE_TABLE);
  // A light native function has no upvalues at all.
  EXPECT_EQ(seen.upvalue1_type, KEZ_TYPE_NONE);
  EXPECT_EQ(KEZ_UPVALUE_INDEX(1), -1001001);
}

TEST_F(ApiStackTest, UpvaluePseudoIndicesOfANativeClosure) {
  // The values pushed before the closure become its upvalues in push order: 0 is upvalue 1 and
  // "label" is upvalue 2. Creating the closure pops both, which is why the top is 1 afterwards.
  kez_pushnumber(T, 0);
  kez_pushstring(T, "label");
  kez_pushnativeclosure(T, count_calls, 2);
  ASSERT_EQ(kez_topindex(T), 1);
  for (int round = 1; round <= 3; round++) {
    // The call consumes the function it runs, so a copy is called and the original stays at index
    // 1. Both refer to one closure, so the count carries over the rounds as 1, 2, 3.
    kez_pushcopy(T, 1);
    ASSERT_EQ(kez_pcall(T, 0, 3, 0, 0, nullptr), KEZ_STATUS_OK);
    EXPECT_EQ(number(-3), round) << "the replaced upvalue persists between calls";
    EXPECT_EQ(text(-2), "label");
    EXPECT_TRUE(kez_toboolean(T, -1)) << "upvalue 3 of a 2-upvalue closure is none";
    // Drops the three results so that the next round starts again with the closure alone on the
    // stack.
    kez_pop(T, 3);
  }
}

TEST_F(ApiStackTest, AbsoluteIndexKeepsPositiveAndPseudoIndices) {
  kez_pushnil(T);
  kez_pushnil(T);
  kez_pushnil(T);
  // With a top of 3, a negative index i stands for 3 + i + 1: -1 gives 3 and -3 gives 1.
  EXPECT_EQ(kez_absoluteindex(T, -1), 3);
  EXPECT_EQ(kez_absoluteindex(T, -3), 1);
  EXPECT_EQ(kez_absoluteindex(T, 2), 2);
  EXPECT_EQ(kez_absoluteindex(T, KEZ_REGISTRY_INDEX), KEZ_REGISTRY_INDEX);
  EXPECT_EQ(kez_absoluteindex(T, KEZ_UPVALUE_INDEX(2)), KEZ_UPVALUE_INDEX(2));
}

TEST_F(ApiStackTest, SetTopIndex) {
  kez_pushnumber(T, 1);
  kez_pushnumber(T, 2);
  // A negative argument n sets the top to top + n + 1, here 2 - 1 + 1 = 2.
  kez_settopindex(T, -1);
  EXPECT_EQ(kez_topindex(T), 2) << "-1 keeps the top";
  kez_settopindex(T, 5);
  EXPECT_EQ(kez_topindex(T), 5);
  for (int i = 3; i <= 5; i++) EXPECT_EQ(kez_type(T, i), KEZ_TYPE_NIL) << "new slot " << i;
  // By the same rule 5 - 3 + 1 = 3, so the slots at 4 and 5 go.
  kez_settopindex(T, -3);
  EXPECT_EQ(kez_topindex(T), 3) << "-3 pops two";
  kez_pop(T, 1);
  EXPECT_EQ(kez_topindex(T), 2);
  kez_settopindex(T, 0);
  EXPECT_EQ(kez_topindex(T), 0);
  EXPECT_EQ(kez_type(T, 1), KEZ_TYPE_NONE);
}

namespace {

// The stack as text, one character per value ("abc").
std::string stack_letters(KezThread *T) {
  std::string s;
  for (int i = 1; i <= kez_topindex(T); i++) {
    // kez_tostring turns a number into a string in its slot, so this helper would change a stack
    // that holds numbers. The tests below give it strings only.
    const char *p = kez_tostring(T, i, nullptr);
    s += p != nullptr ? p : "?";
  }
  return s;
}

void push_letters(KezThread *T, const char *letters) {
  // Clears whatever the previous case left, so each case starts from index 1 and does not depend
  // on the one before it.
  kez_settopindex(T, 0);
  for (const char *p = letters; *p; p++) kez_pushbytes(T, p, 1);
}

}  // namespace

TEST_F(ApiStackTest, MovingValuesAround) {
  push_letters(T, "abc");
  // The top value moves to index 1 and the others shift up by one; the height stays the same.
  kez_insert(T, 1);
  EXPECT_EQ(stack_letters(T), "cab");

  push_letters(T, "abc");
  kez_insert(T, -1);
  EXPECT_EQ(stack_letters(T), "abc") << "insert at the top changes nothing";

  push_letters(T, "abcd");
  kez_remove(T, 2);
  EXPECT_EQ(stack_letters(T), "acd");
  kez_remove(T, -1);
  EXPECT_EQ(stack_letters(T), "ac");

  push_letters(T, "abcd");
  // Pops "d" and writes it over "a". Nothing shifts, unlike with insert.
  kez_replace(T, 1);
  EXPECT_EQ(stack_letters(T), "dbc");

  push_letters(T, "abc");
  // Overwrites index 1 with the value at 3 and pops nothing, so the height stays at three.
  kez_copyslot(T, 3, 1);
  EXPECT_EQ(stack_letters(T), "cbc");
  kez_copyslot(T, -3, -2);
  EXPECT_EQ(stack_letters(T), "ccc");

  push_letters(T, "ab");
  kez_pushcopy(T, 1);
  // The first copy has already made the stack "aba", so -2 now means "b" and not "a".
  kez_pushcopy(T, -2);
  EXPECT_EQ(stack_letters(T), "abab");
  kez_pushcopy(T, 10);
  EXPECT_EQ(kez_type(T, -1), KEZ_TYPE_NIL) << "copy of an empty acceptable index is nil";
}

TEST_F(ApiStackTest, EnsureStack) {
  // Space must be reserved before the loop, since the pushes that follow do not ask for it
  // themselves.
  ASSERT_TRUE(kez_ensurestack(T, 300));
  for (int i = 0; i < 300; i++) kez_pushinteger(T, i);
  EXPECT_EQ(kez_topindex(T), 300);
  // The loop starts at 0 while indices start at 1, so index i holds i - 1.
  EXPECT_EQ(number(300), 299);
  EXPECT_EQ(number(1), 0);
  EXPECT_FALSE(kez_ensurestack(T, 1000000)) << "beyond the largest stack";
  EXPECT_EQ(kez_topindex(T), 300) << "a failed request changes nothing";
}

TEST_F(ApiStackTest, EnsureStackReportsMemoryShortage) {
  // Failure is armed from the current allocation count, after SetUp has built the state, so that
  // growing the stack is what runs into it.
  alloc.fail_at = alloc.allocations;
  alloc.fail_all_after = true;
  EXPECT_FALSE(kez_ensurestack(T, 5000));
  // Disarms the failure. The same request then succeeds, which shows that the refused one left the
  // stack able to grow.
  alloc.fail_at = -1;
  EXPECT_TRUE(kez_ensurestack(T, 5000));
}

TEST_F(ApiStackTest, MoveValuesBetweenThreads) {
  // The new thread is also pushed on T, at index 1, and is the one value left there after the
  // move.
  KezThread *co = kez_makethread(T);
  kez_pushnumber(T, 1);
  kez_pushstring(T, "x");
  // Takes the top two values off T and puts them on co in the same order, so the number is at
  // index 1 and the string at 2.
  kez_movevalues(T, co, 2);
  EXPECT_EQ(kez_topindex(T), 1) << "only the thread stays";
  ASSERT_EQ(kez_topindex(co), 2);
  EXPECT_EQ(kez_tonumber(co, 1, nullptr), 1);
  EXPECT_STREQ(kez_tostring(co, 2, nullptr), "x");
  kez_movevalues(co, co, 2);
  EXPECT_EQ(kez_topindex(co), 2) << "moving to the same thread does nothing";
}

namespace {
// Only pushed and inspected, never called, so its result does not matter.
int dummy_native(KezThread *) { return 0; }
}  // namespace

TEST_F(ApiStackTest, TypeQueries) {
  kez_pushnil(T);                                // 1
  kez_pushboolean(T, 0);                         // 2
  kez_pushlightuserdata(T, &alloc);              // 3
  kez_pushnumber(T, 2.5);                        // 4
  kez_pushstring(T, " 0x1F ");                   // 5
  kez_pushstring(T, "12a");                      // 6
  kez_maketable(T, 0, 0);                        // 7
  kez_pushnativefunction(T, dummy_native);       // 8
  kez_makeuserdata(T, 4);                        // 9
  kez_pushthread(T);                             // 10
  // Becomes the upvalue of the closure pushed next and so leaves no slot of its own; the closure
  // lands at index 11.
  kez_pushnumber(T, 0);
  kez_pushnativeclosure(T, dummy_native, 1);     // 11
  ASSERT_EQ(run("return function() end", 1), KEZ_STATUS_OK);  // 12
  // Expected answers by stack index. A string is numeric only if all of it converts, so " 0x1F "
  // is and "12a" is not, while numbers also count as stringlike. Row 12 is a script function,
  // hence not native, and row 13 lies one past the top.
  struct Case {
    int index, type;
    const char *name;
    int numeric, stringlike, native;
  } cases[] = {
      {1, KEZ_TYPE_NIL, "nil", 0, 0, 0},
      {2, KEZ_TYPE_BOOLEAN, "boolean", 0, 0, 0},
      {3, KEZ_TYPE_LIGHTUSERDATA, "userdata", 0, 0, 0},
      {4, KEZ_TYPE_NUMBER, "number", 1, 1, 0},
      {5, KEZ_TYPE_STRING, "string", 1, 1, 0},
      {6, KEZ_TYPE_STRING, "string", 0, 1, 0},
      {7, KEZ_TYPE_TABLE, "table", 0, 0, 0},
      {8, KEZ_TYPE_FUNCTION, "function", 0, 0, 1},
      {9, KEZ_TYPE_USERDATA, "userdata", 0, 0, 0},
      {10, KEZ_TYPE_THREAD, "thread", 0, 0, 0},
      {11, KEZ_TYPE_FUNCTION, "function", 0, 0, 1},
      {12, KEZ_TYPE_FUNCTION, "function", 0, 0, 0},
      {13, KEZ_TYPE_NONE, "no value", 0, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kez_type(T, c.index), c.type) << "index " << c.index;
    EXPECT_STREQ(kez_nameoftype(T, kez_type(T, c.index)), c.name) << "index " << c.index;
    EXPECT_EQ(kez_isnumeric(T, c.index), c.numeric) << "index " << c.index;
    EXPECT_EQ(kez_isstringlike(T, c.index), c.stringlike) << "index " << c.index;
    EXPECT_EQ(kez_isnativefunction(T, c.index), c.native) << "index " << c.index;
  }
  EXPECT_EQ(kez_type(T, 5), KEZ_TYPE_STRING) << "isnumeric leaves the string in place";
}

TEST_F(ApiStackTest, NumberConversions) {
  struct Case {
    const char *text;  // pushed as a string, or nullptr for the number
    double number;
    int ok;
    double as_number;
    // The fraction is cut off towards zero: -2.7 gives -2 and 3.5 gives 3.
    int64_t as_integer;
    // Rounded to the nearest integer, ties to even, then wrapped modulo 2^32. So 2.5 gives 2 but
    // 3.5 gives 4, and -2.7 rounds to -3 and wraps to 4294967296 - 3 = 4294967293.
    uint32_t as_uint32;
  } cases[] = {
      {"0x10", 0, 1, 16, 16, 16},
      {" 10 ", 0, 1, 10, 10, 10},
      {"1e1", 0, 1, 10, 10, 10},
      {"10x", 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0},
      {"nan", 0, 0, 0, 0, 0},
      {nullptr, -2.7, 1, -2.7, -2, 4294967293u},
      {nullptr, -1, 1, -1, -1, 4294967295u},
      {nullptr, 2.5, 1, 2.5, 2, 2},
      {nullptr, 3.5, 1, 3.5, 3, 4},
      {nullptr, 4294967296.0 + 7, 1, 4294967303.0, 4294967303LL, 7},
  };
  for (const Case &c : cases) {
    std::string what = c.text != nullptr ? std::string("'") + c.text + "'" : std::to_string(c.number);
    if (c.text != nullptr)
      kez_pushstring(T, c.text);
    else
      kez_pushnumber(T, c.number);
    // Starts at a value that is neither 0 nor 1, so the check on the flag also proves that the
    // call wrote it.
    int ok = -1;
    EXPECT_EQ(kez_tonumber(T, -1, &ok), c.as_number) << what;
    EXPECT_EQ(ok, c.ok) << what;
    ok = -1;
    EXPECT_EQ(kez_tointeger(T, -1, &ok), c.as_integer) << what;
    EXPECT_EQ(ok, c.ok) << what;
    ok = -1;
    EXPECT_EQ(kez_touint32(T, -1, &ok), c.as_uint32) << what;
    EXPECT_EQ(ok, c.ok) << what;
    EXPECT_EQ(kez_type(T, -1), c.text != nullptr ? KEZ_TYPE_STRING : KEZ_TYPE_NUMBER)
        << what << ": the slot is unchanged";
    kez_pop(T, 1);
  }
  kez_maketable(T, 0, 0);
  int ok = -1;
  EXPECT_EQ(kez_tonumber(T, -1, &ok), 0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(kez_tonumber(T, 5, nullptr), 0) << "a null flag is allowed";
}

TEST_F(ApiStackTest, ToStringConvertsNumbersInPlace) {
  kez_pushnumber(T, 10);
  size_t length = 0;
  EXPECT_STREQ(kez_tostring(T, 1, &length), "10");
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(kez_type(T, 1), KEZ_TYPE_STRING);
  kez_pushnumber(T, 0.1);
  EXPECT_STREQ(kez_tostring(T, -1, nullptr), "0.1");
  kez_pushnumber(T, 1e100);
  EXPECT_STREQ(kez_tostring(T, -1, nullptr), "1e+100");
  kez_pushboolean(T, 1);
  // A non-zero start shows that a failed conversion sets the length to 0 and does not leave it
  // alone.
  length = 99;
  EXPECT_EQ(kez_tostring(T, -1, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(kez_type(T, -1), KEZ_TYPE_BOOLEAN);
  EXPECT_EQ(kez_tostring(T, 20, nullptr), nullptr) << "none";
}

TEST_F(ApiStackTest, TruthinessAndReferences) {
  kez_pushnil(T);
  kez_pushboolean(T, 0);
  kez_pushboolean(T, 7);
  kez_pushnumber(T, 0);
  EXPECT_FALSE(kez_toboolean(T, 1));
  EXPECT_FALSE(kez_toboolean(T, 2));
  EXPECT_TRUE(kez_toboolean(T, 3));
  EXPECT_TRUE(kez_toboolean(T, 4)) << "zero is true";
  EXPECT_FALSE(kez_toboolean(T, 9)) << "none is false";

  // Lands at index 5, above the four values already there. The pushes after it take 6 to 10 in
  // order, and the checks below rely on those positions.
  void *block = kez_makeuserdata(T, 24);
  kez_pushlightuserdata(T, &alloc);
  kez_maketable(T, 0, 0);
  kez_pushnativefunction(T, dummy_native);
  kez_pushstring(T, "hello\0world");  // stops at the zero byte
  kez_pushbytes(T, "a\0b", 3);
  EXPECT_EQ(kez_touserdata(T, 5), block);
  EXPECT_EQ(kez_toaddress(T, 5), block);
  EXPECT_EQ(kez_touserdata(T, 6), &alloc);
  EXPECT_EQ(kez_toaddress(T, 6), &alloc);
  EXPECT_EQ(kez_touserdata(T, 7), nullptr);
  EXPECT_NE(kez_toaddress(T, 7), nullptr);
  EXPECT_EQ(kez_toaddress(T, 8), reinterpret_cast<const void *>(dummy_native));
  EXPECT_EQ(kez_toaddress(T, 9), nullptr) << "strings have no identity";
  EXPECT_EQ(kez_toaddress(T, 4), nullptr);
  // For a userdata the raw length is its block size in bytes. Strings count their bytes, embedded
  // zeros included, and a number gives 0.
  EXPECT_EQ(kez_rawlen(T, 5), 24u);
  EXPECT_EQ(kez_rawlen(T, 9), 5u);
  EXPECT_EQ(kez_rawlen(T, 10), 3u);
  EXPECT_EQ(kez_rawlen(T, 4), 0u);
  EXPECT_EQ(kez_tothread(T, 7), nullptr);
  kez_pushthread(T);
  EXPECT_EQ(kez_tothread(T, -1), T);
  EXPECT_EQ(kez_toaddress(T, -1), static_cast<const void *>(T));
}

TEST_F(ApiStackTest, Pushes) {
  EXPECT_EQ(kez_pushstring(T, nullptr), nullptr);
  EXPECT_EQ(kez_type(T, -1), KEZ_TYPE_NIL);
  const char *copy = kez_pushbytes(T, "x\0y", 3);
  // Compares four bytes although three were pushed; the fourth is the terminator, which the
  // literal has as well.
  EXPECT_EQ(std::memcmp(copy, "x\0y", 4), 0) << "the copy is zero-terminated";
  kez_pushinteger(T, -5);
  EXPECT_EQ(number(-1), -5);
  kez_pushuint32(T, 4294967295u);
  EXPECT_EQ(number(-1), 4294967295.0);
  const char *f = kez_pushfstring(T, "%s|%d|%f|%c|%%|%s", "txt", 42, 2.5, 'Z', nullptr);
  EXPECT_STREQ(f, "txt|42|2.5|Z|%|(null)");
  EXPECT_EQ(text(-1), "txt|42|2.5|Z|%|(null)");
  EXPECT_EQ(kez_pushthread(T), 1) << "the main thread";
  KezThread *co = kez_makethread(T);
  // This pushes onto the stack of co, not of T, and the result 0 marks a thread that is not the
  // main one.
  EXPECT_EQ(kez_pushthread(co), 0);
  // A light native function is no object: nothing is allocated for it.
  long before = alloc.allocations;
  kez_pushnativeclosure(T, dummy_native, 0);
  EXPECT_EQ(alloc.allocations, before);
  EXPECT_TRUE(kez_isnativefunction(T, -1));
}

TEST_F(ApiStackTest, RawEqualityAndComparison) {
  kez_pushnumber(T, 1);      // 1
  kez_pushnumber(T, 2);      // 2
  kez_pushstring(T, "a");    // 3
  kez_pushstring(T, "b");    // 4
  kez_pushnumber(T, 1);      // 5
  kez_pushstring(T, "1");    // 6
  // The row with a bare 3 as its operator expects 0 for 1 against 2, where LT and LE would give 1.
  // Index 9 is empty, and a comparison with it yields 0 even against itself.
  struct Case {
    int a, b, op, expected;
  } cases[] = {
      {1, 2, KEZ_COMPARE_LT, 1}, {2, 1, KEZ_COMPARE_LT, 0}, {1, 5, KEZ_COMPARE_LE, 1}, {2, 1, KEZ_COMPARE_LE, 0},
      {1, 5, KEZ_COMPARE_EQ, 1}, {1, 6, KEZ_COMPARE_EQ, 0}, {3, 4, KEZ_COMPARE_LT, 1}, {4, 3, KEZ_COMPARE_LE, 0},
      {1, 2, 3, 0},          {1, 9, KEZ_COMPARE_EQ, 0}, {9, 9, KEZ_COMPARE_EQ, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kez_comparevalues(T, c.a, c.b, c.op), c.expected)
        << c.a << " op " << c.op << " " << c.b;
  EXPECT_TRUE(kez_rawequal(T, 1, 5));
  EXPECT_FALSE(kez_rawequal(T, 1, 6));
  EXPECT_FALSE(kez_rawequal(T, 9, 10)) << "two empty indices are not equal";
  kez_pushnumber(T, 1);
  // Pushed and popped at once, so that index 8 is a slot that held a value before and now lies
  // just above the top at 7.
  kez_pushnil(T);
  kez_pop(T, 1);
  EXPECT_FALSE(kez_rawequal(T, 7, 8)) << "a value and none";
}

namespace {
int compare_table_with_number(KezThread *T) {
  kez_maketable(T, 0, 0);
  kez_pushnumber(T, 1);
  // Neither operand has a metamethod for the comparison, so it raises an error. The function must
  // therefore run under a protected call, as call_native does.
  kez_comparevalues(T, -2, -1, KEZ_COMPARE_LT);
  return 0;
}
}  // namespace

TEST_F(ApiStackTest, ComparisonUsesMetamethods) {
  // Three tables sharing a metatable that compares their field v. There is
  // no "__le", so <= falls back to the negated "__lt" with swapped operands.
  ok("return function(a, b) return a.v < b.v end", 1);
  kez_maketable(T, 0, 0);  // 2: the metatable
  // Moves the metatable below the function, to index 1, where it stays for the rest of the test.
  // The function is then on top, where setnamedfield takes it from.
  kez_insert(T, 1);
  kez_setnamedfield(T, 1, "__lt");
  ok("return function(a, b) return a.v == b.v end", 1);
  kez_setnamedfield(T, 1, "__eq");
  // The three tables end up at indices 2, 3 and 4 with v = 1, 2 and 1, so 2 and 4 are equal by
  // "__eq" yet distinct objects.
  for (double v : {1.0, 2.0, 1.0}) {
    kez_maketable(T, 0, 0);
    kez_pushnumber(T, v);
    kez_setnamedfield(T, -2, "v");
    // Setting a metatable pops it, so a copy is used and the shared one stays at index 1.
    kez_pushcopy(T, 1);
    kez_setmetatable(T, -2);
  }
  // For 2 <= 4 the fallback evaluates not (4 < 2), that is not (1 < 1), which is true. For 3 <= 2
  // it is not (1 < 2), which is false.
  struct Case {
    int a, b, op, expected;
  } cases[] = {
      {2, 3, KEZ_COMPARE_LT, 1}, {3, 2, KEZ_COMPARE_LT, 0}, {2, 3, KEZ_COMPARE_LE, 1}, {3, 2, KEZ_COMPARE_LE, 0},
      {2, 4, KEZ_COMPARE_LE, 1}, {2, 4, KEZ_COMPARE_EQ, 1}, {2, 3, KEZ_COMPARE_EQ, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kez_comparevalues(T, c.a, c.b, c.op), c.expected)
        << c.a << " op " << c.op << " " << c.b;
  EXPECT_FALSE(kez_rawequal(T, 2, 4)) << "raw equality ignores __eq";

  EXPECT_EQ(call_native(compare_table_with_number), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_NE(text(-1).find("attempt to compare"), std::string::npos) << text(-1);
}
