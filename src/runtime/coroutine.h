// The pieces of the resume protocol that the coroutine library's quick
// resume (corelib/coroutine.cpp) shares with kez_resume.
#ifndef KEZ_RUNTIME_COROUTINE_H
#define KEZ_RUNTIME_COROUTINE_H

#include "runtime/state.h"

// Completes every frame above the base frame after a resume, until the
// body returns or the coroutine yields again without unwinding.
void coro_unroll(KezThread *T);
// The end of every resume, given the status of the protected run: errors
// that a protected call with continuation inside the coroutine catches go
// to it, any other error kills the coroutine. Returns the final status.
int coro_finish(KezThread *co, int status);

#endif
