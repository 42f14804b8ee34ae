// The one road to the allocator: every block of the core is obtained,
// resized and released here, and every byte is accounted to the
// collector's debt.
#ifndef KEZ_CORE_MEM_H
#define KEZ_CORE_MEM_H

#include <cstddef>

#include "core/object.h"

// Largest size any vector may reach (2^64 - 3 bytes).
constexpr size_t MAX_BLOCK_SIZE = ~static_cast<size_t>(0) - 2;

void *mem_realloc(KezThread *T, void *block, size_t old_size, size_t new_size);
// mem_realloc's road when the allocator has failed: an emergency
// collection and one more try, or a memory error. For callers that call
// the allocator themselves on a hot path.
KEZ_COLD void *mem_retry_after_collection(KezThread *T, void *block, size_t old_size,
                                                                 size_t new_size);
KEZ_NORETURN void mem_too_big(KezThread *T);
void *mem_resize_vector(KezThread *T, void *block, size_t old_count, size_t new_count,
                        size_t element_size);
// Enlarges a full vector; *size is the capacity in elements, in and out.
void *mem_grow_vector(KezThread *T, void *block, int *size, size_t element_size, int limit,
                      const char *what);

// Releasing cannot fail: a shorter road than mem_realloc's.
void mem_free(KezThread *T, void *block, size_t size);

template <typename E>
inline E *mem_new_vector(KezThread *T, size_t n) {
  return static_cast<E *>(mem_resize_vector(T, nullptr, 0, n, sizeof(E)));
}
template <typename E>
inline E *mem_resize(KezThread *T, E *v, size_t old_n, size_t new_n) {
  return static_cast<E *>(mem_resize_vector(T, v, old_n, new_n, sizeof(E)));
}
template <typename E>
inline void mem_free_vector(KezThread *T, E *v, size_t n) {
  mem_free(T, v, n * sizeof(E));
}
template <typename E>
inline E *mem_grow(KezThread *T, E *v, int *size, int limit, const char *what) {
  return static_cast<E *>(mem_grow_vector(T, v, size, sizeof(E), limit, what));
}

#endif
