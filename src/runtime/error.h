// Runtime errors: the core's one raise (a formatted message with the
// position of the running script line), and the messages of the common
// faults, which name the offending value as the program obtained it.
#ifndef KEZ_RUNTIME_ERROR_H
#define KEZ_RUNTIME_ERROR_H

#include "runtime/state.h"

KEZ_NORETURN void error_runtime(KezThread *T, const char *format, ...);
// Pushes message with the "chunk:line: " prefix of the running script
// function (none for a native one); returns the pushed text.
const char *error_addposition(KezThread *T, const char *message);
KEZ_NORETURN void error_type(KezThread *T, const Value *v, const char *operation);
KEZ_NORETURN void error_concat(KezThread *T, const Value *first, const Value *second);
KEZ_NORETURN void error_arith(KezThread *T, const Value *first, const Value *second);
KEZ_NORETURN void error_order(KezThread *T, const Value *first, const Value *second);

#endif
