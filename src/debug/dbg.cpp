// Introspection for error messages: the current line of a frame, and how
// the program obtained a value (a local, a global, a field, an upvalue...).
#include <cstdarg>
#include <cstring>

#include "compiler/opcodes.h"
#include "core/func.h"
#include "core/object.h"
#include "debug/dbg.h"
#include "runtime/call.h"
#include "vm/vm.h"

namespace {

// Finds names for values and calls by reading bytecode. dbg_current_pc turns a frame's saved_pc
// into an instruction index; dbg_describe_register then tries the locals active there and, failing
// that, lets the instruction that find_setter reports as the register's last writer decide the
// kind. dbg_function_name starts from the instruction a caller is stopped at, dbg_describe_value
// from an address in the running frame. Only dbg_describe_value tests that its frame runs a
// script; the other functions that take a frame need one that does.
const Proto *frame_proto(const KezCallFrame *f) { return frame_script_closure(f)->proto; }

const char *upvalue_name(const Proto *p, int i) {
  if (i < 0 || i >= p->upvalue_desc_count) return "?";
  const String *s = p->upvalue_descs[i].name;
  return s == nullptr ? "?" : str_bytes(s);
}

// The index of the last instruction before last_pc that wrote reg, or -1.
// Forward jumps that land no further than last_pc skip the code they jump
// over: what it writes may not have happened.
int find_setter(const Proto *p, int last_pc, int reg) {
  int setter = -1;
  if (last_pc > p->code_size) last_pc = p->code_size;
  for (int pc = 0; pc < last_pc; pc++) {
    Instruction i = p->code[pc];
    OpCode op = get_opcode(i);
    int a = get_A(i);
    switch (op) {
      case OP_LOADNIL:
        if (a <= reg && reg <= a + get_B(i)) setter = pc;
        break;
      case OP_TFORCALL:
        if (reg >= a + 2) setter = pc;
        break;
      case OP_CALL:
      case OP_TAILCALL:
        if (reg >= a) setter = pc;
        break;
      case OP_TEST:
        // TEST has no case in dbg_describe_register, so a register tested last gets no name
        // instead of the name of an earlier write.
        if (reg == a) setter = pc;
        break;
      case OP_JMP: {
        int dest = pc + 1 + get_sBx(i);
        // With pc 3 and an offset of 4, dest is 8. If last_pc is 10, pc becomes 7 and the loop's
        // increment lands on 8; if last_pc is 6, the jump is ignored because last_pc lies inside
        // the code it skips.
        if (pc < dest && dest <= last_pc) pc = dest - 1;
        break;
      }
      default:
        if (op < OPCODE_COUNT && sets_A(op) && reg == a) setter = pc;
        break;
    }
  }
  return setter;
}

// Name of an RK operand: a string constant, or a register that holds one.
const char *constant_name(const Proto *p, int pc, int c) {
  if (is_constant(c)) {
    int k = constant_index(c);
    if (k < p->constant_count && val_is_string(&p->constants[k])) return val_text(&p->constants[k]);
    return "?";
  }
  const char *name;
  const char *kind = dbg_describe_register(p, pc, c, &name);
  // Of the kinds returned, only "constant" starts with c. A key held in a local or read from a
  // field has a value unknown here, so it shows as a question mark.
  if (kind != nullptr && kind[0] == 'c') return name;
  return "?";
}

bool is_register_of(const KezCallFrame *f, const Value *v) {
  // Compared as integers: v may point into a table or an upvalue.
  uintptr_t a = reinterpret_cast<uintptr_t>(v);
  return a >= reinterpret_cast<uintptr_t>(f->u.script.base) &&
         a < reinterpret_cast<uintptr_t>(f->top);
}

}  // namespace

int dbg_current_pc(const KezCallFrame *f) {
  // saved_pc points one past the current instruction: code + 5 gives 4, and a frame still at the
  // start of its code gives -1.
  return static_cast<int>(f->u.script.saved_pc - frame_proto(f)->code) - 1;
}

int dbg_current_line(const KezCallFrame *f) {
  const Proto *p = frame_proto(f);
  int pc = dbg_current_pc(f);
  if (p->line_info_size == 0) return 0;
  if (pc < 0) pc = 0;
  if (pc >= p->line_info_size) pc = p->line_info_size - 1;
  return p->line_info[pc];
}



const char *dbg_describe_register(const Proto *p, int last_pc, int reg, const char **name) {
  *name = func_local_name(p, reg + 1, last_pc);
  if (*name != nullptr) return "local";
  int pc = find_setter(p, last_pc, reg);
  if (pc == -1) return nullptr;
  Instruction i = p->code[pc];
  switch (get_opcode(i)) {
    case OP_MOVE: {
      int b = get_B(i);
      // The source register is looked up as of the MOVE, whose pc is below last_pc, so the
      // recursion ends.
      if (b < get_A(i)) return dbg_describe_register(p, pc, b, name);
      return nullptr;
    }
    case OP_GETTABUP:
    case OP_GETTABLE: {
      int t = get_B(i);
      const char *table = get_opcode(i) == OP_GETTABLE ? func_local_name(p, t + 1, pc)
                                                       : upvalue_name(p, t);
      *name = constant_name(p, pc, get_C(i));
      return table != nullptr && strcmp(table, "_ENV") == 0 ? "global" : "field";
    }
    case OP_GETUPVAL:
      *name = upvalue_name(p, get_B(i));
      return "upvalue";
    case OP_LOADK:
    case OP_LOADKX: {
      // LOADKX keeps its index in the instruction after it; if there is none, -1 fails the range
      // test below.
      int k = get_opcode(i) == OP_LOADK ? get_Bx(i)
                                        : (pc + 1 < p->code_size ? get_Ax(p->code[pc + 1]) : -1);
      if (k >= 0 && k < p->constant_count && val_is_string(&p->constants[k])) {
        *name = val_text(&p->constants[k]);
        return "constant";
      }
      return nullptr;
    }
    case OP_SELF:
      *name = constant_name(p, pc, get_C(i));
      return "method";
    default:
      return nullptr;
  }
}

const char *dbg_function_name(KezThread *T, KezCallFrame *caller, const char **name) {
  const Proto *p = frame_proto(caller);
  int pc = dbg_current_pc(caller);
  if (pc < 0 || pc >= p->code_size) return nullptr;
  Instruction i = p->code[pc];
  int event;
  switch (get_opcode(i)) {
    case OP_CALL:
    case OP_TAILCALL:
      // The search stops before the pc it is given, so the call is not mistaken for the setter of
      // its own function register.
      return dbg_describe_register(p, pc, get_A(i), name);
    case OP_TFORCALL:
      *name = "for iterator";
      return "for iterator";
    case OP_SELF:
    case OP_GETTABUP:
    case OP_GETTABLE:
      event = EVENT_INDEX;
      break;
    case OP_SETTABUP:
    case OP_SETTABLE:
      event = EVENT_NEWINDEX;
      break;
    case OP_EQ:
      event = EVENT_EQ;
      break;
    case OP_ADD:
      event = EVENT_ADD;
      break;
    case OP_SUB:
      event = EVENT_SUB;
      break;
    case OP_MUL:
      event = EVENT_MUL;
      break;
    case OP_DIV:
      event = EVENT_DIV;
      break;
    case OP_MOD:
      event = EVENT_MOD;
      break;
    case OP_POW:
      event = EVENT_POW;
      break;
    case OP_UNM:
      event = EVENT_UNM;
      break;
    case OP_LEN:
      event = EVENT_LEN;
      break;
    case OP_LT:
      event = EVENT_LT;
      break;
    case OP_LE:
      event = EVENT_LE;
      break;
    case OP_CONCAT:
      event = EVENT_CONCAT;
      break;
    // An opcode without an event leaves here, so event is set whenever it indexes event_names.
    default:
      return nullptr;
  }
  *name = str_bytes(G(T)->event_names[event]);
  return "metamethod";
}

const char *dbg_describe_value(KezThread *T, const Value *v, const char **name) {
  KezCallFrame *f = T->frame;
  if (!frame_is_script(f)) return nullptr;
  ScriptClosure *cl = frame_script_closure(f);
  for (int i = 0; i < cl->upvalue_count; i++) {
    // The match is by address: a copy of an upvalue's value is not recognised.
    if (cl->upvals[i] != nullptr && cl->upvals[i]->value_ref == v) {
      *name = upvalue_name(cl->proto, i);
      return "upvalue";
    }
  }
  // This test must precede the subtraction, which has a meaning only inside the stack. A v at base
  // + 3 is register 3, tried first as local 4.
  if (!is_register_of(f, v)) return nullptr;
  return dbg_describe_register(cl->proto, dbg_current_pc(f), static_cast<int>(v - f->u.script.base), name);
}
