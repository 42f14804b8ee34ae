// The allocator road: debt accounting, the emergency collection and the
// growth rule of compiler vectors.
#include "core/mem.h"

#include "gc/gc.h"
#include "runtime/call.h"
#include "runtime/error.h"

// The allocator failed: one emergency collection, then one more try.
void *mem_retry_after_collection(KezThread *T, void *block, size_t old_size, size_t new_size) {
  GlobalState *g = G(T);
  // While the collector is stopped (state building, finalizers, the
  // host's stop) no collection may run, so there is nothing to retry.
  if (!g->gc_running) call_throw(T, KEZ_STATUS_MEMORY_ERROR);
  gc_full(T, true);
  void *result = g->allocator(g->allocator_data, block, old_size, new_size);
  if (result == nullptr) call_throw(T, KEZ_STATUS_MEMORY_ERROR);
  g->gc_debt += static_cast<ptrdiff_t>(new_size) - static_cast<ptrdiff_t>(block != nullptr ? old_size : 0);
  return result;
}

void *mem_realloc(KezThread *T, void *block, size_t old_size, size_t new_size) {
  GlobalState *g = G(T);
  void *result = g->allocator(g->allocator_data, block, old_size, new_size);
  if (kez_unlikely(result == nullptr && new_size > 0))
    return mem_retry_after_collection(T, block, old_size, new_size);
  // A null block's old size is only a kind hint, never counted.
  g->gc_debt += static_cast<ptrdiff_t>(new_size) - static_cast<ptrdiff_t>(block != nullptr ? old_size : 0);
  return result;
}

void mem_free(KezThread *T, void *block, size_t size) {
  GlobalState *g = G(T);
  g->allocator(g->allocator_data, block, size, 0);
  if (block != nullptr) g->gc_debt -= static_cast<ptrdiff_t>(size);
}

void mem_too_big(KezThread *T) { error_runtime(T, "memory allocation error: block too big"); }

void *mem_resize_vector(KezThread *T, void *block, size_t old_count, size_t new_count,
                        size_t element_size) {
  // new_count + 1 > MAX / size, written so that it cannot overflow.
  if (new_count >= MAX_BLOCK_SIZE / element_size) mem_too_big(T);
  return mem_realloc(T, block, old_count * element_size, new_count * element_size);
}

void *mem_grow_vector(KezThread *T, void *block, int *size, size_t element_size, int limit,
                      const char *what) {
  int new_size;
  if (*size < limit / 2) {
    new_size = *size * 2;
    if (new_size < 4) new_size = 4;
  } else {
    if (*size >= limit) error_runtime(T, "too many %s (limit is %d)", what, limit);
    new_size = limit;
  }
  if (static_cast<size_t>(new_size) >= MAX_BLOCK_SIZE / element_size) mem_too_big(T);
  block = mem_realloc(T, block, static_cast<size_t>(*size) * element_size,
                      static_cast<size_t>(new_size) * element_size);
  *size = new_size;
  return block;
}
