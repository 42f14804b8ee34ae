// The coroutine library's quick paths: the common resume of a coroutine
// suspended in a plain native yield, done without the host API's separate
// moves, checks and nested protected set-up of each round trip, and the
// yield of all a native function's values.
#ifndef KEZ_RUNTIME_COROUTINE_H
#define KEZ_RUNTIME_COROUTINE_H

#include "kez.h"

constexpr int CORO_NOT_QUICK = -2;  // nothing done: take the general path
constexpr int CORO_FAILED = -1;     // one error value pushed on the caller

// The library's resume step for a suspended coroutine: moves the top nargs
// values of T to co, resumes co from T and moves its yielded or returned
// values back onto T, returning their count. CORO_FAILED when the resume
// failed, with the error value on T; CORO_NOT_QUICK, having touched
// nothing, when co is not in the state this path handles.
int coro_quickresume(KezThread *T, KezThread *co, int nargs);
// The function of the wrappers made by coroutine.wrap: the quick resume of
// the wrapper's coroutine with all the call's arguments, done here so that
// the usual call takes a single native level. Anything else it hands to
// coro_wrapfailed with the quick step's result (CORO_NOT_QUICK, or
// CORO_FAILED with the error value pushed).
int coro_wrapcall(KezThread *T);
// The rest of the wrapper's call, defined by the coroutine library: the
// general resume step for CORO_NOT_QUICK, and the error raised in the
// caller on failure.
int coro_wrapfailed(KezThread *T, KezThread *co, int r);

// The library's yield: kez_yield of all the values of the running native
// function, without continuation.
int coro_yieldall(KezThread *T);

#endif
