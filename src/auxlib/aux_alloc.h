// The standard allocator of states made by the auxiliary layer.
#ifndef KEZ_AUXLIB_AUX_ALLOC_H
#define KEZ_AUXLIB_AUX_ALLOC_H

#include <cstddef>

// KEZ_CHECKED_ALLOCATOR (a build option, off by default): hand every block
// to the C library and check the sizes passed back, for leak checkers that
// must see each object's block. Sanitizer builds keep the pool, which then
// poisons what it does not hand out (aux_pool.h).

struct AuxPool;

// A fresh pool for one state, or null when memory is short.
AuxPool *aux_pool_new();
// The allocator function; its data is an AuxPool. The pool releases itself
// when the last block it handed out is freed (the state block, at close).
void *aux_pool_alloc(void *data, void *block, size_t old_size, size_t new_size);
// While a state is being made: *flag becomes true if the pool releases
// itself (a failed creation frees everything). Null stops watching.
void aux_pool_watch(AuxPool *pool, bool *flag);
// Releases a pool that never handed out a block.
void aux_pool_free(AuxPool *pool);

#endif
