// Calls and returns, stack growth, errors and protected execution.
//
// An error is a non-local exit: the detector leaves an error value on top
// of the stack and calls call_throw, which throws a KezError that only the
// recovery point of call_runprotected catches.
#ifndef KEZ_RUNTIME_CALL_H
#define KEZ_RUNTIME_CALL_H

#include <exception>

#include "runtime/state.h"

// The exception type of the non-local exit. It carries nothing: the status
// is stored in the thread's RecoveryPoint before the throw.
struct KezError {};

// The internal status a refused resume throws to its own protected run.
constexpr int STATUS_RESUME_REFUSED = -1;

typedef void (*ProtectedFunction)(KezThread *T, void *ud);

KEZ_NORETURN void call_throw(KezThread *T, int status);
int call_runprotected(KezThread *T, ProtectedFunction f, void *ud);
int call_protectedcall(KezThread *T, ProtectedFunction f, void *ud, ptrdiff_t old_top,
                       ptrdiff_t handler);
void call_seterrorobject(KezThread *T, int status, Value *slot);
KEZ_NORETURN void call_raise(KezThread *T);

// A C++ exception of the host's own that leaves native code becomes a Kez
// error, so protected calls see it and the state stays sound. A
// std::exception is raised where Kez called the native code, as "native
// function raised an exception: <what()>"; anything else that is thrown (or
// that leaves a reader or a hook) is taken by the nearest protected run,
// whose status it becomes ("native function raised an unknown exception"
// without a what()). Kez's own errors are no std::exception: they pass the
// native call sites without stopping there.
KEZ_NORETURN void call_foreign_exception(KezThread *T, const std::exception &e);
// Pushes the message of the foreign exception being handled; returns the
// status for the protected run.
int call_foreign_status(KezThread *T);

// Calls native code, a native function or a continuation. With table-based
// unwinding the try costs the normal path nothing.
KEZ_ALWAYS_INLINE int call_native_code(KezThread *T, KezNativeFunction f) {
  try {
    return f(T);
  } catch (const std::exception &e) {
    call_foreign_exception(T, e);
  }
}

// Moves the results from first up to top down to result, as many as
// wanted (all of them for KEZ_MULTIPLE_RESULTS), padding with nil; returns the
// slot after the last one.
inline Value *call_moveresults(Value *result, Value *first, Value *top, int wanted) {
  if (wanted == KEZ_MULTIPLE_RESULTS) {
    while (first < top) set_value(result++, first++);
    return result;
  }
  int j = 0;
  for (; j < wanted && first < top; j++) set_value(result++, first++);
  for (; j < wanted; j++) set_nil(result++);
  return result;
}

// ---- frame entry ----
// Every frame that a call enters is filled by these two: the call fields
// of a new frame, and what a script frame runs (its closure, registers
// and first instruction). The pre-call, CALL and TAILCALL (which reuses
// the caller's frame) go through them, so a new frame field is set in one
// place.
inline void frame_entercall(KezCallFrame *f, Value *func, int nresults, uint8_t status) {
  f->expected_results = static_cast<int16_t>(nresults);
  f->function = func;
  f->call_status = status;
}
inline void frame_enterscript(KezCallFrame *f, ScriptClosure *c, const Proto *p, Value *base) {
  f->u.script.base = base;
  f->top = base + p->max_stack_size;
  f->u.script.saved_pc = p->code;
  f->u.script.closure = c;
  f->u.script.constants = p->constants;
}
// A native frame: its call fields and KEZ_MIN_STACK slots above top.
inline void frame_enternative(KezCallFrame *f, Value *func, int nresults, Value *top) {
  frame_entercall(f, func, nresults, 0);
  f->top = top + KEZ_MIN_STACK;
}

// Pre-call: for a native function runs it and its post-call and returns 1;
// for a script function prepares the frame and returns 0. CALL_YIELDED
// when the native function yielded without unwinding (kez_yield allows that
// only to a native called by the resume's own interpreter loop): its frame
// stays current and the loop must return at once.
constexpr int CALL_YIELDED = -1;
int call_precall(KezThread *T, Value *func, int nresults);
// Runs native function f in the frame just entered for it and returns its
// result count (or CALL_YIELDED): the one place where a call runs a
// native function's body, whether the pre-call or the loop's CALL entered
// the frame.
inline int call_runnative(KezThread *T, KezNativeFunction f) {
  int n = call_native_code(T, f);
  kez_assert(n == CALL_YIELDED || (n >= 0 && n <= T->top - (T->frame->function + 1)));
  return n;
}
// Post-call: moves the results into place; returns wanted + 1 (0 = all).
int call_postcall(KezThread *T, Value *first_result);
// Full call from native code or metamethods (counts nested native calls).
void call_invoke(KezThread *T, Value *func, int nresults, bool allow_yield);
void call_runhook(KezThread *T, int event, int line);
// Replaces a non-function at func by its "__call" metamethod, the called
// value becoming the first argument; returns func (the stack may move).
Value *call_fetchcallmeta(KezThread *T, Value *func);
// Adjusts the arguments of a vararg function; returns the new base.
Value *call_adjustvarargs(KezThread *T, Proto *p, int actual);

// ---- coroutines (runtime/coroutine.cpp) ----
// kez_resume and kez_yield are the entries; see kez.h.

#endif
