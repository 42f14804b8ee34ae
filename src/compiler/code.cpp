// The code generator. Expressions travel as descriptors until their value
// must be placed; jumps are chained through their own offset fields and
// patched once their target is known.
#include "compiler/code.h"

#include <cmath>
#include <cstdlib>

#include "core/mem.h"
#include "core/number.h"
#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/call.h"

// Builds one function's instructions in a single pass, appending them at fb->pc. An operand stays
// a description for as long as possible, and the discharge and exp_to functions move it step by
// step towards a register or constant operand, so that operators can still fold or retarget it.
// Registers above the active locals form a stack, so temporaries must be freed from the top. Jumps
// with unknown targets are linked into true, false and pending lists, and code_emit resolves the
// pending ones at the next instruction. For a binary operator, code_infix must run before the
// right operand is generated and code_postfix after it.
static inline KezThread *thread_of(FunctionBuilder *fb) { return fb->lexer->thread; }

// One jump cannot sit on both lists, so they are equal just when both are empty.
static inline bool has_jumps(const ExprDesc *e) { return e->true_list != e->false_list; }

// A number that carries jumps, such as the result of `x and 2`, has a value that depends on the
// path taken, so it must not be folded.
static inline bool is_numeral(const ExprDesc *e) {
  return e->kind == EXPR_NUMBER && e->true_list == NO_JUMP && e->false_list == NO_JUMP;
}

// ---- jump lists ----

static int get_jump(FunctionBuilder *fb, int pc) {
  // Until it is patched, a jump's offset field holds the distance to the next link of its list. A
  // jump at 10 with offset -4 links to 10 + 1 - 4 = 7.
  int offset = get_sBx(fb->proto->code[pc]);
  return offset == NO_JUMP ? NO_JUMP : pc + 1 + offset;  // NO_JUMP ends a list
}

// Points the jump at a final destination or at the next link of a list. The offset counts from the
// following instruction, so a jump from 10 to 15 stores 4. A distance beyond MAX_SBX raises a
// syntax error, since the field could not hold it.
static void fix_jump(FunctionBuilder *fb, int pc, int target) {
  Instruction *jump = &fb->proto->code[pc];
  int offset = target - (pc + 1);
  kez_assert(target != NO_JUMP);
  if (std::abs(offset) > MAX_SBX) lex_syntax_error(fb->lexer, "control structure too long");
  set_sBx(jump, offset);
}

// The instruction that decides whether a jump is taken.
static Instruction *jump_control(FunctionBuilder *fb, int pc) {
  Instruction *i = &fb->proto->code[pc];
  // A conditional jump is a test followed directly by its JMP, so the condition is in the
  // instruction before. An unconditional jump, or one at index 0, stands for itself.
  if (pc >= 1 && test_mode(get_opcode(*(i - 1)))) return i - 1;
  return i;
}

// Looks for a jump not controlled by a TESTSET. Such a jump, from a comparison for instance,
// brings no value along, so a boolean must be loaded where it lands.
static bool need_value(FunctionBuilder *fb, int list) {
  for (; list != NO_JUMP; list = get_jump(fb, list))
    if (get_opcode(*jump_control(fb, list)) != OP_TESTSET) return true;
  return false;
}

// Gives the TESTSET before a jump its destination register. The result is false when there is no
// TESTSET, which tells patch_list_aux to use the default target.
static bool patch_test_register(FunctionBuilder *fb, int node, int reg) {
  Instruction *i = jump_control(fb, node);
  if (get_opcode(*i) != OP_TESTSET) return false;
  // If the tested value is already in reg, the copy would be pointless, so that case also becomes
  // a plain TEST.
  if (reg != NO_REG && reg != get_B(*i))
    set_A(i, reg);
  else  // no register to put the value in: a plain test will do
    *i = make_ABC(OP_TEST, get_B(*i), 0, get_C(*i));
  return true;
}

static void remove_values(FunctionBuilder *fb, int list) {
  for (; list != NO_JUMP; list = get_jump(fb, list)) patch_test_register(fb, list, NO_REG);
}

// Resolves a list that may have two destinations: jumps whose TESTSET delivers the value go to
// value_target, and the others go to default_target, where a value can be loaded for them.
static void patch_list_aux(FunctionBuilder *fb, int list, int value_target, int reg,
                           int default_target) {
  while (list != NO_JUMP) {
    // The link must be read first, because fix_jump overwrites it.
    int next = get_jump(fb, list);
    if (patch_test_register(fb, list, reg))
      fix_jump(fb, list, value_target);
    else
      fix_jump(fb, list, default_target);
    list = next;
  }
}

// Appends the list other to *list by pointing the last link at its head. The head in *list changes
// only when that list was empty.
void code_concat(FunctionBuilder *fb, int *list, int other) {
  if (other == NO_JUMP) return;
  if (*list == NO_JUMP) {
    *list = other;
    return;
  }
  int last = *list;
  int next;
  while ((next = get_jump(fb, last)) != NO_JUMP) last = next;
  fix_jump(fb, last, other);
}

// Recording the label stops code_nil from merging a later LOADNIL into an instruction before it,
// which a jump to the label would skip.
int code_get_label(FunctionBuilder *fb) {
  fb->last_target = fb->pc;
  return fb->pc;
}

// The jumps are only queued here; code_emit fixes them when the next instruction arrives. Until
// then code_jump can still take them over and send them further.
void code_patch_to_here(FunctionBuilder *fb, int list) {
  code_get_label(fb);
  code_concat(fb, &fb->pending_jumps, list);
}

void code_patch_list(FunctionBuilder *fb, int list, int target) {
  if (target == fb->pc) {
    code_patch_to_here(fb, list);
  } else {
    kez_assert(target < fb->pc);
    // A backward target already exists, so the jumps can be fixed at once. No register is
    // supplied, so a TESTSET on the list becomes a TEST, and both destinations are the same.
    patch_list_aux(fb, list, target, NO_REG, target);
  }
}

// Sets only the A field and leaves the links intact, so the list can still be patched afterwards.
// Level 3 is stored as 4.
void code_patch_close(FunctionBuilder *fb, int list, int level) {
  level++;  // A holds the level plus one; 0 means no closing
  for (; list != NO_JUMP; list = get_jump(fb, list)) {
    kez_assert(get_opcode(fb->proto->code[list]) == OP_JMP);
    set_A(&fb->proto->code[list], level);
  }
}

// Jumps pending here would merely land on another jump. They are taken off pending_jumps before
// the JMP is emitted, so that code_emit does not fix them, and are then linked behind it to share
// its final target.
int code_jump(FunctionBuilder *fb) {
  int pending = fb->pending_jumps;
  fb->pending_jumps = NO_JUMP;
  int j = code_AsBx(fb, OP_JMP, 0, NO_JUMP);
  code_concat(fb, &j, pending);
  return j;
}

// Emits the test and its JMP side by side, the layout jump_control depends on. The returned index
// is that of the JMP, not of the test.
static int cond_jump(FunctionBuilder *fb, OpCode op, int a, int b, int c) {
  code_ABC(fb, op, a, b, c);
  return code_jump(fb);
}

// ---- emission ----

int code_emit(FunctionBuilder *fb, Instruction i) {
  KezThread *T = thread_of(fb);
  Proto *f = fb->proto;
  // Pending jumps lead to the instruction about to be stored, whose index is the current pc, so
  // they must be resolved before pc moves on.
  if (fb->pending_jumps != NO_JUMP) {
    patch_list_aux(fb, fb->pending_jumps, fb->pc, NO_REG, fb->pc);
    fb->pending_jumps = NO_JUMP;
  }
  if (fb->pc + 1 > f->code_size)
    f->code = mem_grow(T, f->code, &f->code_size, COMPILER_MAX_INT, "opcodes");
  f->code[fb->pc] = i;
  if (fb->pc + 1 > f->line_info_size)
    f->line_info = mem_grow(T, f->line_info, &f->line_info_size, COMPILER_MAX_INT, "opcodes");
  // last_line is the line reached before the lexer read the current token, so an instruction is
  // charged to the code already consumed. code_fix_line can replace it.
  f->line_info[fb->pc] = fb->lexer->last_line;
  return fb->pc++;
}

static int code_extra_arg(FunctionBuilder *fb, int a) {
  kez_assert(a <= MAX_AX);
  return code_emit(fb, make_Ax(OP_EXTRAARG, a));
}

// An index too large for Bx travels in an EXTRAARG directly after the LOADKX. The two must stay
// adjacent, and the returned position is that of the LOADKX.
int code_load_constant(FunctionBuilder *fb, int reg, int k) {
  if (k <= MAX_BX) return code_ABx(fb, OP_LOADK, reg, k);
  int pc = code_ABx(fb, OP_LOADKX, reg, 0);
  code_extra_arg(fb, k);
  return pc;
}

void code_nil(FunctionBuilder *fb, int from, int n) {
  int last = from + n - 1;
  if (fb->pc > fb->last_target) {  // no jump lands on the next instruction
    Instruction *previous = &fb->proto->code[fb->pc - 1];
    if (get_opcode(*previous) == OP_LOADNIL) {
      int pfrom = get_A(*previous);
      int plast = pfrom + get_B(*previous);
      // Two ranges merge when they overlap or touch. After a LOADNIL for registers 2 to 3, a
      // request for 4 to 5 passes because 4 <= 3 + 1. The old instruction then covers 2 to 5 with
      // B = 3, and nothing is emitted.
      if ((pfrom <= from && from <= plast + 1) || (from <= pfrom && pfrom <= last + 1)) {
        if (pfrom < from) from = pfrom;
        if (plast > last) last = plast;
        set_A(previous, from);
        set_B(previous, last - from);
        return;
      }
    }
  }
  code_ABC(fb, OP_LOADNIL, from, n - 1, 0);
}

// B holds the count plus one: two values give 3 and no values give 1.
void code_return(FunctionBuilder *fb, int first, int count) {
  code_ABC(fb, OP_RETURN, first, count + 1, 0);
}

// Overrides the line of the last instruction emitted, so at least one must exist. code_arith uses
// it to report an operator's own line when its operands span several.
void code_fix_line(FunctionBuilder *fb, int line) { fb->proto->line_info[fb->pc - 1] = line; }

// Raises the recorded frame size without reserving anything. The highest top accepted is
// MAX_REGISTERS - 1, which fits the uint8_t fields.
void code_check_stack(FunctionBuilder *fb, int n) {
  int new_top = fb->free_register + n;
  if (new_top > fb->proto->max_stack_size) {
    if (new_top >= MAX_REGISTERS) lex_syntax_error(fb->lexer, "function or expression too complex");
    fb->proto->max_stack_size = static_cast<uint8_t>(new_top);
  }
}

void code_reserve_registers(FunctionBuilder *fb, int n) {
  code_check_stack(fb, n);
  fb->free_register = static_cast<uint8_t>(fb->free_register + n);
}

// Constant operands and the registers of active locals are ignored; only temporaries are released.
// The register must be the topmost one, as the assertion checks, or the count would free somebody
// else's.
static void free_register(FunctionBuilder *fb, int reg) {
  if (!is_constant(reg) && reg >= fb->active_count) {
    fb->free_register--;
    kez_assert(reg == fb->free_register);
  }
}

static void free_exp(FunctionBuilder *fb, ExprDesc *e) {
  if (e->kind == EXPR_IN_REGISTER) free_register(fb, e->u.info);
}

// ---- constants ----

static int add_constant(FunctionBuilder *fb, const Value *key, const Value *value) {
  KezThread *T = thread_of(fb);
  Proto *f = fb->proto;
  Value *slot = tab_set(T, fb->constant_lookup, key);
  // Only a number is a constant index. lex_new_string marks its strings with true in the same
  // table, so a string can be present here without being a constant yet.
  if (val_is_number(slot)) {
    int k = static_cast<int>(val_number(slot));
    const Value *old = &f->constants[k];
    if (val_tag(old) == val_tag(value) && obj_raw_equal(old, value)) return k;
    // Otherwise a collision (say a number and a string with the same
    // bytes): make a new entry.
  }
  int old_size = f->constant_count;
  int k = fb->constants_used;
  set_number(slot, k);  // not collectable: no barrier
  // The array may grow by more than one slot, so the new tail is set to nil and no slot is left
  // uninitialised.
  if (k + 1 > f->constant_count) {
    f->constants = mem_grow(T, f->constants, &f->constant_count, MAX_AX, "constants");
    while (old_size < f->constant_count) set_nil(&f->constants[old_size++]);
  }
  f->constants[k] = *value;
  fb->constants_used++;
  // The prototype may already have been traversed by the collector, so it must be told about the
  // value just stored.
  gc_barrier(T, gco(f), value);
  return k;
}

int code_string_constant(FunctionBuilder *fb, String *s) {
  Value v;
  set_string(&v, s);
  return add_constant(fb, &v, &v);
}

int code_number_constant(FunctionBuilder *fb, double n) {
  Value v;
  set_number(&v, n);
  if (n != 0 && !std::isnan(n)) return add_constant(fb, &v, &v);
  // The raw bytes are the key, so that 0 and -0 stay apart and NaN can be
  // stored.
  KezThread *T = thread_of(fb);
  String *raw = str_new(T, reinterpret_cast<const char *>(&n), sizeof(n));
  // Nothing else refers to the new string yet, so it stays on the stack while add_constant
  // allocates.
  set_string(T->top, raw);
  T->top++;
  Value key = *(T->top - 1);
  int k = add_constant(fb, &key, &v);
  T->top--;
  return k;
}

static int bool_constant(FunctionBuilder *fb, int b) {
  Value v;
  set_boolean(&v, b);
  return add_constant(fb, &v, &v);
}

// The other keys built here are strings, numbers and booleans, so the table as a key cannot
// collide with them.
static int nil_constant(FunctionBuilder *fb) {
  Value k, v;
  set_nil(&v);
  set_table(&k, fb->constant_lookup);  // nil cannot be a key: use the table itself
  return add_constant(fb, &k, &v);
}

// ---- placing values ----

void code_set_returns(FunctionBuilder *fb, ExprDesc *e, int n) {
  // The operand holds the wanted count plus one. A CALL leaves its results where the call stands,
  // but a VARARG needs a destination, so it gets the first free register and one register is
  // reserved. Other kinds are left alone.
  if (e->kind == EXPR_CALL) {
    set_C(code_instruction(fb, e), n + 1);
  } else if (e->kind == EXPR_VARARG) {
    Instruction *i = code_instruction(fb, e);
    set_B(i, n + 1);
    set_A(i, fb->free_register);
    code_reserve_registers(fb, 1);
  }
}

// The one result of a CALL lands in its A register, so its place is fixed. A VARARG has no
// destination yet and stays relocatable, with B = 2 for one value.
void code_set_one_return(FunctionBuilder *fb, ExprDesc *e) {
  if (e->kind == EXPR_CALL) {
    e->kind = EXPR_IN_REGISTER;
    e->u.info = get_A(*code_instruction(fb, e));
  } else if (e->kind == EXPR_VARARG) {
    set_B(code_instruction(fb, e), 2);
    e->kind = EXPR_RELOCATABLE;
  }
}

// Afterwards e no longer names a variable. A local needs no code because it already is a register,
// while upvalue and table reads are emitted with A = 0, to be filled in once the destination is
// known. Constants and jumps pass through unchanged.
void code_discharge_vars(FunctionBuilder *fb, ExprDesc *e) {
  switch (e->kind) {
    case EXPR_LOCAL:
      e->kind = EXPR_IN_REGISTER;
      break;
    case EXPR_UPVAL:
      e->u.info = code_ABC(fb, OP_GETUPVAL, 0, e->u.info, 0);
      e->kind = EXPR_RELOCATABLE;
      break;
    case EXPR_INDEXED: {
      OpCode op = OP_GETTABUP;
      int key = e->u.indexed.key;
      int table = e->u.indexed.table;
      // The key was placed after the table and so lies above it, which is why it is freed first.
      // An upvalue table occupies no register.
      free_register(fb, key);
      if (e->u.indexed.table_kind == EXPR_LOCAL) {
        free_register(fb, table);
        op = OP_GETTABLE;
      }
      e->u.info = code_ABC(fb, op, 0, table, key);
      e->kind = EXPR_RELOCATABLE;
      break;
    }
    case EXPR_VARARG:
    case EXPR_CALL:
      code_set_one_return(fb, e);
      break;
    default:
      break;
  }
}

static void discharge_to_register(FunctionBuilder *fb, ExprDesc *e, int reg) {
  code_discharge_vars(fb, e);
  switch (e->kind) {
    case EXPR_NIL:
      code_nil(fb, reg, 1);
      break;
    case EXPR_FALSE:
    case EXPR_TRUE:
      code_ABC(fb, OP_LOADBOOL, reg, e->kind == EXPR_TRUE, 0);
      break;
    case EXPR_CONSTANT:
      code_load_constant(fb, reg, e->u.info);
      break;
    case EXPR_NUMBER:
      code_load_constant(fb, reg, code_number_constant(fb, e->u.number));
      break;
    case EXPR_RELOCATABLE:
      set_A(code_instruction(fb, e), reg);
      break;
    case EXPR_IN_REGISTER:
      if (reg != e->u.info) code_ABC(fb, OP_MOVE, reg, e->u.info, 0);
      break;
    default:
      // A comparison has no value to place yet, so it keeps its kind and exp_to_register completes
      // it.
      kez_assert(e->kind == EXPR_VOID || e->kind == EXPR_JUMP);
      return;
  }
  e->u.info = reg;
  e->kind = EXPR_IN_REGISTER;
}

static void discharge_to_any_register(FunctionBuilder *fb, ExprDesc *e) {
  if (e->kind != EXPR_IN_REGISTER) {
    code_reserve_registers(fb, 1);
    discharge_to_register(fb, e, fb->free_register - 1);
  }
}

static int code_bool_label(FunctionBuilder *fb, int a, int b, int skip) {
  code_get_label(fb);  // such instructions are jump targets
  return code_ABC(fb, OP_LOADBOOL, a, b, skip);
}

static void exp_to_register(FunctionBuilder *fb, ExprDesc *e, int reg) {
  discharge_to_register(fb, e, reg);
  if (e->kind == EXPR_JUMP) code_concat(fb, &e->true_list, e->u.info);
  if (has_jumps(e)) {
    int load_false = NO_JUMP;
    int load_true = NO_JUMP;
    if (need_value(fb, e->true_list) || need_value(fb, e->false_list)) {
      // The code here is LOADBOOL false, which skips the next instruction, then LOADBOOL true. A
      // value already in reg must jump over both. A comparison jumps when true, so falling through
      // means false and it runs straight into the first load.
      int over = (e->kind == EXPR_JUMP) ? NO_JUMP : code_jump(fb);
      load_false = code_bool_label(fb, reg, 0, 1);
      load_true = code_bool_label(fb, reg, 1, 0);
      code_patch_to_here(fb, over);
    }
    int final = code_get_label(fb);
    // Jumps with a usable TESTSET store their value in reg and go to the end; the rest go to the
    // load that matches their list.
    patch_list_aux(fb, e->false_list, final, reg, load_false);
    patch_list_aux(fb, e->true_list, final, reg, load_true);
  }
  e->true_list = e->false_list = NO_JUMP;
  e->u.info = reg;
  e->kind = EXPR_IN_REGISTER;
}

void code_exp_to_next_register(FunctionBuilder *fb, ExprDesc *e) {
  code_discharge_vars(fb, e);
  // Freeing before reserving lets a temporary on top of the stack keep its place. With the value
  // in register 5 and the top at 6, the top drops to 5, register 5 is reserved again and no MOVE
  // is needed.
  free_exp(fb, e);
  code_reserve_registers(fb, 1);
  exp_to_register(fb, e, fb->free_register - 1);
}

int code_exp_to_any_register(FunctionBuilder *fb, ExprDesc *e) {
  code_discharge_vars(fb, e);
  if (e->kind == EXPR_IN_REGISTER) {
    if (!has_jumps(e)) return e->u.info;
    if (e->u.info >= fb->active_count) {  // not a local: the register can take the result
      exp_to_register(fb, e, e->u.info);
      return e->u.info;
    }
  }
  // Joining the jumps writes to the destination, which would overwrite a local, so a fresh
  // register is used.
  code_exp_to_next_register(fb, e);
  return e->u.info;
}

// A plain upvalue stays as it is because GETTABUP and SETTABUP can index it directly.
void code_exp_to_any_register_or_upvalue(FunctionBuilder *fb, ExprDesc *e) {
  if (e->kind != EXPR_UPVAL || has_jumps(e)) code_exp_to_any_register(fb, e);
}

// With jumps, the paths must meet in one register. Without them, the value may remain a constant
// or an unplaced instruction.
void code_exp_to_value(FunctionBuilder *fb, ExprDesc *e) {
  if (has_jumps(e))
    code_exp_to_any_register(fb, e);
  else
    code_discharge_vars(fb, e);
}

// Returns an operand that is either a register or a marked constant index. A constant whose index
// is above MAX_RK_INDEX does not fit the operand and is loaded into a register instead.
int code_exp_to_rk(FunctionBuilder *fb, ExprDesc *e) {
  code_exp_to_value(fb, e);
  switch (e->kind) {
    case EXPR_TRUE:
    case EXPR_FALSE:
    case EXPR_NIL:
      // The room is checked before adding, because a new constant would get index constants_used.
      // When it is too high, the literal is loaded directly and no constant is created.
      if (fb->constants_used <= MAX_RK_INDEX) {
        e->u.info = (e->kind == EXPR_NIL) ? nil_constant(fb) : bool_constant(fb, e->kind == EXPR_TRUE);
        e->kind = EXPR_CONSTANT;
        return as_constant(e->u.info);
      }
      break;
    case EXPR_NUMBER:
      e->u.info = code_number_constant(fb, e->u.number);
      e->kind = EXPR_CONSTANT;
      [[fallthrough]];
    case EXPR_CONSTANT:
      if (e->u.info <= MAX_RK_INDEX) return as_constant(e->u.info);
      break;
    default:
      break;
  }
  return code_exp_to_any_register(fb, e);
}

void code_store_var(FunctionBuilder *fb, ExprDesc *var, ExprDesc *e) {
  switch (var->kind) {
    case EXPR_LOCAL:
      // Once its temporary is freed, the value is produced straight in the local's register, so an
      // unplaced instruction needs only its A field set.
      free_exp(fb, e);
      exp_to_register(fb, e, var->u.info);
      return;
    case EXPR_UPVAL: {
      int r = code_exp_to_any_register(fb, e);
      code_ABC(fb, OP_SETUPVAL, r, var->u.info, 0);
      break;
    }
    case EXPR_INDEXED: {
      OpCode op = (var->u.indexed.table_kind == EXPR_LOCAL) ? OP_SETTABLE : OP_SETTABUP;
      int rk = code_exp_to_rk(fb, e);
      code_ABC(fb, op, var->u.indexed.table, var->u.indexed.key, rk);
      break;
    }
    default:
      kez_assert(false);
      break;
  }
  free_exp(fb, e);
}

void code_self(FunctionBuilder *fb, ExprDesc *e, ExprDesc *key) {
  code_exp_to_any_register(fb, e);
  int object = e->u.info;
  // The object's register is freed first so that the pair can reuse it. A temporary object in
  // register 4 gives the method in 4 and the object in 5.
  free_exp(fb, e);
  e->u.info = fb->free_register;  // the method, then the object as first argument
  e->kind = EXPR_IN_REGISTER;
  code_reserve_registers(fb, 2);
  // The key is converted after the pair is reserved, so if it needs a register it gets one above
  // both.
  code_ABC(fb, OP_SELF, e->u.info, object, code_exp_to_rk(fb, key));
  free_exp(fb, key);
}

void code_indexed(FunctionBuilder *fb, ExprDesc *t, ExprDesc *key) {
  kez_assert(!has_jumps(t));
  // info and indexed share a union, so the register or upvalue index is copied out before the
  // indexed fields are written.
  int table = t->u.info;
  int table_kind = (t->kind == EXPR_UPVAL) ? EXPR_UPVAL : EXPR_LOCAL;
  int k = code_exp_to_rk(fb, key);
  t->u.indexed.table = static_cast<uint8_t>(table);
  t->u.indexed.key = static_cast<int16_t>(k);
  t->u.indexed.table_kind = static_cast<uint8_t>(table_kind);
  t->kind = EXPR_INDEXED;
}

// ---- conditions ----

static void invert_jump(FunctionBuilder *fb, ExprDesc *e) {
  Instruction *control = jump_control(fb, e->u.info);
  kez_assert(test_mode(get_opcode(*control)) && get_opcode(*control) != OP_TESTSET &&
             get_opcode(*control) != OP_TEST);
  // A comparison keeps its wanted outcome in A. TEST and TESTSET keep theirs in C, which is why
  // the assertion excludes them.
  set_A(control, !get_A(*control));
}

static int jump_on_condition(FunctionBuilder *fb, ExprDesc *e, int cond) {
  // Lowering pc removes the NOT, so it must be the last instruction emitted. `if not x` then costs
  // one test of x with the condition reversed.
  if (e->kind == EXPR_RELOCATABLE) {
    Instruction ie = *code_instruction(fb, e);
    if (get_opcode(ie) == OP_NOT) {
      fb->pc--;  // drop the NOT and test its operand the other way round
      return cond_jump(fb, OP_TEST, get_B(ie), 0, !cond);
    }
  }
  discharge_to_any_register(fb, e);
  free_exp(fb, e);
  // NO_REG stands in for the destination until patch_test_register supplies one or turns the
  // instruction into a TEST.
  return cond_jump(fb, OP_TESTSET, NO_REG, e->u.info, cond);
}

// Arranges that execution falls through when e is true and leaves through false_list otherwise. A
// comparison jumps when true, so it has to be inverted first. Jumps already on true_list are
// queued to land on the code that follows.
void code_go_if_true(FunctionBuilder *fb, ExprDesc *e) {
  int pc;
  code_discharge_vars(fb, e);
  switch (e->kind) {
    case EXPR_JUMP:
      invert_jump(fb, e);
      pc = e->u.info;
      break;
    case EXPR_CONSTANT:
    case EXPR_NUMBER:
    case EXPR_TRUE:
      pc = NO_JUMP;  // always true
      break;
    default:
      pc = jump_on_condition(fb, e, 0);
      break;
  }
  code_concat(fb, &e->false_list, pc);
  code_patch_to_here(fb, e->true_list);
  e->true_list = NO_JUMP;
}

// The mirror image of code_go_if_true: execution falls through when e is false. A comparison
// already jumps when true and is used as it stands.
void code_go_if_false(FunctionBuilder *fb, ExprDesc *e) {
  int pc;
  code_discharge_vars(fb, e);
  switch (e->kind) {
    case EXPR_JUMP:
      pc = e->u.info;
      break;
    case EXPR_NIL:
    case EXPR_FALSE:
      pc = NO_JUMP;  // always false
      break;
    default:
      pc = jump_on_condition(fb, e, 1);
      break;
  }
  code_concat(fb, &e->true_list, pc);
  code_patch_to_here(fb, e->false_list);
  e->false_list = NO_JUMP;
}

static void code_not(FunctionBuilder *fb, ExprDesc *e) {
  code_discharge_vars(fb, e);
  switch (e->kind) {
    case EXPR_NIL:
    case EXPR_FALSE:
      e->kind = EXPR_TRUE;
      break;
    case EXPR_CONSTANT:
    case EXPR_NUMBER:
    case EXPR_TRUE:
      e->kind = EXPR_FALSE;
      break;
    case EXPR_JUMP:
      invert_jump(fb, e);
      break;
    case EXPR_RELOCATABLE:
    case EXPR_IN_REGISTER:
      discharge_to_any_register(fb, e);
      free_exp(fb, e);
      e->u.info = code_ABC(fb, OP_NOT, 0, e->u.info, 0);
      e->kind = EXPR_RELOCATABLE;
      break;
    default:
      kez_assert(false);
      break;
  }
  // Negation exchanges the two exits. The jumps must then stop delivering operand values, because
  // `not (a and b)` yields a boolean and never the value of a.
  int t = e->false_list;
  e->false_list = e->true_list;
  e->true_list = t;
  remove_values(fb, e->false_list);
  remove_values(fb, e->true_list);
}

// ---- operators ----

static bool constant_folding(OpCode op, ExprDesc *e1, const ExprDesc *e2) {
  if (!is_numeral(e1) || !is_numeral(e2)) return false;
  double v2 = e2->u.number;
  if ((op == OP_DIV || op == OP_MOD) && v2 == 0) return false;  // keep the runtime result
  // The arithmetic opcodes and the ARITH codes run in the same order, so the distance from OP_ADD
  // selects the operation. `2 * 3` leaves 6 in e1 and emits nothing.
  e1->u.number = num_arith(op - OP_ADD + ARITH_ADD, e1->u.number, v2);
  return true;
}

static void code_arith(FunctionBuilder *fb, OpCode op, ExprDesc *e1, ExprDesc *e2, int line) {
  if (op != OP_LEN && op != OP_CONCAT && constant_folding(op, e1, e2)) return;
  int o2 = (op != OP_UNM && op != OP_LEN) ? code_exp_to_rk(fb, e2) : 0;
  int o1 = code_exp_to_rk(fb, e1);
  // code_infix leaves a left numeral unplaced in the hope of folding, so it may only now get a
  // register, above that of e2. Comparing the operands finds the one to free first.
  if (o1 > o2) {  // registers are freed from the top down
    free_exp(fb, e1);
    free_exp(fb, e2);
  } else {
    free_exp(fb, e2);
    free_exp(fb, e1);
  }
  e1->u.info = code_ABC(fb, op, 0, o1, o2);
  e1->kind = EXPR_RELOCATABLE;
  code_fix_line(fb, line);
}

static void code_compare(FunctionBuilder *fb, OpCode op, int cond, ExprDesc *e1, ExprDesc *e2) {
  int o1 = code_exp_to_rk(fb, e1);
  int o2 = code_exp_to_rk(fb, e2);
  free_exp(fb, e2);
  free_exp(fb, e1);
  // There is no opcode for greater, so `a > b` arrives as LT with cond 0 and becomes `b < a` with
  // cond 1. Swapping would not negate equality, so `a ~= b` stays EQ with cond 0.
  if (cond == 0 && op != OP_EQ) {  // a > b is b < a, a >= b is b <= a
    int t = o1;
    o1 = o2;
    o2 = t;
    cond = 1;
  }
  e1->u.info = cond_jump(fb, op, cond, o1, o2);
  e1->kind = EXPR_JUMP;
}

void code_prefix(FunctionBuilder *fb, UnaryOp op, ExprDesc *e, int line) {
  // A filler for the second operand that code_arith expects; the unary opcodes do not use its
  // value.
  ExprDesc zero;
  init_exp(&zero, EXPR_NUMBER, 0);
  zero.u.number = 0;
  switch (op) {
    case UNOP_MINUS:
      // A negated numeral is folded on the spot. Negating 0 gives -0, which code_number_constant
      // stores apart from 0.
      if (is_numeral(e)) {
        e->u.number = -e->u.number;
      } else {
        code_exp_to_any_register(fb, e);
        code_arith(fb, OP_UNM, e, &zero, line);
      }
      break;
    case UNOP_NOT:
      code_not(fb, e);
      break;
    case UNOP_LEN:
      code_exp_to_any_register(fb, e);
      code_arith(fb, OP_LEN, e, &zero, line);
      break;
    default:
      kez_assert(false);
  }
}

// The left operand must be settled before any code of the right one exists: a short-circuit jump
// has to come first, and a later operand must find this one's register already taken.
void code_infix(FunctionBuilder *fb, BinaryOp op, ExprDesc *e) {
  switch (op) {
    case BINOP_AND:
      code_go_if_true(fb, e);
      break;
    case BINOP_OR:
      code_go_if_false(fb, e);
      break;
    case BINOP_CONCAT:
      code_exp_to_next_register(fb, e);  // operands go to consecutive registers
      break;
    case BINOP_ADD:
    case BINOP_SUB:
    case BINOP_MUL:
    case BINOP_DIV:
    case BINOP_MOD:
    case BINOP_POW:
      if (!is_numeral(e)) code_exp_to_rk(fb, e);  // numerals wait for folding
      break;
    default:
      // Comparisons are not folded, so even a numeral is placed at once.
      code_exp_to_rk(fb, e);
      break;
  }
}

void code_postfix(FunctionBuilder *fb, BinaryOp op, ExprDesc *e1, ExprDesc *e2, int line) {
  switch (op) {
    case BINOP_AND:
      kez_assert(e1->true_list == NO_JUMP);
      code_discharge_vars(fb, e2);
      // The false exits of the left operand join those of the right one, and the right operand
      // becomes the result.
      code_concat(fb, &e2->false_list, e1->false_list);
      *e1 = *e2;
      break;
    case BINOP_OR:
      kez_assert(e1->false_list == NO_JUMP);
      code_discharge_vars(fb, e2);
      code_concat(fb, &e2->true_list, e1->true_list);
      *e1 = *e2;
      break;
    case BINOP_CONCAT:
      code_exp_to_value(fb, e2);
      if (e2->kind == EXPR_RELOCATABLE && get_opcode(*code_instruction(fb, e2)) == OP_CONCAT) {
        // Right-nested: widen the existing CONCAT by one register.
        kez_assert(e1->u.info == get_B(*code_instruction(fb, e2)) - 1);
        // With a, b and c of `a .. b .. c` in registers 4, 5 and 6, the inner CONCAT spans 5 to 6.
        // Setting B to 4 makes one instruction join all three.
        free_exp(fb, e1);
        set_B(code_instruction(fb, e2), e1->u.info);
        e1->kind = EXPR_RELOCATABLE;
        e1->u.info = e2->u.info;
      } else {
        code_exp_to_next_register(fb, e2);
        code_arith(fb, OP_CONCAT, e1, e2, line);
      }
      break;
    case BINOP_ADD:
    case BINOP_SUB:
    case BINOP_MUL:
    case BINOP_DIV:
    case BINOP_MOD:
    case BINOP_POW:
      // This relies on the operators and opcodes being declared in the same order; reordering one
      // list alone would select wrong instructions.
      code_arith(fb, static_cast<OpCode>(op - BINOP_ADD + OP_ADD), e1, e2, line);
      break;
    case BINOP_EQ:
    case BINOP_LT:
    case BINOP_LE:
      code_compare(fb, static_cast<OpCode>(op - BINOP_EQ + OP_EQ), 1, e1, e2);
      break;
    case BINOP_NE:
    case BINOP_GT:
    case BINOP_GE:
      // NE, GT and GE map to EQ, LT and LE with cond 0, and code_compare turns that into a negated
      // or swapped comparison.
      code_compare(fb, static_cast<OpCode>(op - BINOP_NE + OP_EQ), 0, e1, e2);
      break;
    default:
      kez_assert(false);
  }
}

// ---- table constructors ----

void code_set_list(FunctionBuilder *fb, int base, int item_count, int to_store) {
  // Blocks count from 1: FIELDS_PER_FLUSH items still give block 1, and one more gives block 2.
  // Since to_store is never 0, B = 0 is free to mark an open number of values.
  int block = (item_count - 1) / FIELDS_PER_FLUSH + 1;
  int b = (to_store == KEZ_MULTIPLE_RESULTS) ? 0 : to_store;
  kez_assert(to_store != 0);
  if (block <= MAX_BC) {
    code_ABC(fb, OP_SETLIST, base, b, block);
  } else if (block <= MAX_AX) {
    // C = 0 says that the block number is in the EXTRAARG that must follow directly.
    code_ABC(fb, OP_SETLIST, base, b, 0);
    code_extra_arg(fb, block);
  } else {
    lex_syntax_error(fb->lexer, "constructor too long");
  }
  // The stored items are used up, so only the table itself stays reserved.
  fb->free_register = static_cast<uint8_t>(base + 1);
}
