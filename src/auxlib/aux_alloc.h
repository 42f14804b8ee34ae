// The standard allocator of states made by the auxiliary layer.
#ifndef KEZ_AUXLIB_AUX_ALLOC_H
#define KEZ_AUXLIB_AUX_ALLOC_H

#include <cstddef>

// Sanitizer builds hand every block to the C library (so that overflows
// and uses after release are caught) and check the sizes passed back.
#if defined(__SANITIZE_ADDRESS__)
#define KEZ_CHECKED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEZ_CHECKED_ALLOCATOR 1
#endif
#endif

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
