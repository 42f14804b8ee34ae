// The interpreter loop and the generic operations that follow metatables.
#ifndef KEZ_VM_VM_H
#define KEZ_VM_VM_H

#include "compiler/opcodes.h"
#include "runtime/state.h"

// Limit of __index / __newindex chains.
constexpr int META_CHAIN_LIMIT = 100;

void vm_call_metamethod(KezThread *T, const Value *f, const Value *p1, const Value *p2, Value *p3,
                        bool has_result);
bool vm_call_binary_metamethod(KezThread *T, const Value *p1, const Value *p2, Value *result,
                               int event);
void vm_gettable(KezThread *T, const Value *t, const Value *key, Value *result);
void vm_settable(KezThread *T, const Value *t, const Value *key, const Value *value);
void vm_arith(KezThread *T, Value *result, const Value *b, const Value *c, int event);
bool vm_less_than(KezThread *T, const Value *l, const Value *r);
bool vm_less_equal(KezThread *T, const Value *l, const Value *r);
int vm_string_compare(const String *l, const String *r);
// T == nullptr: raw equality. Both values must have the same full tag.
bool vm_equal_object(KezThread *T, const Value *a, const Value *b);
inline bool vm_equal(KezThread *T, const Value *a, const Value *b) {
  return a->tag == b->tag && vm_equal_object(T, a, b);
}
void vm_concat(KezThread *T, int total);
void vm_length(KezThread *T, Value *result, const Value *v);
// Numbers pass; convertible strings are converted into scratch.
const Value *vm_to_number(const Value *v, Value *scratch);
// Numbers in the slot become strings; strings stay; else false.
bool vm_to_string(KezThread *T, Value *slot);

// Runs script frames from the current one until the frame that entered the
// loop returns.
void vm_execute(KezThread *T);
// The tracing step before an instruction while line or count hooks are on.
void vm_trace_exec(KezThread *T);
// Completes the instruction of the current script frame that a yield
// interrupted: the one routine for it. The usual one, a call, has only
// its top to set, done inline; the instructions that call metamethods
// are finished by vm_finish_metaop.
void vm_finish_metaop(KezThread *T, Instruction inst);
inline void vm_finish_op(KezThread *T) {
  KezCallFrame *f = T->frame;
  Instruction inst = *(f->u.script.saved_pc - 1);
  if (kez_likely(get_opcode(inst) == OP_CALL)) {
    if (get_C(inst) != 0) T->top = f->top;
  } else {
    vm_finish_metaop(T, inst);
  }
}

#endif
