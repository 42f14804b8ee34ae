// The pieces of the resume protocol that the coroutine library's quick
// resume (corelib/coroutine.cpp) shares with kez_resume.
#ifndef KEZ_RUNTIME_COROUTINE_H
#define KEZ_RUNTIME_COROUTINE_H

#include "runtime/state.h"
#include "vm/vm.h"

// A native frame whose callee yielded: its continuation runs in place of
// the rest of the native function.
void coro_finishnative(KezThread *T);
// Completes every frame above the base frame after a resume, until the
// body returns or the coroutine yields again without unwinding. Inline in
// both resumes: every native level between resumes adds to the depth of
// the host's call stack, which a pipeline of coroutines multiplies.
inline void coro_unroll(KezThread *T) {
  for (;;) {
    if (T->frame == &T->base_frame) return;  // the body has returned
    if (!frame_is_script(T->frame)) {
      coro_finishnative(T);
    } else {
      vm_finish_op(T);  // the instruction that the yield interrupted
      vm_execute(T);    // runs down to the next native frame
      if (kez_likely(T->status == KEZ_STATUS_YIELD)) return;
    }
  }
}
// The end of every resume, given the status of the protected run: errors
// that a protected call with continuation inside the coroutine catches go
// to it, any other error kills the coroutine. Returns the final status.
int coro_finish(KezThread *co, int status);

#endif
