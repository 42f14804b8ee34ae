// Input streams over host readers. The lexer and the binary chunk loader
// collect their tokens and strings in a scratch buffer (core/buffer.h).
#ifndef KEZ_COMPILER_STREAM_H
#define KEZ_COMPILER_STREAM_H

#include <cstddef>
#include <cstdint>

#include "api/kez.h"
#include "core/buffer.h"

constexpr int END_OF_STREAM = -1;

struct InputStream {
  size_t available;
  const char *cursor;
  KezReader reader;
  void *reader_data;
  KezThread *thread;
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

// Compiles or loads one chunk in protected mode, leaving the new closure
// (or the error message) on the stack.
int call_protected_parse(KezThread *T, InputStream *z, const char *chunk_name, const char *mode);

#endif
