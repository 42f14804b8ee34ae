// Code generation: complete listings of small chunks, constant folding and
// de-duplication, nil merging, conditional code, constructors, limits and
// debug information.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "compiler/compile_support.h"
#include "compiler/opcodes.h"
#include "core/number.h"

namespace {

std::string list_of(const char *source) {
  CompilerState s;
  Proto *p = s.compile(source);
  return p ? listing(p) : "";
}

TEST(Code, ListingsOfSmallChunks) {
  struct Case {
    const char *source;
    const char *code;
  } cases[] = {
      {"local a = 1", "LOADK 0 0\nRETURN 0 1\n"},
      {"x = y .. z",
       "GETTABUP 0 0 257\nGETTABUP 1 0 258\nCONCAT 0 0 1\nSETTABUP 0 256 0\nRETURN 0 1\n"},
      {"local x = a < b",
       "GETTABUP 0 0 256\nGETTABUP 1 0 257\nLT 1 0 1\nJMP 0 1\nLOADBOOL 0 0 1\nLOADBOOL 0 1 0\n"
       "RETURN 0 1\n"},
      // a > b is b < a; a >= b is b <= a; a ~= b is EQ with A 0.
      {"local a, b; local x = a > b", "LOADNIL 0 1\nLT 1 1 0\nJMP 0 1\nLOADBOOL 2 0 1\n"
                                      "LOADBOOL 2 1 0\nRETURN 0 1\n"},
      {"local a, b; local x = a ~= b", "LOADNIL 0 1\nEQ 0 0 1\nJMP 0 1\nLOADBOOL 2 0 1\n"
                                       "LOADBOOL 2 1 0\nRETURN 0 1\n"},
      // Right-nested concatenation: one CONCAT over three registers.
      {"local x = a .. b .. c",
       "GETTABUP 0 0 256\nGETTABUP 1 0 257\nGETTABUP 2 0 258\nCONCAT 0 0 2\nRETURN 0 1\n"},
      // Consecutive nil loads merge.
      {"local a, b, c local d", "LOADNIL 0 3\nRETURN 0 1\n"},
      {"local a local b = nil local c", "LOADNIL 0 2\nRETURN 0 1\n"},
      // A label is a jump target: no merging across it.
      {"local a ::l:: local b", "LOADNIL 0 0\nLOADNIL 1 0\nRETURN 0 1\n"},
      // A call statement keeps no results (C 1); an open call has C 0.
      {"f()", "GETTABUP 0 0 256\nCALL 0 1 1\nRETURN 0 1\n"},
      {"f(g())", "GETTABUP 0 0 256\nGETTABUP 1 0 257\nCALL 1 1 0\nCALL 0 0 1\nRETURN 0 1\n"},
      {"return f(1)", "GETTABUP 0 0 256\nLOADK 1 1\nTAILCALL 0 2 0\nRETURN 0 0\nRETURN 0 1\n"},
      {"return (f(1))", "GETTABUP 0 0 256\nLOADK 1 1\nCALL 0 2 2\nRETURN 0 2\nRETURN 0 1\n"},
      {"return ...", "VARARG 0 0\nRETURN 0 0\nRETURN 0 1\n"},
      {"local a, b = ...", "VARARG 0 3\nRETURN 0 1\n"},
      {"local t = {} t.x = t.y", "NEWTABLE 0 0 0\nGETTABLE 1 0 257\nSETTABLE 0 256 1\n"
                                 "RETURN 0 1\n"},
      {"local o; o:m(1)", "LOADNIL 0 0\nSELF 1 0 256\nLOADK 3 1\nCALL 1 3 1\nRETURN 0 1\n"},
      // not in a condition: the NOT is dropped, TEST with C 1 decides.
      {"if not a then b() end", "GETTABUP 0 0 256\nTEST 0 1\nJMP 0 2\nGETTABUP 0 0 257\n"
                                "CALL 0 1 1\nRETURN 0 1\n"},
      // if c then break end: one test and one jump to the loop exit.
      {"while c do if c then break end end",
       "GETTABUP 0 0 256\nTEST 0 0\nJMP 0 4\nGETTABUP 0 0 256\nTEST 0 1\nJMP 0 1\nJMP 0 -7\n"
       "RETURN 0 1\n"},
      // The value of x may be the result: TESTSET copies it into y.
      {"local x = 1 local y = x and b", "LOADK 0 0\nTESTSET 1 0 0\nJMP 0 1\nGETTABUP 1 0 257\n"
                                        "RETURN 0 1\n"},
      {"local x = a and b or c", "GETTABUP 0 0 256\nTEST 0 0\nJMP 0 3\nGETTABUP 0 0 257\n"
                                 "TEST 0 1\nJMP 0 1\nGETTABUP 0 0 258\nRETURN 0 1\n"},
      // Both values are read before either is stored.
      {"local a, b; a, b = b, a", "LOADNIL 0 1\nMOVE 2 1\nMOVE 1 0\nMOVE 0 2\nRETURN 0 1\n"},
      // t[i], i = 1, 2 indexes t with the old i, copied first.
      {"local t, i = {}, 1; t[i], i = 1, 2",
       "NEWTABLE 0 0 0\nLOADK 1 0\nMOVE 2 1\nLOADK 3 0\nLOADK 1 1\nSETTABLE 0 2 3\n"
       "RETURN 0 1\n"},
      {"for i = 1, 3 do end", "LOADK 0 0\nLOADK 1 1\nLOADK 2 0\nFORPREP 0 0\nFORLOOP 0 -1\n"
                              "RETURN 0 1\n"},
      {"for k, v in p do end", "GETTABUP 0 0 256\nLOADNIL 1 1\nJMP 0 0\nTFORCALL 0 2\n"
                               "TFORLOOP 2 -2\nRETURN 0 1\n"},
      {"local x = not nil", "LOADBOOL 0 1 0\nRETURN 0 1\n"},
      {"local x = -y", "GETTABUP 0 0 256\nUNM 0 0\nRETURN 0 1\n"},
      {"local x = #'abc'", "LOADK 0 0\nLEN 0 0\nRETURN 0 1\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(list_of(c.source), c.code) << c.source;
}

TEST(Code, ConstantFolding) {
  struct Case {
    const char *source;
    double value;  // the one constant of a folded expression
  } folded[] = {
      {"local a = 2 ^ 10", 1024}, {"local a = -(3)", -3},   {"local a = 10 % 3", 1},
      {"local a = 1 + 2 * 3", 7}, {"local a = -2 ^ 2", -4}, {"local a = 2 ^ -1", 0.5},
      {"local a = 1 - -1", 2},    {"local a = 2 ^ 3 ^ 2", 512},
  };
  for (const Case &c : folded) {
    CompilerState s;
    Proto *p = s.compile(c.source);
    ASSERT_TRUE(p);
    EXPECT_EQ(listing(p), "LOADK 0 0\nRETURN 0 1\n") << c.source;
    ASSERT_EQ(p->constant_count, 1) << c.source;
    EXPECT_EQ(val_number(&p->constants[0]), c.value) << c.source;
  }
  // Division and modulo by zero stay for the runtime; a NaN result folds.
  const char *not_folded[][2] = {
      {"local a = 1 / 0", "DIV 0 257 256\nRETURN 0 1\n"},
      {"local a = 1 % 0", "MOD 0 257 256\nRETURN 0 1\n"},
      {"local a = 1 / -0", "DIV 0 257 256\nRETURN 0 1\n"},
      {"local a = 1 + x", "GETTABUP 0 0 256\nADD 0 257 0\nRETURN 0 1\n"},
  };
  for (auto &c : not_folded) EXPECT_EQ(list_of(c[0]), c[1]) << c[0];
  CompilerState s;
  Proto *p = s.compile("local a = (1e308 * 10) - (1e308 * 10)");
  ASSERT_TRUE(p);
  EXPECT_EQ(listing(p), "LOADK 0 0\nRETURN 0 1\n");
  EXPECT_TRUE(std::isnan(val_number(&p->constants[0])));
}

TEST(Code, ConstantsAreSharedButZeroSignsDiffer) {
  CompilerState s;
  Proto *p = s.compile("local a, b, c, d, e = 0, -0, 'x', 'x', 0");
  ASSERT_TRUE(p);
  EXPECT_EQ(listing(p), "LOADK 0 0\nLOADK 1 1\nLOADK 2 2\nLOADK 3 2\nLOADK 4 0\nRETURN 0 1\n");
  ASSERT_EQ(p->constant_count, 3);
  EXPECT_FALSE(std::signbit(val_number(&p->constants[0])));
  EXPECT_TRUE(std::signbit(val_number(&p->constants[1])));
  EXPECT_TRUE(val_is_string(&p->constants[2]));
  // A number and a string whose bytes are the number's raw representation
  // are different constants.
  double zero = 0;
  std::string raw(reinterpret_cast<const char *>(&zero), sizeof zero);
  std::string escaped;
  for (unsigned char ch : raw) escaped += "\\" + std::to_string(ch);
  Proto *q = s.compile("local a, b = 0, '" + escaped + "'");
  ASSERT_TRUE(q);
  EXPECT_EQ(listing(q), "LOADK 0 0\nLOADK 1 1\nRETURN 0 1\n");
  ASSERT_EQ(q->constant_count, 2);
  EXPECT_TRUE(val_is_number(&q->constants[0]));
  EXPECT_TRUE(val_is_string(&q->constants[1]));
}

TEST(Code, LargeConstantIndices) {
  // A comparison with the 300th constant loads it into a register first.
  std::string items;
  for (int i = 0; i < 300; i++) items += "'s" + std::to_string(i) + "',";
  CompilerState s;
  Proto *p = s.compile("local y; local t = {" + items + "}; return y == 's299'");
  ASSERT_TRUE(p);
  std::string code = listing(p);
  EXPECT_NE(code.find("LOADK 2 299\nEQ 1 0 2\n"), std::string::npos) << code;

  // Constant 262144 needs LOADKX and EXTRAARG.
  std::string numbers;
  for (int i = 0; i <= 262144; i++) numbers += std::to_string(i) + ",";
  Proto *q = s.compile("local t = {" + numbers + "}");
  ASSERT_TRUE(q);
  std::vector<std::string> lines = disassemble(q);
  bool found = false;
  for (size_t i = 0; i + 1 < lines.size(); i++)
    if (lines[i].rfind("LOADKX ", 0) == 0 && lines[i + 1] == "EXTRAARG 262144") found = true;
  EXPECT_TRUE(found);
  EXPECT_NE(listing(q).find("LOADK 44 262143\n"), std::string::npos);
}

TEST(Code, TableConstructors) {
  struct Case {
    const char *source;
    const char *code;
  } cases[] = {
      {"local t = {1, 2, 3, f()}", "NEWTABLE 0 3 0\nLOADK 1 0\nLOADK 2 1\nLOADK 3 2\n"
                                   "GETTABUP 4 0 259\nCALL 4 1 0\nSETLIST 0 0 1\nRETURN 0 1\n"},
      {"local t = {x = 1, [k] = 2, 3}", "NEWTABLE 0 1 2\nSETTABLE 0 256 257\n"
                                        "GETTABUP 1 0 258\nSETTABLE 0 1 259\nLOADK 1 4\n"
                                        "SETLIST 0 1 1\nRETURN 0 1\n"},
      {"local t = {...}", "NEWTABLE 0 0 0\nVARARG 1 0\nSETLIST 0 0 1\nRETURN 0 1\n"},
      {"local t = {1;}", "NEWTABLE 0 1 0\nLOADK 1 0\nSETLIST 0 1 1\nRETURN 0 1\n"},
      {"local t = {x = 1,}", "NEWTABLE 0 0 1\nSETTABLE 0 256 257\nRETURN 0 1\n"},
      {"local t = {(f())}", "NEWTABLE 0 1 0\nGETTABUP 1 0 256\nCALL 1 1 2\nSETLIST 0 1 1\n"
                            "RETURN 0 1\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(list_of(c.source), c.code) << c.source;
}

TEST(Code, ConstructorFlushes) {
  CompilerState s;
  Proto *p = s.compile("local t = {" + repeat("1,", 120) + "}");
  ASSERT_TRUE(p);
  std::vector<std::string> setlists;
  for (const std::string &line : disassemble(p))
    if (line.rfind("SETLIST", 0) == 0) setlists.push_back(line);
  EXPECT_EQ(setlists, (std::vector<std::string>{"SETLIST 0 50 1", "SETLIST 0 50 2",
                                                "SETLIST 0 20 3"}));
  EXPECT_EQ(get_B(p->code[0]), num_int_to_float_byte(120));

  // Block 512 no longer fits C: it travels in an EXTRAARG.
  Proto *q = s.compile("local t = {" + repeat("1,", 511 * 50 + 1) + "}");
  ASSERT_TRUE(q);
  std::vector<std::string> lines = disassemble(q);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "SETLIST 0 1 0");
  EXPECT_EQ(lines[lines.size() - 2], "EXTRAARG 512");
}

TEST(Code, FunctionsEndWithReturn) {
  CompilerState s;
  Proto *p = s.compile("local function f() end local g = function(a, ...) return a end");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->proto_count, 2);
  EXPECT_EQ(listing(p), "CLOSURE 0 0\nCLOSURE 1 1\nRETURN 0 1\n");
  EXPECT_EQ(listing(p->protos[0]), "RETURN 0 1\n");
  EXPECT_EQ(listing(p->protos[1]), "RETURN 0 2\nRETURN 0 1\n");
  EXPECT_EQ(p->protos[1]->param_count, 1);
  EXPECT_EQ(p->protos[1]->is_vararg, 1);
  EXPECT_EQ(p->protos[0]->is_vararg, 0);
}

TEST(Code, CapturedLoopLocalsAreClosed) {
  // Every iteration closes the upvalue of x, and so does break.
  const char *source = "while c do local x; f(function() return x end); if c then break end end";
  std::string code = list_of(source);
  EXPECT_NE(code.find("JMP 1 "), std::string::npos) << code;
  CompilerState s;
  Proto *p = s.compile(source);
  ASSERT_TRUE(p);
  int closing = 0;
  for (int pc = 0; pc < p->code_size; pc++)
    if (get_opcode(p->code[pc]) == OP_JMP && get_A(p->code[pc]) == 1) closing++;
  EXPECT_EQ(closing, 2);  // the break and the block's normal exit
}

TEST(Code, RegisterLimit) {
  // 200 locals use registers 0-199; the call uses 200 and its arguments.
  std::string locals = "local " + names(200) + "\n";
  CompilerState s;
  EXPECT_TRUE(s.compile(locals + "f(" + names(48, "a") + ")"));
  std::string error = s.error(locals + "f(" + names(49, "a") + ")");
  EXPECT_NE(error.find("t:2: function or expression too complex"), std::string::npos) << error;
}

TEST(Code, JumpLimit) {
  CompilerState s;
  std::string body = repeat("y=1 ", 131071);
  EXPECT_TRUE(s.compile("if x then " + body + "end"));
  std::string error = s.error("if x then " + body + "y=1 end");
  EXPECT_NE(error.find("control structure too long"), std::string::npos) << error;
}

TEST(Code, LineInformation) {
  CompilerState s;
  Proto *p = s.compile("f(\n1,\n2)\nlocal a = b\n+\nc\nfor i = 1,\n2 do\nend");
  ASSERT_TRUE(p);
  std::vector<std::string> code = disassemble(p);
  auto line_of = [&](const std::string &prefix) {
    for (size_t pc = 0; pc < code.size(); pc++)
      if (code[pc].rfind(prefix, 0) == 0) return p->line_info[pc];
    return -1;
  };
  EXPECT_EQ(line_of("CALL"), 1);     // where the called expression began
  EXPECT_EQ(line_of("LOADK 2"), 3);  // the second argument
  EXPECT_EQ(line_of("ADD"), 5);      // the operator's line
  EXPECT_EQ(line_of("FORPREP"), 8);
  EXPECT_EQ(line_of("FORLOOP"), 7);  // the for line
  EXPECT_EQ(p->line_info[p->code_size - 1], 9);
  EXPECT_EQ(p->line_info_size, p->code_size);
}

TEST(Code, LocalAndUpvalueDebugInformation) {
  CompilerState s;
  Proto *p = s.compile(
      "local a = 1 do local b = 2 end local c = 3\n"
      "function g() return a, function() return c, y end end");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->local_var_count, 3);
  struct Expected {
    const char *name;
    int start, end;
  } locals[] = {{"a", 1, 6}, {"b", 2, 2}, {"c", 3, 6}};
  for (int i = 0; i < 3; i++) {
    EXPECT_STREQ(str_bytes(p->local_vars[i].name), locals[i].name);
    EXPECT_EQ(p->local_vars[i].start_pc, locals[i].start) << locals[i].name;
    EXPECT_EQ(p->local_vars[i].end_pc, locals[i].end) << locals[i].name;
  }
  ASSERT_EQ(p->upvalue_desc_count, 1);
  EXPECT_STREQ(str_bytes(p->upvalue_descs[0].name), "_ENV");
  EXPECT_EQ(p->upvalue_descs[0].in_stack, 1);
  EXPECT_EQ(p->upvalue_descs[0].index, 0);

  Proto *g = p->protos[0];
  EXPECT_EQ(g->line_defined, 2);
  EXPECT_EQ(g->last_line_defined, 2);
  ASSERT_EQ(g->upvalue_desc_count, 3);  // a, then c and _ENV for the inner function
  EXPECT_STREQ(str_bytes(g->upvalue_descs[0].name), "a");
  EXPECT_EQ(g->upvalue_descs[0].in_stack, 1);
  EXPECT_EQ(g->upvalue_descs[0].index, 0);
  Proto *inner = g->protos[0];
  ASSERT_EQ(inner->upvalue_desc_count, 2);
  EXPECT_STREQ(str_bytes(inner->upvalue_descs[0].name), "c");
  EXPECT_EQ(inner->upvalue_descs[0].in_stack, 0);  // reuses g's upvalue
  EXPECT_EQ(inner->upvalue_descs[0].index, 1);
  EXPECT_STREQ(str_bytes(inner->upvalue_descs[1].name), "_ENV");
  EXPECT_EQ(inner->upvalue_descs[1].in_stack, 0);
  EXPECT_EQ(inner->upvalue_descs[1].index, 2);
}

TEST(Code, LocalEnvRedirectsFreeNames) {
  EXPECT_EQ(list_of("local _ENV = {} x = 1"),
            "NEWTABLE 0 0 0\nSETTABLE 0 256 257\nRETURN 0 1\n");
  EXPECT_EQ(list_of("local function f(_ENV) return x end"), "CLOSURE 0 0\nRETURN 0 1\n");
  CompilerState s;
  Proto *p = s.compile("local function f(_ENV) return x end");
  ASSERT_TRUE(p);
  EXPECT_EQ(listing(p->protos[0]), "GETTABLE 1 0 256\nRETURN 1 2\nRETURN 0 1\n");
}

}  // namespace

namespace {

TEST(Code, LongNamesShareTheAnchoredString) {
  // A long string is made anew at each occurrence; the lexer hands out the
  // copy its lookup table anchors, so all uses in a function share it.
  std::string name(60, 'v');
  CompilerState s;
  Proto *p = s.compile("local " + name + " = 1 return " + name + ", '" + name + "'");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->local_var_count, 1);
  ASSERT_EQ(p->constant_count, 2);
  ASSERT_TRUE(val_is_string(&p->constants[1]));
  EXPECT_EQ(val_string(&p->constants[1]), p->local_vars[0].name);
  EXPECT_EQ(str_bytes(p->local_vars[0].name), name);
}

}  // namespace
