// Entries of the compiler used by the rest of the core.
#ifndef KEZ_COMPILER_COMPILER_H
#define KEZ_COMPILER_COMPILER_H

#include "compiler/stream.h"
#include "runtime/state.h"

struct ParserLists;

// Interns the reserved words at state creation, fixed and numbered.
void lex_init(KezThread *T);
// Compiles a text chunk whose first byte c has been read; leaves the main
// closure (with empty upvalue slots) on the stack and returns it. Errors are
// thrown (KEZ_STATUS_SYNTAX_ERROR, or runtime errors for growth limits). The
// buffer and the parser's lists belong to the caller, who frees them.
ScriptClosure *parse_chunk(KezThread *T, InputStream *z, ScratchBuffer *buffer, ParserLists *lists,
                           const char *chunk_name, int first_char);

#endif
