// The tracing step that drives line and count hooks, and the completion
// of an instruction that a yield interrupted inside a metamethod.
#include "compiler/opcodes.h"
#include "runtime/call.h"
#include "vm/metamethod.h"
#include "vm/vm.h"

namespace {

// Line of instruction pc, or -1 when pc is not an instruction of p.
int line_at(const Proto *p, ptrdiff_t pc) {
  if (pc < 0 || pc >= p->code_size) return -1;
  return p->line_info_size > 0 ? p->line_info[pc] : 0;
}

}  // namespace

void vm_trace_exec(KezThread *T) {
  KezCallFrame *f = T->frame;
  uint8_t mask = T->hook_mask;
  bool count_fired = (mask & KEZ_HOOK_MASK_COUNT) && T->hook_count == 0;
  if (count_fired) T->hook_count = T->base_hook_count;
  if (f->call_status & FRAME_HOOK_YIELDED) {
    // Re-executing the instruction whose hook yielded: its hooks ran.
    f->call_status &= static_cast<uint8_t>(~FRAME_HOOK_YIELDED);
    return;
  }
  if (count_fired) call_runhook(T, KEZ_HOOK_EVENT_COUNT, -1);
  if (mask & KEZ_HOOK_MASK_LINE) {
    const Proto *p = frame_script_closure(f)->proto;
    const Instruction *pc = f->u.script.saved_pc;
    ptrdiff_t npc = pc - p->code - 1;
    int new_line = line_at(p, npc);
    if (new_line < 0) new_line = 0;
    // old_pc may belong to another function when the hook was just set;
    // compare against it only when it lies inside this one.
    bool fire = npc == 0 || pc <= T->old_pc;
    if (!fire) {
      ptrdiff_t old = T->old_pc - p->code - 1;
      fire = old < 0 || old >= p->code_size || new_line != line_at(p, old);
    }
    if (fire) call_runhook(T, KEZ_HOOK_EVENT_LINE, new_line);
  }
  T->old_pc = f->u.script.saved_pc;
  if (T->status == KEZ_STATUS_YIELD) {
    // A hook yielded: fetch this instruction again on resume, and keep the
    // values below the hook's results out of the yield.
    if (count_fired) T->hook_count = 1;
    f->u.script.saved_pc--;
    f->call_status |= FRAME_HOOK_YIELDED;
    f->function = T->top - 1;
    call_throw(T, KEZ_STATUS_YIELD);
  }
}

void vm_finish_metaop(KezThread *T, Instruction inst) {
  KezCallFrame *f = T->frame;
  Value *base = f->u.script.base;
  OpCode op = get_opcode(inst);
  switch (op) {
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_POW:
    case OP_UNM:
    case OP_LEN:
    case OP_GETTABUP:
    case OP_GETTABLE:
    case OP_SELF:
      T->top--;
      base[get_A(inst)] = *T->top;
      break;
    case OP_EQ:
    case OP_LT:
    case OP_LE: {
      bool res = !obj_is_false(T->top - 1);
      T->top--;
      // Without "__le" the loop called "__lt" with swapped operands.
      if (op == OP_LE && val_is_nil(tm_of_value(T, base + get_B(inst), EVENT_LE))) res = !res;
      if (res != (get_A(inst) != 0)) f->u.script.saved_pc++;  // skip the jump
      break;
    }
    case OP_CONCAT: {
      Value *top = T->top - 1;  // the top when the metamethod was called
      int b = get_B(inst);
      int total = static_cast<int>(top - 1 - (base + b));  // values still to join
      top[-2] = top[0];  // the metamethod's result replaces the pair
      if (total > 1) {
        T->top = top - 1;
        vm_concat(T, total);  // may yield again
      }
      f->u.script.base[get_A(inst)] = T->top[-1];
      T->top = f->top;
      break;
    }
    case OP_TFORCALL:
      T->top = f->top;
      break;
    default:  // TAILCALL, SETTABUP, SETTABLE: nothing left to do
      break;
  }
}
