// The non-local exit, protected execution and the core's one raise of a
// runtime error (with the position prefix and the messages that name the
// offending value).
//
// A throw stores its status in the innermost recovery point and raises a
// KezError; only the protected run (runtime/protect.h) catches it, so no
// native function on the way gets to continue. Statuses thrown are never
// KEZ_STATUS_OK, which lets a recovery point tell a throw aimed at it from one
// aimed further out (an error of a thread without recovery points goes to
// the main thread's).
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/func.h"
#include "core/text.h"
#include "core/str.h"
#include "debug/dbg.h"
#include "runtime/call.h"
#include "runtime/error.h"
#include "runtime/protect.h"
#include "vm/vm.h"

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
    stack_shrink(T);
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
    text_pushformat(T, "native function raised an exception: %s", what);
  else
    text_pushformat(T, "native function raised an unknown exception");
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
      text_pushformat(T, "native function raised an exception: %s", what);
    else
      text_pushformat(T, "native function raised an unknown exception");
    return KEZ_STATUS_RUNTIME_ERROR;
  } catch (const KezError &) {
    return T->recovery->status;
  }
}

const char *error_addposition(KezThread *T, const char *message) {
  KezCallFrame *f = T->frame;
  if (!frame_is_script(f)) return message;
  char where[KEZ_CHUNK_ID_SIZE];
  const String *source = frame_script_closure(f)->proto->source;
  if (source != nullptr) {
    text_chunkid(where, str_bytes(source), KEZ_CHUNK_ID_SIZE);
  } else {
    where[0] = '?';
    where[1] = '\0';
  }
  return text_pushformat(T, "%s:%d: %s", where, dbg_current_line(f), message);
}

void error_runtime(KezThread *T, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const char *message = text_pushvformat(T, format, args);
  va_end(args);
  error_addposition(T, message);
  call_raise(T);
}

void error_type(KezThread *T, const Value *v, const char *operation) {
  const char *type = obj_value_type_name(v);
  const char *name = nullptr;
  const char *kind = dbg_describe_value(T, v, &name);
  if (kind != nullptr)
    error_runtime(T, "attempt to %s %s '%s' (a %s value)", operation, kind, name, type);
  error_runtime(T, "attempt to %s a %s value", operation, type);
}

void error_arith(KezThread *T, const Value *first, const Value *second) {
  Value scratch;
  // Blame the first operand that does not convert to a number.
  if (vm_to_number(first, &scratch) == nullptr) second = first;
  error_type(T, second, "perform arithmetic on");
}

void error_concat(KezThread *T, const Value *first, const Value *second) {
  if (val_is_string(first) || val_is_number(first)) first = second;
  error_type(T, first, "concatenate");
}

void error_order(KezThread *T, const Value *first, const Value *second) {
  const char *t1 = obj_value_type_name(first);
  const char *t2 = obj_value_type_name(second);
  if (strcmp(t1, t2) == 0) error_runtime(T, "attempt to compare two %s values", t1);
  error_runtime(T, "attempt to compare %s with %s", t1, t2);
}
