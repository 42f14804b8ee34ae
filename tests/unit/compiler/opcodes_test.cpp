/*
 * Checks that instruction fields survive packing and unpacking, and that the opcode tables agree
 * with the opcode numbers. The first test builds instructions and reads their fields back, up to
 * the limits; the second samples names, formats and operand modes, so a reordered opcode or table
 * entry shows up here.
 */
#include <gtest/gtest.h>

#include "compiler/opcodes.h"

TEST(Opcodes, EncodingOfFields) {
  // A jump still under construction: opcode 23, A 0, Bx 131070.
  EXPECT_EQ(make_AsBx(OP_JMP, 0, NO_JUMP), 0x7FFF8017u);
  Instruction i = make_ABC(OP_ADD, 7, as_constant(3), 300);
  EXPECT_EQ(get_opcode(i), OP_ADD);
  EXPECT_EQ(get_A(i), 7);
  EXPECT_TRUE(is_constant(get_B(i)));
  EXPECT_EQ(constant_index(get_B(i)), 3);
  EXPECT_EQ(get_C(i), 300);
  // Overwriting C must leave the neighbouring fields alone, hence the second look at A below.
  set_C(&i, 5);
  EXPECT_EQ(get_C(i), 5);
  EXPECT_EQ(get_A(i), 7);
  EXPECT_EQ(get_Ax(make_Ax(OP_EXTRAARG, MAX_AX)), MAX_AX);
  EXPECT_EQ(get_sBx(make_AsBx(OP_FORLOOP, 1, -MAX_SBX)), -MAX_SBX);
  // The signed range is lopsided: it goes down to -MAX_SBX but up to MAX_SBX + 1.
  EXPECT_EQ(get_sBx(make_AsBx(OP_FORLOOP, 1, MAX_SBX + 1)), MAX_SBX + 1);
}

TEST(Opcodes, ModeTable) {
  EXPECT_EQ(OPCODE_COUNT, 40);
  EXPECT_STREQ(OPCODE_NAMES[OP_MOVE], "MOVE");
  EXPECT_STREQ(OPCODE_NAMES[OP_EXTRAARG], "EXTRAARG");
  // A null entry after the last name ends the table, so it can be walked without the count.
  EXPECT_EQ(OPCODE_NAMES[OPCODE_COUNT], nullptr);
  EXPECT_TRUE(test_mode(OP_EQ));
  EXPECT_TRUE(test_mode(OP_TESTSET));
  EXPECT_FALSE(test_mode(OP_JMP));
  EXPECT_TRUE(sets_A(OP_TESTSET));
  EXPECT_FALSE(sets_A(OP_SETTABLE));
  EXPECT_EQ(b_mode(OP_LOADK), OPERAND_K);
  EXPECT_EQ(format(OP_LOADK), FORMAT_ABX);
  EXPECT_EQ(format(OP_JMP), FORMAT_ASBX);
  EXPECT_EQ(format(OP_EXTRAARG), FORMAT_AX);
  EXPECT_EQ(c_mode(OP_GETTABUP), OPERAND_K);
}
