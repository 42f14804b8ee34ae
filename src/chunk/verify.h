// The check a loaded prototype must pass before the loader accepts it.
#ifndef KEZ_CHUNK_VERIFY_H
#define KEZ_CHUNK_VERIFY_H

#include "compiler/stream.h"
#include "core/object.h"

// Largest table size hint a NEWTABLE may carry, decoded.
constexpr int64_t MAX_TABLE_HINT = int64_t{1} << 26;

// True when running p cannot touch memory outside its frame, constants,
// upvalues and nested prototypes, and when its debug information cannot
// lead the debug interface astray. The nested prototypes must have been
// verified already; their upvalue descriptors are checked here, against p.
// scratch is working storage (its contents are not kept).
bool verify_proto(KezThread *T, const Proto *p, ScratchBuffer *scratch);

#endif
