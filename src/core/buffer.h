// The growable scratch buffer of a state: concatenation builds its result
// there, and the lexer and the binary chunk loader their tokens.
#ifndef KEZ_CORE_BUFFER_H
#define KEZ_CORE_BUFFER_H

#include <cstddef>

#include "api/kez.h"

constexpr size_t MIN_BUFFER_SIZE = 32;

struct ScratchBuffer {
  char *data;
  size_t length;
  size_t capacity;
};

inline void buffer_init(ScratchBuffer *b) { b->data = nullptr; b->length = 0; b->capacity = 0; }
void buffer_resize(KezThread *T, ScratchBuffer *b, size_t size);
inline void buffer_reset(ScratchBuffer *b) { b->length = 0; }
void buffer_free(KezThread *T, ScratchBuffer *b);
// Room for n bytes (at least MIN_BUFFER_SIZE); the old contents stay.
char *buffer_reserve(KezThread *T, ScratchBuffer *b, size_t n);

#endif
