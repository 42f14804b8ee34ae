// The protected run as a template, so that a hot caller (the coroutine
// resume) runs its body inline; call_runprotected is its plain form.
#ifndef KEZ_RUNTIME_PROTECT_H
#define KEZ_RUNTIME_PROTECT_H

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "runtime/call.h"

// Runs body() with a recovery point of T: returns KEZ_STATUS_OK, or the status
// that a throw aimed at this point stored. A throw aimed at a recovery point
// of another thread further out passes on. The native call count is back
// to its value at the start either way.
template <typename Body>
KEZ_ALWAYS_INLINE int protect_run(KezThread *T, Body &&body) {
  uint16_t native_calls = T->native_call_count;
  RecoveryPoint point;
  point.previous = T->recovery;
  point.status = KEZ_STATUS_OK;
  T->recovery = &point;
  try {
    body();
  } catch (const KezError &) {
    if (point.status == KEZ_STATUS_OK) {
      T->recovery = point.previous;
      T->native_call_count = native_calls;
      throw;
    }
  }
#if defined(__GLIBCXX__)
  catch (abi::__forced_unwind &) {
    // A thread being cancelled unwinds to its end.
    T->recovery = point.previous;
    T->native_call_count = native_calls;
    throw;
  }
#endif
  catch (...) {
    // A foreign exception that no native call site raised as a Kez error:
    // an error of this point all the same.
    point.status = call_foreign_status(T);
  }
  T->recovery = point.previous;
  T->native_call_count = native_calls;
  return point.status;
}

#endif
