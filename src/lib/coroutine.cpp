/*
 * coroutine.cpp - the coroutine library over the core's resume and yield.
 */
#include "kez.h"
#include "kezaux.h"
#include "runtime/coroutine.h"

static KezThread *check_coroutine(KezThread *T) {
  KezThread *co = kez_tothread(T, 1);
  kezaux_argcheck(T, co != NULL, 1, "coroutine expected");
  return co;
}

/* Resumes co with the top n values of T. Returns the number of values
   moved back onto T, or -1 with one error value pushed on T. The core's
   quick resume (runtime/coroutine.h) does the same for the usual case of a
   coroutine suspended in a plain yield; this is the general path. */
static int resume_step(KezThread *T, KezThread *co, int n) {
  if (!kez_ensurestack(co, n)) {
    kez_pushliteral(T, "too many arguments to resume");
    return -1;
  }
  if (kez_status(co) == KEZ_STATUS_OK && kez_topindex(co) == 0) {
    kez_pushliteral(T, "cannot resume dead coroutine");
    return -1;
  }
  kez_movevalues(T, co, n);
  int status = kez_resume(co, T, n);
  if (status == KEZ_STATUS_OK || status == KEZ_STATUS_YIELD) {
    int r = kez_topindex(co);
    if (!kez_ensurestack(T, r + 1)) {
      kez_pop(co, r);
      kez_pushliteral(T, "too many results to resume");
      return -1;
    }
    kez_movevalues(co, T, r);
    return r;
  }
  kez_movevalues(co, T, 1);
  return -1;
}

static int co_create(KezThread *T) {
  kezaux_checktype(T, 1, KEZ_TYPE_FUNCTION);
  KezThread *co = kez_makethread(T);
  kez_pushcopy(T, 1);
  kez_movevalues(T, co, 1);
  return 1;
}

static int co_resume(KezThread *T) {
  KezThread *co = check_coroutine(T);
  int n = kez_topindex(T) - 1;
  int r = coro_quickresume(T, co, n);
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

static int co_running(KezThread *T) {
  int is_main = kez_pushthread(T);
  kez_pushboolean(T, is_main);
  return 2;
}

static int co_status(KezThread *T) {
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

/* The wrapper's call beyond the core's quick step (coro_wrapcall, the
   wrapper's function). */
int coro_wrapfailed(KezThread *T, KezThread *co, int r) {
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

static int co_wrap(KezThread *T) {
  co_create(T);
  kez_pushnativeclosure(T, coro_wrapcall, 1);
  return 1;
}

static const KezLibEntry coroutine_functions[] = {
    {"create", co_create}, {"resume", co_resume}, {"running", co_running},
    {"status", co_status}, {"wrap", co_wrap},     {"yield", coro_yieldall},
    {NULL, NULL}};

int kezopen_coroutine(KezThread *T) {
  kezaux_newlib(T, coroutine_functions);
  return 1;
}
