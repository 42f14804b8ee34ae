// Entering and leaving functions: the pre-call, the post-call, the full
// call with its native-call accounting, and hooks.
#include "compiler/opcodes.h"
#include "gc/gc.h"
#include "runtime/call.h"
#include "runtime/error.h"
#include "vm/metamethod.h"
#include "vm/vm.h"

namespace {

// Frames stay linked after their call returns, so calls at a depth reached
// before allocate nothing.
inline KezCallFrame *next_frame(KezThread *T) {
  KezCallFrame *f = T->frame->next;
  // Only the first call at a new depth reaches state_extendframes; later calls there reuse the
  // linked frame, so every field still holds values from an earlier call until the entry helpers
  // overwrite them.
  if (kez_unlikely(f == nullptr)) f = state_extendframes(T);
  T->frame = f;
  return f;
}

// The call hook of a script function; hooks see its first instruction as
// already fetched.
void script_call_hook(KezThread *T, KezCallFrame *f) {
  int event = KEZ_HOOK_EVENT_CALL;
  f->u.script.saved_pc++;
  KezCallFrame *caller = f->previous;
  // The caller's saved_pc is already past the instruction that made this call, hence the step back
  // by one to read it.
  if (frame_is_script(caller) && get_opcode(*(caller->u.script.saved_pc - 1)) == OP_TAILCALL) {
    f->call_status |= FRAME_TAIL;
    event = KEZ_HOOK_EVENT_TAILCALL;
  }
  call_runhook(T, event, -1);
  f->u.script.saved_pc--;
}

}  // namespace

// With two fixed parameters and three arguments, the slots a b c become nil nil c a b, and the
// returned base points at the copied a. The pre-call has already padded actual up to param_count,
// so fixed never reaches below the arguments.
Value *call_adjustvarargs(KezThread *T, Proto *p, int actual) {
  int fixed_count = p->param_count;
  Value *fixed = T->top - actual;
  Value *base = T->top;
  // The fixed parameters move above the extra arguments, which stay below
  // the new base for the vararg instruction.
  for (int i = 0; i < fixed_count; i++) {
    set_value(T->top++, fixed + i);
    set_nil(fixed + i);
  }
  return base;
}

Value *call_fetchcallmeta(KezThread *T, Value *func) {
  const Value *tm = tm_of_value(T, func, EVENT_CALL);
  if (!val_is_function(tm)) error_type(T, func, "call");
  ptrdiff_t position = stack_save(T, func);
  // Copying from the top down keeps each value from being overwritten before it moves: f a b
  // becomes tm f a b. The shift itself uses the slot at top.
  for (Value *p = T->top; p > func; p--) set_value(p, p - 1);
  T->top++;
  set_value(func, tm);  // stored before the stack may move
  stack_ensure(T, 0);
  return stack_restore(T, position);
}

int call_precall(KezThread *T, Value *func, int nresults) {
  KezNativeFunction f;
  switch (val_variant(func)) {
    case VARIANT_SCRIPT_CLOSURE: {
      Proto *p = val_script_closure(func)->proto;
      // A vararg frame starts above its copied parameters: room for both.
      int need = p->max_stack_size + (p->is_vararg ? p->param_count : 0);
      if (kez_unlikely(T->stack_last - T->top <= need)) {
        // Growing can reallocate the stack, so func is carried across as an offset.
        ptrdiff_t position = stack_save(T, func);
        stack_grow(T, need);
        func = stack_restore(T, position);
      }
      int n = static_cast<int>(T->top - func) - 1;
      for (; n < p->param_count; n++) set_nil(T->top++);
      Value *base = p->is_vararg ? call_adjustvarargs(T, p, n) : func + 1;
      KezCallFrame *frame = next_frame(T);
      frame_entercall(frame, func, nresults, FRAME_SCRIPT);
      frame_enterscript(frame, val_script_closure(func), p, base);
      kez_assert(frame->top <= T->stack_last);
      T->top = frame->top;
      gc_check(T);
      if (kez_unlikely(T->hook_mask & KEZ_HOOK_MASK_CALL)) script_call_hook(T, frame);
      return 0;
    }
    case VARIANT_LIGHT_NATIVE:
      f = val_native(func);
      break;
    case VARIANT_NATIVE_CLOSURE:
      f = val_native_closure(func)->function;
      break;
    default:
      func = call_fetchcallmeta(T, func);
      // The handler has been checked to be a function, so this second pass does not look for
      // another "__call".
      return call_precall(T, func, nresults);
  }
  if (kez_unlikely(T->stack_last - T->top <= KEZ_MIN_STACK)) {
    ptrdiff_t position = stack_save(T, func);
    stack_grow(T, KEZ_MIN_STACK);
    func = stack_restore(T, position);
  }
  KezCallFrame *frame = next_frame(T);
  frame_enternative(frame, func, nresults, T->top);
  kez_assert(frame->top <= T->stack_last);
  gc_check(T);
  if (kez_unlikely(T->hook_mask & KEZ_HOOK_MASK_CALL)) call_runhook(T, KEZ_HOOK_EVENT_CALL, -1);
  int n = call_runnative(T, f);
  if (kez_unlikely(n == CALL_YIELDED)) return CALL_YIELDED;  // its frame stays current
  // The native's results are the top n stack values; anything it left beneath them is dropped.
  call_postcall(T, T->top - n);
  return 1;
}

int call_postcall(KezThread *T, Value *first) {
  KezCallFrame *frame = T->frame;
  if (kez_unlikely(T->hook_mask & (KEZ_HOOK_MASK_RETURN | KEZ_HOOK_MASK_LINE))) {
    if (T->hook_mask & KEZ_HOOK_MASK_RETURN) {
      // The hook may move the stack, which would leave first dangling.
      ptrdiff_t position = stack_save(T, first);
      call_runhook(T, KEZ_HOOK_EVENT_RETURN, -1);
      first = stack_restore(T, position);
    }
    if (frame_is_script(frame->previous)) T->old_pc = frame->previous->u.script.saved_pc;
  }
  // Results overwrite the called function's own slot onwards. If two are wanted and one was
  // returned, that slot gets the value, the next gets nil, and top ends just after it.
  Value *result = frame->function;
  int wanted = frame->expected_results;
  T->frame = frame->previous;
  T->top = call_moveresults(result, first, T->top, wanted);
  return wanted - KEZ_MULTIPLE_RESULTS;
}

void call_invoke(KezThread *T, Value *func, int nresults, bool allow_yield) {
  if (kez_unlikely(++T->native_call_count >= MAX_NATIVE_CALLS)) {
    // Only the exact limit raises the ordinary error. Counts between the two limits still run,
    // which leaves room for handling that error.
    if (T->native_call_count == MAX_NATIVE_CALLS)
      error_runtime(T, "C stack overflow");
    else if (T->native_call_count >= MAX_NATIVE_CALLS_HARD)
      call_throw(T, KEZ_STATUS_HANDLER_ERROR);  // errors while reporting the overflow
  }
  if (!allow_yield) T->nonyieldable_count++;
  // The raised count no longer equals resume_native_calls, so a yield in here throws rather than
  // returning CALL_YIELDED. A throw also skips both decrements below.
  if (!call_precall(T, func, nresults)) vm_execute(T);
  if (!allow_yield) T->nonyieldable_count--;
  T->native_call_count--;
}

void call_runhook(KezThread *T, int event, int line) {
  KezHook hook = T->hook;
  // Hooks are disallowed while one runs, so calls made by a hook do not trigger it again.
  if (hook == nullptr || !T->hooks_allowed) return;
  KezCallFrame *frame = T->frame;
  ptrdiff_t top = stack_save(T, T->top);
  ptrdiff_t frame_top = stack_save(T, frame->top);
  KezDebugInfo info;
  info.event = event;
  info.currentline = line;
  info.frame = frame;
  stack_ensure(T, KEZ_MIN_STACK);
  frame->top = T->top + KEZ_MIN_STACK;
  kez_assert(frame->top <= T->stack_last);
  T->hooks_allowed = 0;
  frame->call_status |= FRAME_HOOKED;
  hook(T, &info);
  kez_assert(!T->hooks_allowed);
  T->hooks_allowed = 1;
  // Both tops return through offsets because the hook may have moved the stack; whatever it left
  // pushed is discarded.
  frame->top = stack_restore(T, frame_top);
  T->top = stack_restore(T, top);
  frame->call_status &= static_cast<uint8_t>(~FRAME_HOOKED);
}
