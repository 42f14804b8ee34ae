// The core of the debug interface: lines, and the names of values and
// functions that error messages and tracebacks show. The raise itself is
// runtime/error.h.
#ifndef KEZ_DEBUG_DBG_H
#define KEZ_DEBUG_DBG_H

#include "runtime/state.h"

// Names the value in register reg at pc: returns the kind ("local",
// "global", "field", "upvalue", "constant", "method") or nullptr.
const char *dbg_describe_register(const Proto *p, int pc, int reg, const char **name);
// How the running frame obtained v: the kind as above, or nullptr.
const char *dbg_describe_value(KezThread *T, const Value *v, const char **name);
const char *dbg_function_name(KezThread *T, KezCallFrame *caller, const char **name);
int dbg_current_line(const KezCallFrame *f);
int dbg_current_pc(const KezCallFrame *f);

#endif
