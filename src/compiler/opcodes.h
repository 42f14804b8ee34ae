// Instruction words: layout, operand limits, the RK encoding and the
// opcode list with its mode table (generated from opcodes.def).
#ifndef KEZ_COMPILER_OPCODES_H
#define KEZ_COMPILER_OPCODES_H

#include <cstdint>

#include "core/object.h"

// An opcode's number is its position in the list, so reordering opcodes.def renumbers the
// instructions and both tables together.
enum OpCode {
#define OPCODE(name, mode, meaning) OP_##name,
#include "compiler/opcodes.def"
#undef OPCODE
  // Stays last so that it equals the number of opcodes, which must fit the six-bit opcode field.
  OPCODE_COUNT
};

// format() casts the low two bits of a mode byte to this enum, so the order is part of the
// encoding. OperandKind is tied to b_mode() and c_mode() in the same way.
enum OpFormat { FORMAT_ABC, FORMAT_ABX, FORMAT_ASBX, FORMAT_AX };
enum OperandKind { OPERAND_N, OPERAND_U, OPERAND_R, OPERAND_K };

// Field widths and positions: opcode 0-5, A 6-13, C 14-22, B 23-31.
constexpr int SIZE_OP = 6, SIZE_A = 8, SIZE_B = 9, SIZE_C = 9;
// Bx joins C and B into one 18-bit field; Ax adds A for 26 bits.
constexpr int SIZE_BX = SIZE_B + SIZE_C, SIZE_AX = SIZE_A + SIZE_BX;
constexpr int POS_OP = 0, POS_A = POS_OP + SIZE_OP, POS_C = POS_A + SIZE_A,
              POS_B = POS_C + SIZE_C, POS_BX = POS_C, POS_AX = POS_A;

constexpr int MAX_A = (1 << SIZE_A) - 1;
constexpr int MAX_BC = (1 << SIZE_B) - 1;
constexpr int MAX_BX = (1 << SIZE_BX) - 1;
// Bias for signed operands: sBx is stored as sBx + 131071, so it runs from -131071 to 131072, and
// -1 is stored as 131070.
constexpr int MAX_SBX = MAX_BX >> 1;
constexpr int MAX_AX = (1 << SIZE_AX) - 1;
// Top bit of a nine-bit operand, 256. When set, the low eight bits are a constant index; when
// clear, the operand is a register.
constexpr int RK_CONSTANT_BIT = 1 << (SIZE_B - 1);
constexpr int MAX_RK_INDEX = RK_CONSTANT_BIT - 1;
constexpr int NO_REG = MAX_A;
constexpr int NO_JUMP = -1;
constexpr int FIELDS_PER_FLUSH = 50;

// For size 9 and pos 14 this gives 0x7FC000. The size must stay below 32, as a wider shift is
// undefined.
inline uint32_t bit_mask(int size, int pos) { return ((~(~0u << size)) << pos); }

inline OpCode get_opcode(Instruction i) { return static_cast<OpCode>((i >> POS_OP) & 0x3F); }
inline int get_A(Instruction i) { return static_cast<int>((i >> POS_A) & 0xFF); }
inline int get_B(Instruction i) { return static_cast<int>((i >> POS_B) & 0x1FF); }
inline int get_C(Instruction i) { return static_cast<int>((i >> POS_C) & 0x1FF); }
inline int get_Bx(Instruction i) { return static_cast<int>((i >> POS_BX) & 0x3FFFF); }
inline int get_sBx(Instruction i) { return get_Bx(i) - MAX_SBX; }
inline int get_Ax(Instruction i) { return static_cast<int>((i >> POS_AX) & 0x3FFFFFF); }

// Clears the field, then writes the value cut to its width, so neighbouring fields survive but an
// oversized value silently loses its high bits.
inline void set_field(Instruction *i, int value, int size, int pos) {
  *i = (*i & ~bit_mask(size, pos)) | ((static_cast<uint32_t>(value) << pos) & bit_mask(size, pos));
}
inline void set_opcode(Instruction *i, OpCode op) { set_field(i, op, SIZE_OP, POS_OP); }
inline void set_A(Instruction *i, int v) { set_field(i, v, SIZE_A, POS_A); }
inline void set_B(Instruction *i, int v) { set_field(i, v, SIZE_B, POS_B); }
inline void set_C(Instruction *i, int v) { set_field(i, v, SIZE_C, POS_C); }
inline void set_Bx(Instruction *i, int v) { set_field(i, v, SIZE_BX, POS_BX); }
inline void set_sBx(Instruction *i, int v) { set_Bx(i, v + MAX_SBX); }
inline void set_Ax(Instruction *i, int v) { set_field(i, v, SIZE_AX, POS_AX); }

// Operands must already fit, as nothing masks them here: a C of 512 would set the lowest bit of B.
inline Instruction make_ABC(OpCode op, int a, int b, int c) {
  return (static_cast<uint32_t>(op) << POS_OP) | (static_cast<uint32_t>(a) << POS_A) |
         (static_cast<uint32_t>(b) << POS_B) | (static_cast<uint32_t>(c) << POS_C);
}
inline Instruction make_ABx(OpCode op, int a, int bx) {
  return (static_cast<uint32_t>(op) << POS_OP) | (static_cast<uint32_t>(a) << POS_A) |
         (static_cast<uint32_t>(bx) << POS_BX);
}
inline Instruction make_AsBx(OpCode op, int a, int sbx) { return make_ABx(op, a, sbx + MAX_SBX); }
inline Instruction make_Ax(OpCode op, int ax) {
  return (static_cast<uint32_t>(op) << POS_OP) | (static_cast<uint32_t>(ax) << POS_AX);
}

inline bool is_constant(int x) { return (x & RK_CONSTANT_BIT) != 0; }
inline int constant_index(int x) { return x & ~RK_CONSTANT_BIT; }
// Index 3 becomes 259, and constant_index() gives 3 back. An index above MAX_RK_INDEX does not
// survive: 256 would come back as 0.
inline int as_constant(int index) { return index | RK_CONSTANT_BIT; }

extern const uint8_t OPCODE_MODES[OPCODE_COUNT];
extern const char *const OPCODE_NAMES[OPCODE_COUNT + 1];

// A mode byte holds, from the top: the test flag, the sets-A flag, then two bits each for B's
// kind, C's kind and the format.
inline bool test_mode(OpCode op) { return (OPCODE_MODES[op] & 0x80) != 0; }
inline bool sets_A(OpCode op) { return (OPCODE_MODES[op] & 0x40) != 0; }
inline OperandKind b_mode(OpCode op) { return static_cast<OperandKind>((OPCODE_MODES[op] >> 4) & 3); }
inline OperandKind c_mode(OpCode op) { return static_cast<OperandKind>((OPCODE_MODES[op] >> 2) & 3); }
inline OpFormat format(OpCode op) { return static_cast<OpFormat>(OPCODE_MODES[op] & 3); }

#endif
