// Resuming and yielding coroutines, and completing the native frames and
// instructions that a yield interrupted. The coroutine library's quick
// resume (corelib/coroutine.cpp) is assembled from the same pieces.
#include "core/func.h"
#include "core/str.h"
#include "runtime/call.h"
#include "runtime/coroutine.h"
#include "runtime/error.h"
#include "runtime/protect.h"
#include "vm/vm.h"

void coro_finishnative(KezThread *T) {
  KezCallFrame *f = T->frame;
  kez_assert(f->u.native.continuation != nullptr);
  kez_assert(T->nonyieldable_count == 0);
  if (f->call_status & FRAME_YIELDABLE_PCALL) {
    f->call_status &= static_cast<uint8_t>(~FRAME_YIELDABLE_PCALL);
    T->error_handler = f->u.native.saved_error_handler;
  }
  // The results of the interrupted call belong to this frame's window.
  if (f->expected_results == KEZ_MULTIPLE_RESULTS && f->top < T->top) f->top = T->top;
  if (!(f->call_status & FRAME_ERROR_STATUS)) f->u.native.continuation_status = KEZ_STATUS_YIELD;
  f->call_status = static_cast<uint8_t>(
      (f->call_status & ~(FRAME_YIELDABLE_PCALL | FRAME_ERROR_STATUS)) | FRAME_YIELDED);
  int n = call_native_code(T, f->u.native.continuation);
  call_postcall(T, T->top - n);
}

namespace {

void unroll(KezThread *T, void *) { coro_unroll(T); }

// The innermost frame with a yieldable protected call, if any.
KezCallFrame *find_pcall(KezThread *T) {
  for (KezCallFrame *f = T->frame; f != nullptr; f = f->previous)
    if (f->call_status & FRAME_YIELDABLE_PCALL) return f;
  return nullptr;
}

// Finishes a yieldable protected call as failed so that its continuation
// learns the status; false when nothing inside the coroutine catches it.
bool recover(KezThread *T, int status) {
  KezCallFrame *f = find_pcall(T);
  if (f == nullptr) return false;
  Value *old_top = stack_restore(T, f->extra);
  func_close_upvals(T, old_top);
  call_seterrorobject(T, status, old_top);
  T->frame = f;
  T->hooks_allowed = f->u.native.saved_hooks_allowed;
  T->nonyieldable_count = 0;
  stack_shrink(T);
  T->error_handler = f->u.native.saved_error_handler;
  f->call_status |= FRAME_ERROR_STATUS;
  f->u.native.continuation_status = static_cast<uint8_t>(status);
  return true;
}

KEZ_NORETURN void resume_error(KezThread *T, const char *message, Value *first) {
  T->top = first;  // the arguments go
  set_string(T->top, str_new_cstring(T, message));
  T->top++;
  call_throw(T, STATUS_RESUME_REFUSED);
}

void resume_body(KezThread *T, void *ud) {
  Value *first = static_cast<Value *>(ud);
  KezCallFrame *f = T->frame;
  if (T->native_call_count >= MAX_NATIVE_CALLS) resume_error(T, "C stack overflow", first);
  if (T->status == KEZ_STATUS_OK) {
    if (f != &T->base_frame) resume_error(T, "cannot resume non-suspended coroutine", first);
    T->resume_native_calls = T->native_call_count;
    if (!call_precall(T, first - 1, KEZ_MULTIPLE_RESULTS)) vm_execute(T);
    return;
  }
  if (T->status != KEZ_STATUS_YIELD) resume_error(T, "cannot resume dead coroutine", first);
  T->status = KEZ_STATUS_OK;
  T->resume_native_calls = T->native_call_count;
  f->function = stack_restore(T, f->extra);  // undo the shift made by the yield
  if (frame_is_script(f)) {
    vm_execute(T);  // a hook yielded: the instruction runs again
    if (T->status == KEZ_STATUS_YIELD) return;
  } else {
    if (f->u.native.continuation != nullptr) {
      f->u.native.continuation_status = KEZ_STATUS_YIELD;
      f->call_status |= FRAME_YIELDED;
      int n = call_native_code(T, f->u.native.continuation);
      first = T->top - n;
    }
    // Without a continuation the resume arguments are the results of the
    // native function that yielded.
    call_postcall(T, first);
  }
  coro_unroll(T);
}

// The end of every resume: errors that a protected call with continuation
// inside the coroutine catches go to it; any other error kills the
// coroutine.
int finish_resume(KezThread *co, int status) {
  while (status != KEZ_STATUS_OK && status != KEZ_STATUS_YIELD) {
    if (recover(co, status)) {
      status = call_runprotected(co, unroll, nullptr);
    } else {
      co->status = static_cast<uint8_t>(status);  // dead
      call_seterrorobject(co, status, co->top);
      co->frame->top = co->top;
      break;
    }
  }
  // A yield that returned to the loop ends the run normally.
  if (status == KEZ_STATUS_OK) status = co->status;
  kez_assert(status == co->status);
  co->nonyieldable_count = 1;
  co->native_call_count--;
  return status;
}

}  // namespace

int coro_finish(KezThread *co, int status) { return finish_resume(co, status); }

int kez_resume(KezThread *co, KezThread *from, int nargs) {
  uint16_t old_nonyieldable = co->nonyieldable_count;
  uint16_t old_native_calls = co->native_call_count;
  co->native_call_count = static_cast<uint16_t>(from != nullptr ? from->native_call_count + 1 : 1);
  co->nonyieldable_count = 0;
  int status = call_runprotected(co, resume_body, co->top - nargs);
  if (status == STATUS_RESUME_REFUSED) {
    // Refused before running: the coroutine stays exactly as it was, so a
    // running coroutine that tried to resume itself can still yield.
    co->nonyieldable_count = old_nonyieldable;
    co->native_call_count = old_native_calls;
    return KEZ_STATUS_RUNTIME_ERROR;
  }
  return finish_resume(co, status);
}

int kez_yield(KezThread *T, int count, int context, KezNativeFunction continuation) {
  KezCallFrame *f = T->frame;
  if (T->nonyieldable_count > 0) {
    if (T != G(T)->main_thread)
      error_runtime(T, "attempt to yield across a C-call boundary");
    else
      error_runtime(T, "attempt to yield from outside a coroutine");
  }
  T->status = KEZ_STATUS_YIELD;
  f->extra = stack_save(T, f->function);
  if (frame_is_script(f)) {
    // Inside a hook: the yield takes effect when the hook returns.
    kez_assert(continuation == nullptr);
    kez_assert(f->call_status & FRAME_HOOKED);
    return 0;
  }
  f->u.native.continuation = continuation;
  if (continuation != nullptr) f->u.native.context = context;
  f->function = T->top - count - 1;  // only the yielded values lie above it
  // A native called by the resume's own loop, with nothing in between:
  // returning to that loop suspends the coroutine just as unwinding would,
  // and far more cheaply. A hook, a continuation or a nested call (which
  // counts as a native call) still needs the throw.
  if (continuation == nullptr && T->native_call_count == T->resume_native_calls &&
      !(f->call_status & (FRAME_HOOKED | FRAME_YIELDED)) && frame_is_script(f->previous))
    return CALL_YIELDED;
  call_throw(T, KEZ_STATUS_YIELD);
}

// kez_status (the thread's status field) is defined with the other host API
// entries in api/api_call.cpp.
