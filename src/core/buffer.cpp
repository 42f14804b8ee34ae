/*
 * Grows the scratch buffer on demand, never shrinking it in a reserve, and frees it by resizing to
 * zero.
 */
#include "core/buffer.h"

#include "core/mem.h"

void buffer_resize(KezThread *T, ScratchBuffer *b, size_t size) {
  b->data = static_cast<char *>(mem_resize_vector(T, b->data, b->capacity, size, 1));
  // Updated only after the resize returns, so a raised memory error leaves the old block and
  // capacity matching.
  b->capacity = size;
}

void buffer_free(KezThread *T, ScratchBuffer *b) { buffer_resize(T, b, 0); }

char *buffer_reserve(KezThread *T, ScratchBuffer *b, size_t n) {
  if (n > b->capacity) {
    if (n < MIN_BUFFER_SIZE) n = MIN_BUFFER_SIZE;
    if (n + 1 > MAX_BLOCK_SIZE) mem_too_big(T);
    buffer_resize(T, b, n);
  }
  return b->data;
}
