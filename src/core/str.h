// Strings (short ones interned per universe, long ones made fresh) and
// full userdata.
#ifndef KEZ_CORE_STR_H
#define KEZ_CORE_STR_H

#include <cstring>

#include "core/object.h"

constexpr int MIN_STRING_TABLE_SIZE = 32;

uint32_t str_hash(const char *bytes, size_t length, uint32_t seed);
String *str_new(KezThread *T, const char *bytes, size_t length);
String *str_new_cstring(KezThread *T, const char *text);
String *str_intern(KezThread *T, const char *bytes, size_t length);
// The short string with these bytes if it exists now, else nullptr; never
// allocates. A key that no string has cannot be in any table.
String *str_find_interned(KezThread *T, const char *bytes, size_t length);
String *str_create(KezThread *T, const char *bytes, size_t length, int tag, uint32_t hash,
                   GcHeader **list);
void str_resize_table(KezThread *T, int new_size);
void str_free_table(KezThread *T);
// A bucket's filter (StringTable::filters) of the strings in its chain.
using StringFilter = uint16_t;

// A string's bit in its bucket's filter. The filter has the bits of every
// string in the chain, and may keep stale ones until the chain is swept: a
// clear bit proves that no string with that hash is there, so a new string
// is made without walking a chain whose strings lie scattered in memory.
inline StringFilter str_filter_bit(uint32_t h) {
  return static_cast<StringFilter>(1u << ((h * 0x9E3779B1u) >> 28));
}
// Walks over every bucket in order (sweeps, resizes) use this at bucket i:
// the strings lie scattered in memory, so the first string of a bucket far
// ahead is fetched, and the second of one half as far, whose first has
// arrived by then. Longer chains are rare. A macro, as the compiler drops
// calls of a function that only fetches.
#define STR_PREFETCH_CHAINS(buckets, size, i)                                           \
  do {                                                                                  \
    if ((i) + STR_PREFETCH_FAR < (size)) {                                              \
      if (GcHeader *far_ = (buckets)[(i) + STR_PREFETCH_FAR]) kez_prefetch(far_); \
      if (GcHeader *near_ = (buckets)[(i) + STR_PREFETCH_NEAR])                         \
        if (GcHeader *second_ = near_->next) kez_prefetch(second_);               \
    }                                                                                   \
  } while (0)
constexpr int STR_PREFETCH_FAR = 48, STR_PREFETCH_NEAR = 24;

// Copies n bytes with a few overlapping word moves when n is small: the
// strings made and joined most are a few bytes long, and a call of the
// block routine costs more than the copy.
inline void str_copy_bytes(char *dst, const char *src, size_t n) {
  if (n > 32) {
    std::memcpy(dst, src, n);
  } else if (n > 16) {
    uint64_t a, b, c, d;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + 8, 8);
    std::memcpy(&c, src + n - 16, 8);
    std::memcpy(&d, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + 8, &b, 8);
    std::memcpy(dst + n - 16, &c, 8);
    std::memcpy(dst + n - 8, &d, 8);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else if (n > 0) {
    char a = src[0], b = src[n / 2], c = src[n - 1];
    dst[0] = a;
    dst[n / 2] = b;
    dst[n - 1] = c;
  }
}
// Whether two runs of n <= MAX_SHORT_STRING_LENGTH bytes are equal, by
// words: cheaper than a call of the block routine for so few bytes.
inline bool str_same_short_bytes(const char *a, const char *b, size_t n) {
  if (n >= 8) {
    uint64_t x, y;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    uint32_t x, y, u, v;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + n - 4, 4);
    std::memcpy(&v, b + n - 4, 4);
    return x == y && u == v;
  }
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

bool str_equal_long(const String *a, const String *b);
inline bool str_equal(const String *a, const String *b) {
  return a->tag == b->tag && (a->tag == VARIANT_SHORT_STRING ? a == b : str_equal_long(a, b));
}
// A long string whose bytes the caller writes at once, before anything
// reads or hashes them (bytes null in str_create leaves them unwritten).
String *str_new_long_unfilled(KezThread *T, size_t length);
Userdata *str_new_userdata(KezThread *T, size_t size, Table *user_value);
// Memory charged for a string of that length.
inline size_t str_size(size_t length) { return sizeof(String) + length + 1; }
inline size_t udata_size(size_t length) { return sizeof(Userdata) + length; }

#endif
