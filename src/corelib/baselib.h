// The base library functions that a program calls for every element or
// every object: the step of ipairs and setmetatable. They live in the
// core so that they can read their arguments directly; the base library
// registers them.
#ifndef KEZ_CORELIB_BASELIB_H
#define KEZ_CORELIB_BASELIB_H

#include "kez.h"

int baselib_ipairs_step(KezThread *T);
int baselib_setmetatable(KezThread *T);

#endif
