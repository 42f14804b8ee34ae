// The coroutine library. Its usual round trip, the resume of a coroutine
// suspended in a plain yield (by resume or by a wrapper), runs a quick
// step on the core's own records, built from the pieces of the resume
// protocol (runtime/coroutine.h); everything else goes through the host
// API's kez_resume.
#include "kez.h"
#include "kezaux.h"
#include "core/func.h"
#include "core/str.h"
#include "lib/upvalue.h"
#include "runtime/call.h"
#include "runtime/coroutine.h"
#include "runtime/protect.h"
#include "vm/vm.h"

namespace {

constexpr int CORO_NOT_QUICK = -2;  // nothing done: take the general path
constexpr int CORO_FAILED = -1;     // one error value pushed on the caller

int wrap_failed(KezThread *T, KezThread *co, int r);

KezThread *check_coroutine(KezThread *T) {
  KezThread *co = kez_tothread(T, 1);
  kezaux_argcheck(T, co != NULL, 1, "coroutine expected");
  return co;
}

// Resumes co with the top n values of T. Returns the number of values
// moved back onto T, or CORO_FAILED with one error value pushed on T. The
// quick resume below does the same for the usual case of a coroutine
// suspended in a plain yield; this is the general path.
int resume_step(KezThread *T, KezThread *co, int n) {
  if (!kez_ensurestack(co, n)) {
    kez_pushliteral(T, "too many arguments to resume");
    return CORO_FAILED;
  }
  if (kez_status(co) == KEZ_STATUS_OK && kez_topindex(co) == 0) {
    kez_pushliteral(T, "cannot resume dead coroutine");
    return CORO_FAILED;
  }
  kez_movevalues(T, co, n);
  int status = kez_resume(co, T, n);
  if (status == KEZ_STATUS_OK || status == KEZ_STATUS_YIELD) {
    int r = kez_topindex(co);
    if (!kez_ensurestack(T, r + 1)) {
      kez_pop(co, r);
      kez_pushliteral(T, "too many results to resume");
      return CORO_FAILED;
    }
    kez_movevalues(co, T, r);
    return r;
  }
  kez_movevalues(co, T, 1);
  return CORO_FAILED;
}

// The quick resume step, inlined into both
// entries: the wrapper's entry is the hottest path of a pipeline of
// generators, and every call level or copy saved there counts per value.
KEZ_ALWAYS_INLINE int quick_resume(KezThread *T, KezThread *co, int nargs) {
  KezCallFrame *f = co->frame;
  // The usual suspension: a native yield without continuation, nothing
  // hooked, room for the arguments and far from the nesting limit. Anything
  // else takes the general path, which gives the same results.
  if (co->status != KEZ_STATUS_YIELD || frame_is_script(f) || f->u.native.continuation != nullptr ||
      co->hook_mask != 0 || T->native_call_count + 1 >= MAX_NATIVE_CALLS ||
      co->top + nargs >= co->stack_last)
    return CORO_NOT_QUICK;
  uint16_t native_calls = static_cast<uint16_t>(T->native_call_count + 1);
  co->native_call_count = native_calls;
  co->resume_native_calls = native_calls;
  co->nonyieldable_count = 0;
  co->status = KEZ_STATUS_OK;
  // The arguments become the results of the yield's call, written straight
  // into their final slots: the post-call of the yield's frame (which is
  // left, so its function slot needs no restoring), without the
  // intermediate copy to the coroutine's top.
  Value *result = stack_restore(co, f->extra);
  int wanted = f->expected_results;
  co->frame = f->previous;
  Value *src_end = T->top;
  Value *src = src_end - nargs;
  T->top = src;
  if (wanted == KEZ_MULTIPLE_RESULTS) {
    while (src < src_end) set_value(result++, src++);
  } else {
    Value *end = result + wanted;
    while (result < end && src < src_end) set_value(result++, src++);
    while (result < end) set_nil(result++);
  }
  co->top = result;
  // The yield's caller finishes its instruction and runs on, as after any
  // resume.
  int status = protect_run(co, [co] { coro_unroll(co); });
  if (kez_likely(status == KEZ_STATUS_OK)) {
    status = co->status;  // a yield that returned to the loop, or the end
    co->nonyieldable_count = 1;
    co->native_call_count = static_cast<uint16_t>(native_calls - 1);
  } else {
    status = coro_finish(co, status);
  }
  // The resume step's transfer back: the yielded or returned values, or
  // else the error object.
  if (kez_likely(status == KEZ_STATUS_OK || status == KEZ_STATUS_YIELD)) {
    Value *from = co->frame->function + 1;
    Value *end = co->top;
    ptrdiff_t r = end - from;
    Value *to = T->top;
    Value *needed = to + r + 1;
    if (kez_likely(needed < T->stack_last)) {
      KezCallFrame *tf = T->frame;
      if (tf->top < needed) tf->top = needed;
    } else if (!kez_ensurestack(T, static_cast<int>(r + 1))) {
      co->top = from;  // the results go
      set_string(T->top, str_new_cstring(T, "too many results to resume"));
      T->top++;
      return CORO_FAILED;
    } else {
      to = T->top;  // the stack moved
    }
    co->top = from;
    while (from < end) set_value(to++, from++);
    T->top = to;
    return static_cast<int>(r);
  }
  co->top--;
  set_value(T->top, co->top);
  T->top++;
  return CORO_FAILED;
}

// The function of the wrappers made by coroutine.wrap: the quick resume
// of the wrapper's coroutine with all the call's arguments, so that the
// usual call takes a single native level; anything else goes to
// wrap_failed.
int wrap_call(KezThread *T) {
  // The running wrapper's one upvalue is its coroutine.
  Value *function = T->frame->function;
  const Value *upvalue = &val_native_closure(function)->upvalues[0];
  // debug.setupvalue may have put anything there.
  if (kez_unlikely(!val_is_thread(upvalue))) return wrap_failed(T, nullptr, CORO_NOT_QUICK);
  KezThread *co = val_thread(upvalue);
  int r = quick_resume(T, co, static_cast<int>(T->top - (function + 1)));
  if (kez_likely(r >= 0)) return r;
  return wrap_failed(T, co, r);
}


// coroutine.yield: kez_yield of all the values of the running native
// function, without continuation.
int co_yield(KezThread *T) {
  KezCallFrame *f = T->frame;
  // The values to yield already lie just above the function slot, so the
  // usual yield (see kez_yield) has no shift to make.
  if (kez_likely(T->nonyieldable_count == 0 && T->native_call_count == T->resume_native_calls &&
                 !(f->call_status & (FRAME_HOOKED | FRAME_YIELDED)) &&
                 frame_is_script(f->previous))) {
    kez_assert(!frame_is_script(f));
    T->status = KEZ_STATUS_YIELD;
    f->extra = stack_save(T, f->function);
    f->u.native.continuation = nullptr;
    return CALL_YIELDED;
  }
  return kez_yield(T, static_cast<int>(T->top - (f->function + 1)), 0, nullptr);
}

int co_create(KezThread *T) {
  kezaux_checktype(T, 1, KEZ_TYPE_FUNCTION);
  KezThread *co = kez_makethread(T);
  kez_pushcopy(T, 1);
  kez_movevalues(T, co, 1);
  return 1;
}

int co_resume(KezThread *T) {
  KezThread *co = check_coroutine(T);
  int n = kez_topindex(T) - 1;
  int r = quick_resume(T, co, n);
  if (r == CORO_NOT_QUICK) r = resume_step(T, co, n);
  if (r < 0) {
    kez_pushboolean(T, 0);
    kez_insert(T, -2);
    return 2;
  }
  kez_pushboolean(T, 1);
  kez_insert(T, -(r + 1));
  return r + 1;
}

int co_running(KezThread *T) {
  int is_main = kez_pushthread(T);
  kez_pushboolean(T, is_main);
  return 2;
}

int co_status(KezThread *T) {
  KezThread *co = check_coroutine(T);
  const char *name;
  if (co == T) {
    name = "running";
  } else {
    switch (kez_status(co)) {
      case KEZ_STATUS_YIELD:
        name = "suspended";
        break;
      case KEZ_STATUS_OK: {
        KezDebugInfo info;
        if (kez_getstack(co, 0, &info) > 0)
          name = "normal"; /* it resumed another coroutine */
        else if (kez_topindex(co) == 0)
          name = "dead";
        else
          name = "suspended"; /* created, not started */
        break;
      }
      default:
        name = "dead";
        break;
    }
  }
  kez_pushstring(T, name);
  return 1;
}

// The wrapper's call beyond the quick step: the general resume for
// CORO_NOT_QUICK, and the error raised in the caller on failure. A null
// co: the wrapper's upvalue is not a coroutine.
int wrap_failed(KezThread *T, KezThread *co, int r) {
  if (co == NULL) return lib_bad_upvalue(T, 1, "a 'wrap' function", "thread");
  if (r == CORO_NOT_QUICK) r = resume_step(T, co, kez_topindex(T));
  if (r < 0) {
    if (kez_isstringlike(T, -1)) {
      kezaux_position(T, 1);
      kez_insert(T, -2);
      kez_concat(T, 2);
    }
    return kez_error(T);
  }
  return r;
}

int co_wrap(KezThread *T) {
  co_create(T);
  kez_pushnativeclosure(T, wrap_call, 1);
  return 1;
}

const KezLibEntry coroutine_functions[] = {
    {"create", co_create}, {"resume", co_resume}, {"running", co_running},
    {"status", co_status}, {"wrap", co_wrap},     {"yield", co_yield},
    {NULL, NULL}};

}  // namespace

int kezopen_coroutine(KezThread *T) {
  kezaux_newlib(T, coroutine_functions);
  return 1;
}
