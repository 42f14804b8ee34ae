/*
 * waitstatus.h - results of a finished child process, shared by
 * os.execute and the closing of io.popen files.
 */
#ifndef KEZ_LIB_WAITSTATUS_H
#define KEZ_LIB_WAITSTATUS_H

#include <sys/wait.h>

#include "kez.h"
#include "kezaux.h"

/* Decodes a wait status: a normal end gives true or nil, "exit" and the
   exit code; death by a signal gives nil, "signal" and its number; -1 is a
   failure of the call itself (nil, system text, error number). */
static inline int push_wait_status(KezThread *T, int status) {
  if (status != -1 && WIFSIGNALED(status)) {
    kez_pushnil(T);
    kez_pushliteral(T, "signal");
    kez_pushinteger(T, WTERMSIG(status));
    return 3;
  }
  if (status != -1 && WIFEXITED(status)) status = WEXITSTATUS(status);
  return kezaux_pushexitstatus(T, status);
}

#endif
