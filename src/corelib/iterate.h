// The step of ipairs, which a loop calls once per element: it lives in
// the core so that it can read the table directly, and the base library
// hands it out.
#ifndef KEZ_CORELIB_ITERATE_H
#define KEZ_CORELIB_ITERATE_H

#include "kez.h"

int baselib_ipairs_step(KezThread *T);

#endif
