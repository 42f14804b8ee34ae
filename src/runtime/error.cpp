// The non-local exit and protected execution.
//
// A throw stores its status in the innermost recovery point and raises a
// KezError; only the protected run (runtime/protect.h) catches it, so no
// native function on the way gets to continue. Statuses thrown are never
// KEZ_STATUS_OK, which lets a recovery point tell a throw aimed at it from one
// aimed further out (an error of a thread without recovery points goes to
// the main thread's).
#include <cstdlib>

#include "core/func.h"
#include "core/obj.h"
#include "core/str.h"
#include "runtime/call.h"
#include "runtime/protect.h"

void call_throw(KezThread *T, int status) {
  if (T->recovery != nullptr) {
    T->recovery->status = status;
    throw KezError{};
  }
  GlobalState *g = G(T);
  T->status = static_cast<uint8_t>(status);  // no recovery here: the thread is dead
  KezThread *main = g->main_thread;
  if (main != T && main->recovery != nullptr) {
    set_value(main->top, T->top - 1);
    main->top++;
    call_throw(main, status);
  }
  if (g->panic != nullptr) g->panic(T);
  std::abort();
}

int call_runprotected(KezThread *T, ProtectedFunction f, void *ud) {
  return protect_run(T, [=] { f(T, ud); });
}

int call_protectedcall(KezThread *T, ProtectedFunction f, void *ud, ptrdiff_t old_top,
                       ptrdiff_t handler) {
  KezCallFrame *frame = T->frame;
  uint8_t hooks_allowed = T->hooks_allowed;
  uint16_t nonyieldable = T->nonyieldable_count;
  ptrdiff_t old_handler = T->error_handler;
  T->error_handler = handler;
  int status = call_runprotected(T, f, ud);
  if (status != KEZ_STATUS_OK) {
    Value *top = stack_restore(T, old_top);
    func_close_upvals(T, top);
    call_seterrorobject(T, status, top);
    T->frame = frame;
    T->hooks_allowed = hooks_allowed;
    T->nonyieldable_count = nonyieldable;
    call_shrinkstack(T);
  }
  T->error_handler = old_handler;
  return status;
}

void call_seterrorobject(KezThread *T, int status, Value *slot) {
  switch (status) {
    case KEZ_STATUS_MEMORY_ERROR:
      set_string(slot, G(T)->memory_error_message);
      break;
    case KEZ_STATUS_HANDLER_ERROR:
      set_string(slot, str_new_cstring(T, "error in error handling"));
      break;
    default:
      set_value(slot, T->top - 1);
      break;
  }
  T->top = slot + 1;
}

void call_raise(KezThread *T) {
  if (T->error_handler != 0) {
    Value *handler = stack_restore(T, T->error_handler);
    if (!val_is_function(handler)) call_throw(T, KEZ_STATUS_HANDLER_ERROR);
    // The handler goes below the error object; EXTRA_STACK has room.
    set_value(T->top, T->top - 1);
    set_value(T->top - 1, handler);
    T->top++;
    call_invoke(T, T->top - 2, 1, false);
  }
  call_throw(T, KEZ_STATUS_RUNTIME_ERROR);
}

void call_foreign_exception(KezThread *T, const std::exception &e) {
  const char *what = e.what();
  if (what != nullptr)
    obj_push_format(T, "native function raised an exception: %s", what);
  else
    obj_push_format(T, "native function raised an unknown exception");
  call_raise(T);
}

int call_foreign_status(KezThread *T) {
  const char *what = nullptr;
  try {
    throw;
  } catch (const std::exception &e) {
    what = e.what();  // valid while the caller's handler holds the exception
  } catch (...) {
  }
  // Still inside the recovery point: a memory error while making the
  // message is thrown to it and becomes the status.
  try {
    if (what != nullptr)
      obj_push_format(T, "native function raised an exception: %s", what);
    else
      obj_push_format(T, "native function raised an unknown exception");
    return KEZ_STATUS_RUNTIME_ERROR;
  } catch (const KezError &) {
    return T->recovery->status;
  }
}
