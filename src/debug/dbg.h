// Runtime errors with positions and variable names, and the core of the
// debug interface.
#ifndef KEZ_DEBUG_DBG_H
#define KEZ_DEBUG_DBG_H

#include "runtime/state.h"

KEZ_NORETURN void dbg_runtime_error(KezThread *T, const char *format, ...);
const char *dbg_add_position(KezThread *T, const char *message);
KEZ_NORETURN void dbg_type_error(KezThread *T, const Value *v, const char *operation);
KEZ_NORETURN void dbg_concat_error(KezThread *T, const Value *first, const Value *second);
KEZ_NORETURN void dbg_arith_error(KezThread *T, const Value *first, const Value *second);
KEZ_NORETURN void dbg_order_error(KezThread *T, const Value *first, const Value *second);
// Names the value in register reg at pc: returns the kind ("local",
// "global", "field", "upvalue", "constant", "method") or nullptr.
const char *dbg_describe_register(const Proto *p, int pc, int reg, const char **name);
const char *dbg_function_name(KezThread *T, KezCallFrame *caller, const char **name);
int dbg_current_line(const KezCallFrame *f);
int dbg_current_pc(const KezCallFrame *f);

#endif
