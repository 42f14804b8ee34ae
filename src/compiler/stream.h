// Input streams over host readers, and the growable scratch buffer shared
// by the lexer, the binary chunk loader and concatenation.
#ifndef KEZ_COMPILER_STREAM_H
#define KEZ_COMPILER_STREAM_H

#include <cstddef>
#include <cstdint>

#include "api/kez.h"

constexpr int END_OF_STREAM = -1;
constexpr size_t MIN_BUFFER_SIZE = 32;

struct InputStream {
  size_t available;
  const char *cursor;
  KezReader reader;
  void *reader_data;
  KezThread *thread;
};

struct ScratchBuffer {
  char *data;
  size_t length;
  size_t capacity;
};

void stream_init(KezThread *T, InputStream *z, KezReader reader, void *data);
int stream_fill(InputStream *z);
inline int stream_getc(InputStream *z) {
  if (z->available > 0) {
    z->available--;
    return static_cast<unsigned char>(*z->cursor++);
  }
  return stream_fill(z);
}
// Copies n bytes; returns how many were missing when the input ended first.
size_t stream_read(InputStream *z, void *destination, size_t n);

inline void buffer_init(ScratchBuffer *b) { b->data = nullptr; b->length = 0; b->capacity = 0; }
void buffer_resize(KezThread *T, ScratchBuffer *b, size_t size);
inline void buffer_reset(ScratchBuffer *b) { b->length = 0; }
void buffer_free(KezThread *T, ScratchBuffer *b);
char *buffer_reserve(KezThread *T, ScratchBuffer *b, size_t n);

// Compiles or loads one chunk in protected mode, leaving the new closure
// (or the error message) on the stack.
int call_protected_parse(KezThread *T, InputStream *z, const char *chunk_name, const char *mode);

#endif
