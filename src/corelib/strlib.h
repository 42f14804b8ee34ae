// Pieces shared by the parts of the string library: the position rule
// and the slicing, formatting and pattern-matching functions registered
// by the opener.
#ifndef KEZ_CORELIB_STRLIB_H
#define KEZ_CORELIB_STRLIB_H

#include <stddef.h>
#include <stdint.h>

#include "kez.h"

// Turns a position argument into an absolute one: -1 is the last byte,
// and a negative position beyond the start becomes 0.
inline size_t strlib_position(int64_t p, size_t length) {
  if (p >= 0) return static_cast<size_t>(p);
  uint64_t back = 0u - static_cast<uint64_t>(p);
  if (back > length) return 0;
  return length - static_cast<size_t>(back) + 1;
}

int strlib_sub(KezThread *T);
int strlib_byte(KezThread *T);
int strlib_format(KezThread *T);
int strlib_find(KezThread *T);
int strlib_match(KezThread *T);
int strlib_gmatch(KezThread *T);
int strlib_gsub(KezThread *T);

#endif
