// Naming a register by symbolic execution of hand-made code: which
// instruction last wrote it, across forward jumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/opcodes.h"
#include "core/func.h"
#include "core/mem.h"
#include "core/str.h"
#include "debug/dbg.h"
#include "debug_fixture.h"

using DescribeTest = DebugTest;

namespace {

// A prototype with the given code, the string constants "a" and "b", the
// number constant 7 and one upvalue named _ENV. The collector does not run
// while the tests use it; the state frees it at close.
Proto *make_proto(KezThread *T, const std::vector<Instruction> &code) {
  Proto *p = func_new_proto(T);
  // The prototype gets its own copy of the code, allocated through the state, so it does not
  // depend on the caller's vector.
  p->code = mem_new_vector<Instruction>(T, code.size());
  for (size_t i = 0; i < code.size(); i++) p->code[i] = code[i];
  p->code_size = static_cast<int32_t>(code.size());
  // The slot order is what the cases index: OP_LOADK with 0 or 1 loads a string and with 2 the
  // number. The count is set before the slots are filled, and str_new_cstring allocates in
  // between, so this too relies on the collector staying idle.
  p->constants = mem_new_vector<Value>(T, 3);
  p->constant_count = 3;
  set_string(&p->constants[0], str_new_cstring(T, "a"));
  set_string(&p->constants[1], str_new_cstring(T, "b"));
  set_number(&p->constants[2], 7);
  p->upvalue_descs = mem_new_vector<UpvalueDesc>(T, 1);
  p->upvalue_desc_count = 1;
  // The OP_GETTABUP cases go through upvalue 0, and this name is what lets them expect "global" as
  // the kind.
  p->upvalue_descs[0].name = str_new_cstring(T, "_ENV");
  p->upvalue_descs[0].in_stack = 1;
  p->upvalue_descs[0].index = 0;
  p->max_stack_size = 8;
  return p;
}

// Constant operands for the instruction fields that can hold either a register or a constant. The
// indices must match the order in make_proto.
const int KA = as_constant(0), KB = as_constant(1), K7 = as_constant(2);

}  // namespace

TEST_F(DescribeTest, FindsTheLastWriterOfARegister) {
  // Jump offsets count from the instruction after the jump. In the second case the jump at 1 with
  // offset 1 lands on the call at 3, so the write of "b" at 2 is skipped and "a" stands. In the
  // third, offset 2 lands at 4, past the call at 3, so "b" is expected.
  struct Case {
    const char *what;
    std::vector<Instruction> code;
    // In each case this is also the base register of the final call.
    int reg;
    std::string expected;  // "kind name" or "none"
  } cases[] = {
      {"global through _ENV",
       {make_ABC(OP_GETTABUP, 0, 0, KA), make_ABC(OP_CALL, 0, 1, 1)}, 0, "global a"},
      {"code jumped over is skipped",
       {make_ABC(OP_GETTABUP, 0, 0, KA), make_AsBx(OP_JMP, 0, 1), make_ABC(OP_GETTABUP, 0, 0, KB),
        make_ABC(OP_CALL, 0, 1, 1)},
       0, "global a"},
      {"a jump past the erroring instruction is not followed",
       {make_ABC(OP_GETTABUP, 0, 0, KA), make_AsBx(OP_JMP, 0, 2), make_ABC(OP_GETTABUP, 0, 0, KB),
        make_ABC(OP_CALL, 0, 1, 1), make_ABC(OP_RETURN, 0, 1, 0)},
       0, "global b"},
      {"a move from a lower register",
       {make_ABC(OP_GETUPVAL, 1, 0, 0), make_ABC(OP_MOVE, 2, 1, 0), make_ABC(OP_CALL, 2, 1, 1)}, 2,
       "upvalue _ENV"},
      {"a move from a higher register names nothing",
       {make_ABC(OP_GETUPVAL, 3, 0, 0), make_ABC(OP_MOVE, 2, 3, 0), make_ABC(OP_CALL, 2, 1, 1)}, 2,
       "none"},
      {"string constant", {make_ABx(OP_LOADK, 0, 0), make_ABC(OP_CALL, 0, 1, 1)}, 0, "constant a"},
      {"number constant", {make_ABx(OP_LOADK, 0, 2), make_ABC(OP_CALL, 0, 1, 1)}, 0, "none"},
      {"field keyed by a register holding a constant",
       {make_ABx(OP_LOADK, 1, 1), make_ABC(OP_GETTABLE, 0, 2, 1), make_ABC(OP_CALL, 0, 1, 1)}, 0,
       "field b"},
      {"field keyed by a number", {make_ABC(OP_GETTABLE, 0, 2, K7), make_ABC(OP_CALL, 0, 1, 1)}, 0,
       "field ?"},
      {"method", {make_ABC(OP_SELF, 0, 1, KB), make_ABC(OP_CALL, 0, 2, 1)}, 0, "method b"},
      {"nil loaded over a range",
       {make_ABC(OP_GETTABUP, 2, 0, KA), make_ABC(OP_LOADNIL, 1, 1, 0), make_ABC(OP_CALL, 2, 1, 1)},
       2, "none"},
      {"a call changes every register from its base",
       {make_ABC(OP_GETTABUP, 3, 0, KA), make_ABC(OP_CALL, 1, 1, 1), make_ABC(OP_CALL, 3, 1, 1)}, 3,
       "none"},
      {"a call leaves registers below its base",
       {make_ABC(OP_GETTABUP, 0, 0, KA), make_ABC(OP_CALL, 1, 1, 1), make_ABC(OP_CALL, 0, 1, 1)}, 0,
       "global a"},
      {"nothing wrote it", {make_ABC(OP_CALL, 0, 1, 1)}, 0, "none"},
  };
  for (const Case &c : cases) {
    Proto *p = make_proto(T, c.code);
    const char *name = nullptr;
    // The instruction asked about is the last one that is not OP_RETURN; a trailing return only
    // gives a jump somewhere to land. The loop has no lower bound, so a case needs at least one
    // other instruction.
    int last_pc = p->code_size - 1;
    while (get_opcode(p->code[last_pc]) == OP_RETURN) last_pc--;
    const char *kind = dbg_describe_register(p, last_pc, c.reg, &name);
    // A null kind means that no name was found, and name is then left unread.
    std::string got = kind == nullptr ? "none" : std::string(kind) + " " + name;
    EXPECT_EQ(got, c.expected) << c.what;
  }
}
