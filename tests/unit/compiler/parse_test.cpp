// Syntax errors, scoping rules and the parser's limits.
#include <gtest/gtest.h>

#include <string>

#include "compiler/compile_support.h"

namespace {

TEST(Parser, SyntaxErrorMessages) {
  struct Case {
    const char *source;
    const char *message;
  } cases[] = {
      {"x = = 1", "t:1: unexpected symbol near '='"},
      {"x", "t:1: syntax error near <eof>"},
      {"f() = 1", "t:1: syntax error near '='"},
      {"(a) = 1", "t:1: syntax error near '='"},
      {"a, f() = 1, 2", "t:1: syntax error near '='"},
      {"'abc'", "t:1: unexpected symbol near ''abc''"},
      {"x = 1 2", "t:1: unexpected symbol near '2'"},
      {"local a <const> = 1", "t:1: unexpected symbol near '<'"},
      {"end", "t:1: <eof> expected near 'end'"},
      {"until x", "t:1: <eof> expected near 'until'"},
      {"return 1 x = 2", "t:1: <eof> expected near 'x'"},
      {"do return 1 x = 2 end", "t:1: 'end' expected near 'x'"},
      {"for i do end", "t:1: '=' or 'in' expected near 'do'"},
      {"for i = 1 do end", "t:1: ',' expected near 'do'"},
      {"for a.b = 1, 2 do end", "t:1: '=' or 'in' expected near '.'"},
      {"local function f(a, ..., b) end", "t:1: ')' expected near ','"},
      {"function f(1) end", "t:1: <name> or '...' expected near '1'"},
      {"function f() return ... end",
       "t:1: cannot use '...' outside a vararg function near '...'"},
      {"f(", "t:1: unexpected symbol near <eof>"},
      {"f(1", "t:1: ')' expected near <eof>"},
      {"f(1\n\n", "t:3: ')' expected (to close '(' at line 1) near <eof>"},
      {"if x then\n", "t:2: 'end' expected (to close 'if' at line 1) near <eof>"},
      {"while x do\n", "t:2: 'end' expected (to close 'while' at line 1) near <eof>"},
      {"repeat\n", "t:2: 'until' expected (to close 'repeat' at line 1) near <eof>"},
      {"x = function()\n", "t:2: 'end' expected (to close 'function' at line 1) near <eof>"},
      {"x = {1, 2\n", "t:2: '}' expected (to close '{' at line 1) near <eof>"},
      {"x = {1, 2", "t:1: '}' expected near <eof>"},
      {"if x end", "t:1: 'then' expected near 'end'"},
      {"a.b:c = 1", "t:1: function arguments expected near '='"},
      {"local t = {} t.x.y", "t:1: syntax error near <eof>"},
      {"local 1", "t:1: <name> expected near '1'"},
      {"x = a.1", "t:1: unexpected symbol near '.1'"},
      {"x = a.", "t:1: <name> expected near <eof>"},
      {"x = y[1", "t:1: ']' expected near <eof>"},
      {"goto 1", "t:1: <name> expected near '1'"},
      {"x = $", "t:1: unexpected symbol near '$'"},
      {"x = \xC3", "t:1: unexpected symbol near char(195)"},
  };
  for (const Case &c : cases) {
    CompilerState s;
    EXPECT_EQ(s.error(c.source), c.message) << c.source;
  }
}

TEST(Parser, ZeroByteHasNoNearPart) {
  CompilerState s;
  // The length of 5 counts the zero byte, which a plain literal would lose. Its token code is 0,
  // and for that code the message has no "near" part.
  EXPECT_EQ(s.error(std::string("x = \0", 5)), "t:1: unexpected symbol");
}

// A break is resolved like a goto, but has its own message when no loop encloses it. Labels are
// visible in their own block and the blocks inside it, so one declared within "do ... end" can't
// be reached from after it. A forward goto may not skip a local declaration if the label still
// lies in that local's scope. A repeated label is reported at the second one and names the line of
// the first.
TEST(Parser, GotoAndLabelMessages) {
  struct Case {
    const char *source;
    const char *message;
  } cases[] = {
      {"break", "t:1: <break> at line 1 not inside a loop"},
      {"if x then\nbreak end", "t:2: <break> at line 2 not inside a loop"},
      {"function f() while 1 do end break end", "t:1: <break> at line 1 not inside a loop"},
      {"goto nowhere", "t:1: no visible label 'nowhere' for <goto> at line 1"},
      {"do ::l:: end goto l", "t:1: no visible label 'l' for <goto> at line 1"},
      {"do goto l; local a; ::l:: print(a) end",
       "t:1: <goto l> at line 1 jumps into the scope of local 'a'"},
      {"while c do goto continue; local x = 1; ::continue:: x = 2 end",
       "t:1: <goto continue> at line 1 jumps into the scope of local 'x'"},
      // until does not end the block for a label: the locals are in scope.
      {"repeat goto continue; local x ::continue:: until c",
       "t:1: <goto continue> at line 1 jumps into the scope of local 'x'"},
      {"::a:: ::a::", "t:1: label 'a' already defined on line 1"},
      {"::a::\ndo end ::b:: ::a::", "t:2: label 'a' already defined on line 1"},
  };
  for (const Case &c : cases) {
    CompilerState s;
    EXPECT_EQ(s.error(c.source), c.message) << c.source;
  }
}

// The counterparts of the rejected cases. In the first one only "end" follows the label, so the
// local counts as already out of scope and the jump is allowed; a statement after the label would
// make it an error. An inner block may reuse the name of an outer label, and a goto may leave its
// block forwards or backwards.
TEST(Parser, AcceptedGotosAndScopes) {
  const char *accepted[] = {
      "while c do goto continue; local x = 1; ::continue:: end",
      "::a:: do ::a:: end",
      "do goto l end ::l::",
      "::top:: do goto top end",
      "for i = 1, 2 do for j = 1, 2 do break end break end",
      "local x = x",
      "repeat local z = 1 until z",
      "return ...",
      "return",
      "return;",
      "do return end ::l::",
      "f{1} f'x' f\"y\" f[[z]]",
  };
  for (const char *source : accepted) {
    CompilerState s;
    // The message operand is evaluated only when the check fails, and then the top of the stack
    // holds the error text rather than the closure.
    EXPECT_EQ(s.load(source), KEZ_STATUS_OK) << source << ": " << s.top_text();
  }
}

TEST(Parser, LocalVariableLimit) {
  CompilerState s;
  // 200 locals are the most that one function may declare; the next one is the error.
  EXPECT_EQ(s.load("local " + names(200)), KEZ_STATUS_OK) << s.top_text();
  std::string error = s.error("local " + names(201));
  // rfind with position 0 matches only at the start, so this is a prefix test. The token named
  // after "near" is left open.
  EXPECT_EQ(error.rfind("t:1: too many local variables (limit is 200) in main function near", 0),
            0u)
      << error;
  error = s.error("\nfunction f()\nlocal " + names(201) + " end");
  EXPECT_EQ(error.rfind("t:3: too many local variables (limit is 200) in function at line 2", 0),
            0u)
      << error;
}

// Two outer functions are needed because one can't hold more than 200 locals. Each use is an
// assignment to an outer local, so none of them goes through _ENV, which would take up an upvalue
// of its own.
TEST(Parser, UpvalueLimit) {
  // The inner function sees 150 locals of each of the two outer functions.
  std::string source = "local " + names(150, "a") + "\nfunction f()\nlocal " + names(150, "b") +
                       "\nreturn function()\n";
  std::string uses;
  for (int i = 1; i <= 150; i++) uses += "a" + std::to_string(i) + "=1 ";
  // 150 + 105 makes exactly 255 upvalues, the limit. The b106 added below is the 256th.
  for (int i = 1; i <= 105; i++) uses += "b" + std::to_string(i) + "=1 ";
  CompilerState s;
  EXPECT_EQ(s.load(source + uses + "end end"), KEZ_STATUS_OK) << s.top_text();
  std::string error = s.error(source + uses + "b106=1 end end");
  EXPECT_NE(error.find("too many upvalues (limit is 255) in function at line 4"),
            std::string::npos)
      << error;
}

TEST(Parser, NestingLimit) {
  CompilerState s;
  // 190 stays below the limit with some room for the levels used outside the parentheses.
  EXPECT_EQ(s.load("x = " + repeat("(", 190) + "1" + repeat(")", 190)), KEZ_STATUS_OK) << s.top_text();
  std::string error = s.error("x = " + repeat("(", 201) + "1" + repeat(")", 201));
  EXPECT_NE(error.find("too many C levels (limit is 200) in main function"), std::string::npos)
      << error;
  // Nested blocks draw on the same limit as nested expressions.
  error = s.error(repeat("do ", 201) + repeat("end ", 201));
  EXPECT_NE(error.find("C levels"), std::string::npos) << error;
  // The levels are given back after an error: the state parses again.
  EXPECT_EQ(s.load("x = " + repeat("(", 190) + "1" + repeat(")", 190)), KEZ_STATUS_OK) << s.top_text();
}

TEST(Parser, MethodsGetSelf) {
  CompilerState s;
  Proto *p = s.compile("local t = {a = {b = {}}} function t.a.b:m(x) return self end");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->proto_count, 1);
  // The method is the only nested function of the chunk, which the count above guarantees.
  Proto *m = p->protos[0];
  // The colon form adds self in front of the declared parameters, so m(x) has two. Parameters are
  // the first entries of the local variable list, in order.
  EXPECT_EQ(m->param_count, 2);
  ASSERT_GE(m->local_var_count, 2);
  EXPECT_STREQ(str_bytes(m->local_vars[0].name), "self");
  EXPECT_STREQ(str_bytes(m->local_vars[1].name), "x");
}

TEST(Parser, OperatorPriorities) {
  // Folding shows the grouping: each chunk leaves one constant.
  struct Case {
    const char *source;
    double value;
  } cases[] = {
      {"local a = 1 + 2 * 3 ^ 2 ^ 2", 163},
      {"local a = 2 ^ -3", 0.125},
      {"local a = -2 ^ 2", -4},
      {"local a = 7 - 2 - 1", 4},
      {"local a = 2 * 3 % 4", 2},
      {"local a = 1 - 2 ^ 2 * 3", -11},
  };
  // Power binds tightest and groups to the right: 3 ^ 2 ^ 2 is 3 ^ 4 = 81, doubled is 162, plus 1
  // is 163. It also comes before a minus on its left, so -2 ^ 2 is -4. The other operators group
  // to the left: 7 - 2 - 1 is 4, not 6, and 2 * 3 % 4 is 6 % 4 = 2.
  for (const Case &c : cases) {
    CompilerState s;
    Proto *p = s.compile(c.source);
    ASSERT_TRUE(p);
    // More than one constant would mean that the expression wasn't folded, and then the first
    // constant wouldn't be the result.
    ASSERT_EQ(p->constant_count, 1) << c.source;
    EXPECT_EQ(val_number(&p->constants[0]), c.value) << c.source;
  }
  // not a == b is (not a) == b; a < b < c compares a < b with c.
  CompilerState s;
  // The locals a, b, c, x and y take registers 0 to 4 in order of declaration, which is how to
  // read the operands below.
  Proto *p = s.compile("local a, b, c; local x = not a == b; local y = a < b < c");
  ASSERT_TRUE(p);
  std::string code = listing(p);
  // Register 3 gets "not a" first and is then compared with b in register 1. With the other
  // grouping, EQ would come before NOT.
  EXPECT_NE(code.find("NOT 3 0\nEQ 1 3 1\n"), std::string::npos) << code;
  // The LOADBOOL pair turns the result of a < b into a boolean in register 4, and the second LT
  // compares that with c in register 2.
  EXPECT_NE(code.find("LT 1 0 1\nJMP 0 1\nLOADBOOL 4 0 1\nLOADBOOL 4 1 0\nLT 1 4 2\n"),
            std::string::npos)
      << code;
}

}  // namespace
