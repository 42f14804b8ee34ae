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
int coro_quickresume(Thread *T, Thread *co, int nargs);
// The same for the running wrapper made by coroutine.wrap, with all its
// arguments.
int coro_quickwrap(Thread *T);

// The library's yield: kez_yield of all the values of the running native
// function, without continuation.
int coro_yieldall(Thread *T);

#endif
