// The code generator: per-function compile state, expression descriptors,
// registers, constants, jump lists and instruction emission.
#ifndef KEZ_COMPILER_CODE_H
#define KEZ_COMPILER_CODE_H

#include "compiler/lex.h"
#include "compiler/opcodes.h"

// A new register top of this or more fails.
constexpr int MAX_REGISTERS = 250;
// Growth limit of instruction, line and parser vectors.
constexpr int COMPILER_MAX_INT = 2147483645;

enum ExprKind {
  EXPR_VOID,         // no value
  EXPR_NIL,
  EXPR_TRUE,
  EXPR_FALSE,
  EXPR_CONSTANT,     // info = constant index
  EXPR_NUMBER,       // number = the numeral
  EXPR_IN_REGISTER,  // info = register
  EXPR_LOCAL,        // info = register of the local
  EXPR_UPVAL,        // info = upvalue index
  EXPR_INDEXED,      // indexed.table[indexed.key]
  EXPR_JUMP,         // info = the JMP of a comparison
  EXPR_RELOCATABLE,  // info = instruction whose A is still free
  EXPR_CALL,         // info = the CALL instruction
  EXPR_VARARG        // info = the VARARG instruction
};

inline bool expr_is_var(int kind) { return kind >= EXPR_LOCAL && kind <= EXPR_INDEXED; }
inline bool expr_has_multret(int kind) { return kind == EXPR_CALL || kind == EXPR_VARARG; }

struct ExprDesc {
  int kind;
  union {
    struct {
      int16_t key;        // RK operand
      uint8_t table;      // register or upvalue
      uint8_t table_kind; // EXPR_LOCAL or EXPR_UPVAL
    } indexed;
    int info;
    double number;
  } u;
  int true_list;   // jumps taken when true
  int false_list;  // jumps taken when false
};

enum BinaryOp {
  BINOP_ADD, BINOP_SUB, BINOP_MUL, BINOP_DIV, BINOP_MOD, BINOP_POW,
  BINOP_CONCAT,
  BINOP_EQ, BINOP_LT, BINOP_LE, BINOP_NE, BINOP_GT, BINOP_GE,
  BINOP_AND, BINOP_OR,
  BINOP_NONE
};

enum UnaryOp { UNOP_MINUS, UNOP_NOT, UNOP_LEN, UNOP_NONE };

struct BlockScope;

struct FunctionBuilder {
  Proto *proto;
  Table *constant_lookup;  // constant -> index; anchors the chunk's strings
  FunctionBuilder *parent;
  Lexer *lexer;
  BlockScope *block;
  int pc;
  int last_target;
  int pending_jumps;
  int constants_used;
  int protos_used;
  int first_local;
  int16_t local_vars_used;
  uint8_t active_count;
  uint8_t upvalues_used;
  uint8_t free_register;
};

inline void init_exp(ExprDesc *e, int kind, int info) {
  e->kind = kind;
  e->u.info = info;
  e->true_list = e->false_list = NO_JUMP;
}
inline Instruction *code_instruction(FunctionBuilder *fb, const ExprDesc *e) {
  return &fb->proto->code[e->u.info];
}

// ---- emission and registers ----
int code_emit(FunctionBuilder *fb, Instruction i);
inline int code_ABC(FunctionBuilder *fb, OpCode op, int a, int b, int c) {
  return code_emit(fb, make_ABC(op, a, b, c));
}
inline int code_ABx(FunctionBuilder *fb, OpCode op, int a, int bx) {
  return code_emit(fb, make_ABx(op, a, bx));
}
inline int code_AsBx(FunctionBuilder *fb, OpCode op, int a, int sbx) {
  return code_emit(fb, make_AsBx(op, a, sbx));
}
int code_load_constant(FunctionBuilder *fb, int reg, int k);
void code_nil(FunctionBuilder *fb, int from, int n);
void code_return(FunctionBuilder *fb, int first, int count);
void code_fix_line(FunctionBuilder *fb, int line);
void code_check_stack(FunctionBuilder *fb, int n);
void code_reserve_registers(FunctionBuilder *fb, int n);
void code_set_list(FunctionBuilder *fb, int base, int item_count, int to_store);

// ---- constants ----
int code_string_constant(FunctionBuilder *fb, String *s);
int code_number_constant(FunctionBuilder *fb, double n);

// ---- jumps ----
int code_jump(FunctionBuilder *fb);
int code_get_label(FunctionBuilder *fb);
void code_patch_list(FunctionBuilder *fb, int list, int target);
void code_patch_to_here(FunctionBuilder *fb, int list);
void code_concat(FunctionBuilder *fb, int *list, int other);
void code_patch_close(FunctionBuilder *fb, int list, int level);

// ---- expressions ----
void code_set_returns(FunctionBuilder *fb, ExprDesc *e, int n);
inline void code_set_multiple_returns(FunctionBuilder *fb, ExprDesc *e) {
  code_set_returns(fb, e, KEZ_MULTIPLE_RESULTS);
}
void code_set_one_return(FunctionBuilder *fb, ExprDesc *e);
void code_discharge_vars(FunctionBuilder *fb, ExprDesc *e);
void code_exp_to_next_register(FunctionBuilder *fb, ExprDesc *e);
int code_exp_to_any_register(FunctionBuilder *fb, ExprDesc *e);
void code_exp_to_any_register_or_upvalue(FunctionBuilder *fb, ExprDesc *e);
void code_exp_to_value(FunctionBuilder *fb, ExprDesc *e);
int code_exp_to_rk(FunctionBuilder *fb, ExprDesc *e);
void code_store_var(FunctionBuilder *fb, ExprDesc *var, ExprDesc *e);
void code_self(FunctionBuilder *fb, ExprDesc *e, ExprDesc *key);
void code_indexed(FunctionBuilder *fb, ExprDesc *t, ExprDesc *key);
void code_go_if_true(FunctionBuilder *fb, ExprDesc *e);
void code_go_if_false(FunctionBuilder *fb, ExprDesc *e);
void code_prefix(FunctionBuilder *fb, UnaryOp op, ExprDesc *e, int line);
void code_infix(FunctionBuilder *fb, BinaryOp op, ExprDesc *e);
void code_postfix(FunctionBuilder *fb, BinaryOp op, ExprDesc *e1, ExprDesc *e2, int line);

#endif
