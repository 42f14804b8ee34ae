// Auxiliary layer: argument checks and their messages, the function name
// search, positions and raised errors.
#include "api/api_fixture.h"

using AuxCheckTest = ApiTest;

namespace {

// The check functions from here on return normally when the argument passes and raise otherwise,
// so a test learns the outcome from the status or message of the call.
int check_number(KezThread *T) {
  kezaux_checknumber(T, 1);
  return 0;
}
int check_integer(KezThread *T) {
  kezaux_checkinteger(T, 1);
  return 0;
}
int check_uint32(KezThread *T) {
  kezaux_checkuint32(T, 1);
  return 0;
}
int check_string(KezThread *T) {
  kezaux_checkstring(T, 1, nullptr);
  return 0;
}
int check_table(KezThread *T) {
  kezaux_checktype(T, 1, KEZ_TYPE_TABLE);
  return 0;
}
int check_present(KezThread *T) {
  kezaux_checkpresent(T, 1);
  return 0;
}
// Returns the zero-based position in the null-terminated list. An absent or nil argument is taken
// as "collect", which gives 1.
int check_option(KezThread *T) {
  static const char *const names[] = {"stop", "collect", "count", nullptr};
  kez_pushinteger(T, kezaux_checkoption(T, 1, "collect", names));
  return 1;
}
// With no default an absent argument is an error, reported as a missing string.
int check_option_nodefault(KezThread *T) {
  static const char *const names[] = {"a", "b", nullptr};
  kez_pushinteger(T, kezaux_checkoption(T, 1, nullptr, names));
  return 1;
}
int check_userdata(KezThread *T) {
  kezaux_checkuserdata(T, 1, "MyType");
  return 0;
}
// In obj:second() argument 1 is the receiver obj, so argument 2 is the first one that the script
// would write in the parentheses.
int check_second_number(KezThread *T) {
  kezaux_checknumber(T, 2);
  return 0;
}
// Checks the receiver when called as obj:selfcheck(), but an ordinary first argument when called
// as obj.selfcheck(). The two calls need different messages.
int check_self_number(KezThread *T) {
  kezaux_checknumber(T, 1);
  return 0;
}
// Raises whatever the arguments are, so the test can see a caller's own reason in the message.
int custom_argerror(KezThread *T) { return kezaux_argumenterror(T, 2, "my reason"); }
// Distinct functions, so that the name search cannot find them through
// another global holding the same light function.
int hidden_check(KezThread *T) {
  kezaux_checknumber(T, 1);
  return 0;
}
int library_check(KezThread *T) {
  kezaux_checknumber(T, 1);
  return 0;
}
// Hands the function to the script as a value without giving it a global name, so the name search
// has nothing to find and the message says '?'.
int get_hidden(KezThread *T) {
  kez_pushnativefunction(T, hidden_check);
  return 1;
}
// Calls its first argument from native code, so the callee gets no name
// from the calling instruction.
int invoke(KezThread *T) {
  // The callee sits at index 1 and anything above it is an argument, hence the top minus 1. In
  // invoke(num) the top is 1, so num is called with no arguments.
  kez_call(T, kez_topindex(T) - 1, 0, 0, nullptr);
  return 0;
}

}  // namespace

// Registers the check functions under global names, because the expected messages contain those
// names. Some are placed one level down, in lib and obj, to test dotted names and method calls.
class AuxMessageTest : public AuxCheckTest {
 protected:
  void SetUp() override {
    AuxCheckTest::SetUp();
    global_function("num", check_number);
    global_function("int", check_integer);
    global_function("u32", check_uint32);
    global_function("str", check_string);
    global_function("tab", check_table);
    global_function("present", check_present);
    global_function("opt", check_option);
    global_function("opt2", check_option_nodefault);
    global_function("ud", check_userdata);
    global_function("custom", custom_argerror);
    global_function("get_hidden", get_hidden);
    global_function("invoke", invoke);
    kez_maketable(T, 0, 0);
    kez_pushnativefunction(T, library_check);
    kez_setnamedfield(T, -2, "check");
    kez_writeglobal(T, "lib");
    ok("obj = {}\n");
    kez_readglobal(T, "obj");
    kez_pushnativefunction(T, check_second_number);
    kez_setnamedfield(T, -2, "second");
    kez_pushnativefunction(T, check_self_number);
    kez_setnamedfield(T, -2, "selfcheck");
    // Remove obj so that the tests start with an empty stack and can read their results from index
    // 1.
    kez_pop(T, 1);
  }
};

// The "t:1:" in front is the chunk name and line of the calling script code. The rows that go
// through invoke lack it, since their direct caller is native. The messages also tell an argument
// that was left out ("no value") from an explicit nil.
TEST_F(AuxMessageTest, ArgumentErrorMessages) {
  struct Case {
    const char *code, *message;
  } cases[] = {
      {"num()", "t:1: bad argument #1 to 'num' (number expected, got no value)"},
      {"num(nil)", "t:1: bad argument #1 to 'num' (number expected, got nil)"},
      {"num('12x')", "t:1: bad argument #1 to 'num' (number expected, got string)"},
      {"int({})", "t:1: bad argument #1 to 'int' (number expected, got table)"},
      {"u32(true)", "t:1: bad argument #1 to 'u32' (number expected, got boolean)"},
      {"str({})", "t:1: bad argument #1 to 'str' (string expected, got table)"},
      {"str()", "t:1: bad argument #1 to 'str' (string expected, got no value)"},
      {"tab(1)", "t:1: bad argument #1 to 'tab' (table expected, got number)"},
      {"present()", "t:1: bad argument #1 to 'present' (value expected)"},
      {"opt('bogus')", "t:1: bad argument #1 to 'opt' (invalid option 'bogus')"},
      {"opt2()", "t:1: bad argument #1 to 'opt2' (string expected, got no value)"},
      {"ud(1)", "t:1: bad argument #1 to 'ud' (MyType expected, got number)"},
      {"local x = 1\n custom(1)", "t:2: bad argument #2 to 'custom' (my reason)"},
      // Method calls do not count the receiver.
      {"obj:second()", "t:1: bad argument #1 to 'second' (number expected, got no value)"},
      {"obj:selfcheck()", "t:1: calling 'selfcheck' on bad self (number expected, got table)"},
      {"obj.selfcheck()", "t:1: bad argument #1 to 'selfcheck' (number expected, got no value)"},
      // Called from native code: the name comes from the global search.
      {"invoke(num)", "bad argument #1 to 'num' (number expected, got no value)"},
      {"invoke(lib.check)", "bad argument #1 to 'lib.check' (number expected, got no value)"},
      {"invoke(get_hidden())", "bad argument #1 to '?' (number expected, got no value)"},
  };
  for (const Case &c : cases) {
    std::string msg = error_of(c.code);
    EXPECT_EQ(msg, c.message) << c.code;
  }
}

// Conversions that must stay allowed: numeric strings, hexadecimal ones included, pass as numbers,
// a number passes as a string, int takes a fraction, and an explicit nil counts as present.
TEST_F(AuxMessageTest, AcceptedArguments) {
  struct Case {
    const char *code;
  } cases[] = {
      {"num(1)"}, {"num('0x10')"}, {"int(-3.5)"}, {"u32('7')"},
      {"str('s')"}, {"str(12)"},   {"tab({})"},    {"present(nil)"},
  };
  for (const Case &c : cases) {
    int status = run(c.code);
    EXPECT_EQ(status, KEZ_STATUS_OK) << c.code << ": " << text(-1);
    kez_settopindex(T, 0);
  }
  ok("return opt(), opt(nil), opt('count'), opt2('b')", 4);
  EXPECT_EQ(number(1), 1) << "the default names 'collect'";
  EXPECT_EQ(number(2), 1);
  EXPECT_EQ(number(3), 2);
  EXPECT_EQ(number(4), 1);
}

namespace {
int string_in_place(KezThread *T) {
  size_t length = 0;
  const char *s = kezaux_checkstring(T, 1, &length);
  // Asked after the check, so it shows whether the check rewrote the stack slot: the test passes
  // the number 12 and expects true here.
  kez_pushboolean(T, kez_type(T, 1) == KEZ_TYPE_STRING);
  kez_pushbytes(T, s, length);
  return 2;
}
int optional_values(KezThread *T) {
  // Read every argument before pushing: pushes fill absent indices.
  size_t length = 99;
  const char *s = kezaux_optstring(T, 1, "dflt", &length);
  double n = kezaux_optnumber(T, 2, 1.5);
  int64_t i = kezaux_optinteger(T, 3, -7);
  // Starts at 99 rather than 0, so the comparison with 0 below proves that the call wrote the
  // length.
  size_t null_length = 99;
  bool null_default = kezaux_optstring(T, 4, nullptr, &null_length) == nullptr;
  kez_pushstring(T, s);
  kez_pushinteger(T, static_cast<int64_t>(length));
  kez_pushnumber(T, n);
  kez_pushinteger(T, i);
  kez_pushboolean(T, null_default && null_length == 0);
  return 5;
}
}  // namespace

TEST_F(AuxCheckTest, CheckStringConvertsNumbersInPlace) {
  kez_pushnativefunction(T, string_in_place);
  kez_pushnumber(T, 12);
  ASSERT_EQ(kez_pcall(T, 1, 2, 0, 0, nullptr), KEZ_STATUS_OK) << text(-1);
  EXPECT_TRUE(kez_toboolean(T, 1)) << "the argument became a string";
  EXPECT_EQ(text(2), "12");
}

TEST_F(AuxCheckTest, OptionalArguments) {
  kez_pushnativefunction(T, optional_values);
  ASSERT_EQ(kez_pcall(T, 0, 5, 0, 0, nullptr), KEZ_STATUS_OK) << text(-1);
  EXPECT_EQ(text(1), "dflt");
  EXPECT_EQ(number(2), 4) << "length of the default";
  EXPECT_EQ(number(3), 1.5);
  EXPECT_EQ(number(4), -7);
  EXPECT_TRUE(kez_toboolean(T, 5)) << "a null default has length 0";
  kez_settopindex(T, 0);
  kez_pushnativefunction(T, optional_values);
  kez_pushstring(T, "given");
  kez_pushnumber(T, 8);
  kez_pushnumber(T, 9.9);
  // Three arguments are given and four results are taken, so the fifth, the flag for the null
  // default, is dropped. The 9.9 passed for the integer comes back as 9.
  ASSERT_EQ(kez_pcall(T, 3, 4, 0, 0, nullptr), KEZ_STATUS_OK) << text(-1);
  EXPECT_EQ(text(1), "given");
  EXPECT_EQ(number(2), 5);
  EXPECT_EQ(number(3), 8);
  EXPECT_EQ(number(4), 9);
}

namespace {
// Raises an argument error on a new thread that runs no function at all;
// the error reaches this function's protected caller through the main
// thread.
int argerror_without_levels(KezThread *T) {
  KezThread *co = kez_makethread(T);
  // The thread co has no call level to take a function name or a line from, so the message is just
  // the argument number and the reason.
  return kezaux_argumenterror(co, 3, "why");
}
}  // namespace

TEST_F(AuxCheckTest, ArgumentErrorWithoutARunningFunction) {
  EXPECT_EQ(call_native(argerror_without_levels), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(text(-1), "bad argument #3 (why)");
}

namespace {
// Each call pushes one string, an empty one when there is no line to report, so there are three
// results whatever the levels hold.
int position_levels(KezThread *T) {
  kezaux_position(T, 0);  // this native function: no line
  kezaux_position(T, 1);  // the calling line
  kezaux_position(T, 50);  // no such level
  return 3;
}
int raise_formatted(KezThread *T) { return kezaux_error(T, "value %d is %s", 7, "wrong"); }
int stack_hog(KezThread *T) {
  kezaux_ensurestack(T, 2000000, "too many things");
  return 0;
}
int stack_hog_plain(KezThread *T) {
  kezaux_ensurestack(T, 2000000, nullptr);
  return 0;
}
int stack_fine(KezThread *T) {
  kezaux_ensurestack(T, 500, "x");
  for (int i = 0; i < 519; i++) kez_pushinteger(T, i);
  // The top is read before the push, so the result is 519 although 520 integers end up on the
  // stack.
  kez_pushinteger(T, kez_topindex(T));
  return 1;
}
}  // namespace

TEST_F(AuxCheckTest, PositionsAndFormattedErrors) {
  global_function("pos", position_levels);
  global_function("fail", raise_formatted);
  global_function("hog", stack_hog);
  global_function("hog2", stack_hog_plain);
  global_function("fine", stack_fine);
  ok("local a\n\nreturn pos()", 3);
  EXPECT_EQ(text(1), "");
  EXPECT_EQ(text(2), "t:3: ");
  EXPECT_EQ(text(3), "");
  kez_settopindex(T, 0);
  EXPECT_EQ(error_of("\nfail()"), "t:2: value 7 is wrong");
  EXPECT_EQ(error_of("hog()"), "t:1: stack overflow (too many things)");
  EXPECT_EQ(error_of("hog2()"), "t:1: stack overflow");
  ok("return fine()", 1);
  EXPECT_EQ(number(-1), 519);
}

using AuxLibNameTest = ApiLibTest;

TEST_F(AuxLibNameTest, LibraryFunctionsAreNamedByTheirTable) {
  global_function("invoke", invoke);
  // Called from native code there is no call-site name; the search finds
  // the function inside the global "string" table.
  EXPECT_EQ(error_of("invoke(string.rep)"),
            "bad argument #1 to 'string.rep' (string expected, got no value)");
  // Here 'x' is argument 1 and {} is argument 2, but the receiver is not counted, so the message
  // says #1. The name comes from the call itself and is 'rep', not 'string.rep'.
  EXPECT_EQ(error_of("('x'):rep({})"),
            "t:1: bad argument #1 to 'rep' (number expected, got table)");
  EXPECT_EQ(error_of("string.rep()"),
            "t:1: bad argument #1 to 'rep' (string expected, got no value)");
  // All strings share the metatable the string library installed.
  kez_pushstring(T, "a");
  kez_pushstring(T, "b");
  ASSERT_EQ(kez_getmetatable(T, 1), 1);
  ASSERT_EQ(kez_getmetatable(T, 2), 1);
  EXPECT_TRUE(kez_rawequal(T, -1, -2));
  // The __index of that metatable is the global string table itself, which is how ('x'):rep finds
  // its function.
  kez_getnamedfield(T, -1, "__index");
  kez_readglobal(T, "string");
  EXPECT_TRUE(kez_rawequal(T, -1, -2));
}
