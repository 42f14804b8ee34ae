// Binary chunks: the dump writer and the verifying loader.
#ifndef KEZ_CHUNK_CHUNK_H
#define KEZ_CHUNK_CHUNK_H

#include "compiler/stream.h"
#include "runtime/state.h"

constexpr int CHUNK_HEADER_SIZE = 18;

void dump_make_header(uint8_t *header);
int dump_function(KezThread *T, const Proto *p, KezWriter writer, void *data, int strip);
// Reads a binary chunk whose first byte has been consumed; leaves the
// closure on the stack and returns it. Errors are thrown.
ScriptClosure *undump_chunk(KezThread *T, InputStream *z, ScratchBuffer *buffer,
                            const char *chunk_name);

#endif
