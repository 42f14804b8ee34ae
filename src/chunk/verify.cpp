// Static checks of loaded code. The interpreter loop trusts its operands
// completely, so everything it indexes with (registers, constants,
// upvalues, prototypes, jump targets, open-ended stack tops) is proved in
// range here once, at load time.
#include "chunk/verify.h"

#include "compiler/opcodes.h"
#include "runtime/state.h"

namespace {

struct Checker {
  const Proto *p;
  int max_stack;
};

bool reg(const Checker &c, int r) { return r < c.max_stack; }

bool rk(const Checker &c, int x) {
  return is_constant(x) ? constant_index(x) < c.p->constant_count : x < c.max_stack;
}

// Instructions that leave the stack top open (after the last result or
// vararg) for the one instruction that follows them.
bool opens_top(Instruction i) {
  switch (get_opcode(i)) {
    case OP_CALL: return get_C(i) == 0;
    case OP_VARARG: return get_B(i) == 0;
    case OP_TAILCALL: return true;
    default: return false;
  }
}

// Instructions that read their operand count from an open stack top.
bool uses_top(Instruction i) {
  switch (get_opcode(i)) {
    case OP_CALL:
    case OP_TAILCALL:
    case OP_RETURN:
    case OP_SETLIST: return get_B(i) == 0;
    default: return false;
  }
}

bool is_op(const Proto *p, int pc, OpCode op) {
  return pc < p->code_size && get_opcode(p->code[pc]) == op;
}

// A jump target must be inside the code and must not be an instruction
// that relies on its predecessor having opened the top.
bool target(const Proto *p, int64_t t) {
  return t >= 0 && t < p->code_size && !uses_top(p->code[t]);
}

bool hint(int b) {
  int e = (b >> 3) & 31;
  int64_t size = e == 0 ? b : (int64_t{(b & 7) + 8} << (e - 1));
  return size <= MAX_TABLE_HINT;
}

bool check_instruction(const Checker &c, int pc) {
  const Proto *p = c.p;
  Instruction i = p->code[pc];
  int op = get_opcode(i);
  int a = get_A(i), b = get_B(i), cc = get_C(i);
  int ms = c.max_stack;
  switch (op) {
    case OP_MOVE:
    case OP_UNM:
    case OP_NOT:
    case OP_LEN:
      return reg(c, a) && reg(c, b);
    case OP_LOADK:
      return reg(c, a) && get_Bx(i) < p->constant_count;
    case OP_LOADKX:
      return reg(c, a) && is_op(p, pc + 1, OP_EXTRAARG) &&
             get_Ax(p->code[pc + 1]) < p->constant_count;
    case OP_LOADBOOL:
      return reg(c, a) && (cc == 0 || target(p, int64_t{pc} + 2));
    case OP_LOADNIL:
      return a + b < ms;
    case OP_GETUPVAL:
    case OP_SETUPVAL:
      return reg(c, a) && b < p->upvalue_desc_count;
    case OP_GETTABUP:
      return reg(c, a) && b < p->upvalue_desc_count && rk(c, cc);
    case OP_GETTABLE:
      return reg(c, a) && reg(c, b) && rk(c, cc);
    case OP_SETTABUP:
      return a < p->upvalue_desc_count && rk(c, b) && rk(c, cc);
    case OP_SETTABLE:
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_POW:
      return reg(c, a) && rk(c, b) && rk(c, cc);
    case OP_NEWTABLE:
      return reg(c, a) && hint(b) && hint(cc);
    case OP_SELF:
      return a + 1 < ms && reg(c, b) && rk(c, cc);
    case OP_CONCAT:
      return reg(c, a) && b < cc && cc < ms;
    case OP_JMP:
      return a <= ms && target(p, int64_t{pc} + 1 + get_sBx(i));
    case OP_EQ:
    case OP_LT:
    case OP_LE:
      return rk(c, b) && rk(c, cc) && is_op(p, pc + 1, OP_JMP);
    case OP_TEST:
      return reg(c, a) && is_op(p, pc + 1, OP_JMP);
    case OP_TESTSET:
      return reg(c, a) && reg(c, b) && is_op(p, pc + 1, OP_JMP);
    case OP_CALL:
      return reg(c, a) && (b == 0 || a + b <= ms) && (cc == 0 || a + cc - 1 <= ms);
    case OP_TAILCALL:
      // A native callee returns here; its results go out through the
      // RETURN that must follow.
      return reg(c, a) && (b == 0 || a + b <= ms) && is_op(p, pc + 1, OP_RETURN) &&
             get_B(p->code[pc + 1]) == 0;
    case OP_RETURN:
      return b == 0 ? reg(c, a) : a + b - 1 <= ms;
    case OP_FORLOOP:
      return a + 3 < ms && target(p, int64_t{pc} + 1 + get_sBx(i));
    case OP_FORPREP:
      return a + 2 < ms && target(p, int64_t{pc} + 1 + get_sBx(i));
    case OP_TFORCALL:
      return a + 6 <= ms && a + 3 + cc <= ms && is_op(p, pc + 1, OP_TFORLOOP);
    case OP_TFORLOOP:
      return a + 1 < ms && target(p, int64_t{pc} + 1 + get_sBx(i));
    case OP_SETLIST: {
      if (!reg(c, a) || (b != 0 && a + b >= ms)) return false;
      if (cc != 0) return true;
      if (!is_op(p, pc + 1, OP_EXTRAARG)) return false;
      // The last index stored, (batch - 1) * 50 + count, must fit an int
      // even when the count is a whole stack of open results.
      int64_t batch = get_Ax(p->code[pc + 1]);
      return batch >= 1 && (batch - 1) * FIELDS_PER_FLUSH + MAX_STACK <= INT32_MAX;
    }
    case OP_CLOSURE:
      return reg(c, a) && get_Bx(i) < p->proto_count;
    case OP_VARARG:
      return p->is_vararg != 0 && reg(c, a) && (b == 0 || a + b - 1 <= ms);
    case OP_EXTRAARG:
      return true;
    default:
      return false;
  }
}

// The open top: an opener must be followed at once by a user whose
// operands start above the opened values' start (at it, for RETURN), and
// a user must be preceded by an opener.
bool check_open_top(const Proto *p, int pc) {
  Instruction i = p->code[pc];
  if (opens_top(i)) {
    if (pc + 1 >= p->code_size) return false;
    Instruction next = p->code[pc + 1];
    if (!uses_top(next)) return false;
    int start = get_A(i), a = get_A(next);
    return get_opcode(next) == OP_RETURN ? start >= a : start > a;
  }
  if (uses_top(i)) return pc > 0 && opens_top(p->code[pc - 1]);
  return true;
}

// At most max_stack locals may be active at once: the debug interface
// reads the n-th active local from register n - 1 without a bound.
bool check_locals(KezThread *T, const Proto *p, ScratchBuffer *scratch) {
  for (int i = 0; i < p->local_var_count; i++) {
    const LocalVarInfo &v = p->local_vars[i];
    if (v.name == nullptr || v.start_pc < 0 || v.start_pc > v.end_pc || v.end_pc > p->code_size)
      return false;
  }
  if (p->local_var_count <= p->max_stack_size) return true;
  size_t n = static_cast<size_t>(p->code_size) + 1;
  int32_t *delta = reinterpret_cast<int32_t *>(buffer_reserve(T, scratch, n * sizeof(int32_t)));
  for (size_t k = 0; k < n; k++) delta[k] = 0;
  for (int i = 0; i < p->local_var_count; i++) {
    delta[p->local_vars[i].start_pc]++;
    delta[p->local_vars[i].end_pc]--;
  }
  int32_t active = 0;
  for (size_t k = 0; k < n; k++) {
    active += delta[k];
    if (active > p->max_stack_size) return false;
  }
  return true;
}

// The registers an instruction may write, as a range (empty when lo > hi).
// Calls write everything from their function slot up: the callee's frame
// lies there.
void written_registers(Instruction i, int *lo, int *hi) {
  int a = get_A(i), b = get_B(i);
  *lo = a;
  *hi = a;
  switch (get_opcode(i)) {
    case OP_LOADNIL: *hi = a + b; break;
    case OP_SELF: *hi = a + 1; break;
    case OP_CONCAT:  // concatenates in place in R(B)..R(C)
      *lo = a < b ? a : b;
      *hi = a > get_C(i) ? a : get_C(i);
      break;
    case OP_CALL:
    case OP_TAILCALL: *hi = MAX_A; break;
    case OP_VARARG: *hi = b == 0 ? MAX_A : a + b - 2; break;
    case OP_TFORCALL:
      *lo = a + 3;
      *hi = MAX_A;
      break;
    case OP_FORLOOP: *hi = a + 3; break;
    case OP_FORPREP: *hi = a + 2; break;
    case OP_SETTABUP:
    case OP_SETUPVAL:
    case OP_SETTABLE:
    case OP_JMP:
    case OP_EQ:
    case OP_LT:
    case OP_LE:
    case OP_TEST:
    case OP_RETURN:
    case OP_SETLIST:
    case OP_EXTRAARG:
      *hi = a - 1;
      break;
    default:
      break;
  }
}

// Where control may arrive other than by falling through: the target of a
// jump, or the skip of a test, LOADBOOL or EXTRAARG consumer; -1 for none.
int64_t transfer_target(const Proto *p, int pc) {
  Instruction i = p->code[pc];
  switch (get_opcode(i)) {
    case OP_JMP:
    case OP_FORLOOP:
    case OP_FORPREP:
    case OP_TFORLOOP:
      return int64_t{pc} + 1 + get_sBx(i);
    case OP_LOADBOOL:
      return get_C(i) != 0 ? int64_t{pc} + 2 : -1;
    case OP_SETLIST:
      return get_C(i) == 0 ? int64_t{pc} + 2 : -1;
    case OP_EQ:
    case OP_LT:
    case OP_LE:
    case OP_TEST:
    case OP_TESTSET:
    case OP_LOADKX:
      return int64_t{pc} + 2;
    default:
      return -1;
  }
}

// SETLIST stores straight into the array part of the table in its
// register. That register must hold the table of a NEWTABLE found earlier
// on the same stretch of code: nothing in between may write it, and no
// jump from outside the stretch may land inside it. Runs in one forward
// pass; the operands are already known to be in range.
bool check_setlist_tables(KezThread *T, const Proto *p, ScratchBuffer *scratch) {
  bool any = false;
  for (int pc = 0; pc < p->code_size && !any; pc++) any = get_opcode(p->code[pc]) == OP_SETLIST;
  if (!any) return true;
  size_t n = static_cast<size_t>(p->code_size);
  int32_t *min_source =
      reinterpret_cast<int32_t *>(buffer_reserve(T, scratch, 2 * n * sizeof(int32_t)));
  int32_t *max_source = min_source + n;
  for (size_t k = 0; k < n; k++) {
    min_source[k] = INT32_MAX;
    max_source[k] = -1;
  }
  for (int pc = 0; pc < p->code_size; pc++) {
    int64_t t = transfer_target(p, pc);
    if (t < 0 || t >= p->code_size) continue;
    if (pc < min_source[t]) min_source[t] = static_cast<int32_t>(pc);
    if (pc > max_source[t]) max_source[t] = static_cast<int32_t>(pc);
  }
  struct Pending {
    int reg, start;
    int32_t min_source, max_source;  // over the jumps landing after start
  };
  Pending pending[MAX_A + 1];
  int count = 0;
  for (int pc = 0; pc < p->code_size; pc++) {
    for (int k = 0; k < count; k++) {
      if (min_source[pc] < pending[k].min_source) pending[k].min_source = min_source[pc];
      if (max_source[pc] > pending[k].max_source) pending[k].max_source = max_source[pc];
    }
    Instruction i = p->code[pc];
    if (get_opcode(i) == OP_SETLIST) {
      int k = 0;
      while (k < count && pending[k].reg != get_A(i)) k++;
      if (k == count || pending[k].min_source < pending[k].start || pending[k].max_source > pc)
        return false;
    }
    int lo, hi;
    written_registers(i, &lo, &hi);
    for (int k = 0; k < count;) {
      if (pending[k].reg >= lo && pending[k].reg <= hi)
        pending[k] = pending[--count];
      else
        k++;
    }
    if (get_opcode(i) == OP_NEWTABLE) pending[count++] = Pending{get_A(i), pc, INT32_MAX, -1};
  }
  return true;
}

bool check_nested(const Proto *p) {
  for (int k = 0; k < p->proto_count; k++) {
    const Proto *child = p->protos[k];
    for (int u = 0; u < child->upvalue_desc_count; u++) {
      const UpvalueDesc &d = child->upvalue_descs[u];
      if (d.in_stack > 1) return false;
      int limit = d.in_stack ? p->max_stack_size : p->upvalue_desc_count;
      if (d.index >= limit) return false;
    }
  }
  return true;
}

}  // namespace

bool verify_proto(KezThread *T, const Proto *p, ScratchBuffer *scratch) {
  if (p->param_count > p->max_stack_size) return false;
  if (p->upvalue_desc_count > MAX_A) return false;
  if (p->code_size < 1 || get_opcode(p->code[p->code_size - 1]) != OP_RETURN) return false;
  if (p->line_info_size != 0 && p->line_info_size != p->code_size) return false;
  Checker c{p, p->max_stack_size};
  for (int pc = 0; pc < p->code_size; pc++) {
    if (!check_instruction(c, pc) || !check_open_top(p, pc)) return false;
  }
  return check_nested(p) && check_setlist_tables(T, p, scratch) && check_locals(T, p, scratch);
}
