// String hashing, the intern table, long strings and userdata.
#include "core/str.h"

#include <cstring>

#include "core/mem.h"
#include "gc/gc.h"

// The table stops doubling past this size; chains just get longer.
static constexpr int32_t MAX_STRING_TABLE_GROWTH = 1073741822;

static inline uint32_t hash_step(uint32_t h, char c) {
  return h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(c));
}

uint32_t str_hash(const char *bytes, size_t length, uint32_t seed) {
  uint32_t h = seed ^ static_cast<uint32_t>(length);
  if (length < 32) {
    // Every byte, four to a round: most strings hashed are this short.
    size_t i = length;
    for (; i >= 4; i -= 4) {
      h = hash_step(h, bytes[i - 1]);
      h = hash_step(h, bytes[i - 2]);
      h = hash_step(h, bytes[i - 3]);
      h = hash_step(h, bytes[i - 4]);
    }
    for (; i > 0; i--) h = hash_step(h, bytes[i - 1]);
    return h;
  }
  // Long strings sample at most 32 bytes, from the last one down.
  size_t step = (length >> 5) + 1;
  for (size_t i = length; i >= step; i -= step) h = hash_step(h, bytes[i - 1]);
  return h;
}

String *str_create(KezThread *T, const char *bytes, size_t length, int tag, uint32_t hash,
                   GcHeader **list) {
  String *s = gco_string(gc_new_object(T, tag, str_size(length), list, 0));
  s->reserved = 0;
  s->hash = hash;
  s->length = length;
  char *dst = str_bytes(s);
  if (bytes != nullptr) str_copy_bytes(dst, bytes, length);
  dst[length] = '\0';
  return s;
}

String *str_new_long_unfilled(KezThread *T, size_t length) {
  kez_assert(length > MAX_SHORT_STRING_LENGTH);
  if (length + 1 > ~static_cast<size_t>(0) - 2 - sizeof(String)) mem_too_big(T);
  return str_create(T, nullptr, length, VARIANT_LONG_STRING, G(T)->hash_seed, nullptr);
}

// Bytes of a table block: the buckets, then a filter per bucket.
static size_t table_bytes(int size) {
  return static_cast<size_t>(size) * (sizeof(GcHeader *) + sizeof(StringFilter));
}

void str_resize_table(KezThread *T, int new_size) {
  GlobalState *g = G(T);
  // The collector must not be walking the buckets while they move.
  gc_run_until_state(T, 0x3F & ~(1 << GC_SWEEP_STRINGS));
  StringTable *tb = &g->string_table;
  int old_size = tb->size;
  // The new block first: should that fail, the table is as it was. A
  // collection inside this allocation may still sweep the old buckets.
  char *block = static_cast<char *>(mem_realloc(T, nullptr, 0, table_bytes(new_size)));
  GcHeader **buckets = reinterpret_cast<GcHeader **>(block);
  StringFilter *filters = reinterpret_cast<StringFilter *>(buckets + new_size);
  std::memset(block, 0, table_bytes(new_size));
  uint32_t mask = static_cast<uint32_t>(new_size) - 1;
  for (int i = 0; i < old_size; i++) {
    STR_PREFETCH_CHAINS(tb->buckets, old_size, i);
    GcHeader *p = tb->buckets[i];
    while (p != nullptr) {
      GcHeader *next = p->next;
      uint32_t h = gco_string(p)->hash;
      uint32_t b = h & mask;
      p->next = buckets[b];
      buckets[b] = p;
      filters[b] |= str_filter_bit(h);
      p->marked &= static_cast<uint8_t>(~(1u << MARK_OLD));
      p = next;
    }
  }
  if (tb->buckets != nullptr) mem_free(T, tb->buckets, table_bytes(old_size));
  tb->buckets = buckets;
  tb->filters = filters;
  tb->size = new_size;
}

void str_free_table(KezThread *T) {
  StringTable *tb = &G(T)->string_table;
  if (tb->buckets != nullptr) mem_free(T, tb->buckets, table_bytes(tb->size));
  tb->buckets = nullptr;
  tb->filters = nullptr;
  tb->size = 0;
}

// The interned string with these bytes and hash, or nullptr.
static KEZ_ALWAYS_INLINE String *find_interned(GlobalState *g,
                                                                  const char *bytes,
                                                                  size_t length, uint32_t h) {
  StringTable *tb = &g->string_table;
  uint32_t b = h & (static_cast<uint32_t>(tb->size) - 1);
  // The bucket is read or written next whatever the filter says: fetch it
  // alongside the filter, as the two lie far apart in a large table.
  kez_prefetch_write(&tb->buckets[b]);
  if ((tb->filters[b] & str_filter_bit(h)) == 0) return nullptr;
  GcHeader **head = &tb->buckets[b];
  GcHeader *o;
  for (GcHeader **p = head; (o = *p) != nullptr; p = &o->next) {
    String *s = gco_string(o);
    if (s->hash == h && s->length == length && str_same_short_bytes(bytes, str_bytes(s), length)) {
      // Dead but not yet swept: bring it back rather than make a twin.
      if (gc_is_dead(g, o)) gc_change_white(o);
      // A string asked for again is likely to be asked for more: it moves
      // to the front, ahead of the strings made since, which lie scattered
      // in memory. Old ones stay, as young strings head every chain.
      if (p != head && (o->marked & (1u << MARK_OLD)) == 0) {
        *p = o->next;
        o->next = *head;
        *head = o;
      }
      return s;
    }
  }
  return nullptr;
}

String *str_find_interned(KezThread *T, const char *bytes, size_t length) {
  if (length > MAX_SHORT_STRING_LENGTH) return nullptr;
  GlobalState *g = G(T);
  return find_interned(g, bytes, length, str_hash(bytes, length, g->hash_seed));
}

// Finds or makes the interned string of these bytes.
static String *intern_new(KezThread *T, const char *bytes, size_t length) {
  GlobalState *g = G(T);
  StringTable *tb = &g->string_table;
  uint32_t h = str_hash(bytes, length, g->hash_seed);
  if (String *s = find_interned(g, bytes, length, h)) return s;
  if (tb->count >= static_cast<uint32_t>(tb->size) && tb->size <= MAX_STRING_TABLE_GROWTH)
    str_resize_table(T, tb->size * 2);
  // An emergency collection inside the allocation never resizes the
  // table, so the bucket address stays valid across it.
  uint32_t b = h & (static_cast<uint32_t>(tb->size) - 1);
  String *s = str_create(T, bytes, length, VARIANT_SHORT_STRING, h, &tb->buckets[b]);
  // After the allocation: a collection inside it may sweep this bucket and
  // rebuild its filter from the chain as it was.
  tb->filters[b] |= str_filter_bit(h);
  tb->count++;
  return s;
}

String *str_intern(KezThread *T, const char *bytes, size_t length) {
  GlobalState *g = G(T);
  if (length == 1) {
    String *&single = g->single_bytes[static_cast<unsigned char>(bytes[0])];
    if (single == nullptr) {
      single = intern_new(T, bytes, length);
      gc_fix(gco(single));
    }
    return single;
  }
  return intern_new(T, bytes, length);
}

String *str_new(KezThread *T, const char *bytes, size_t length) {
  if (length <= MAX_SHORT_STRING_LENGTH) return str_intern(T, bytes, length);
  if (length + 1 > ~static_cast<size_t>(0) - 2 - sizeof(String)) mem_too_big(T);
  return str_create(T, bytes, length, VARIANT_LONG_STRING, G(T)->hash_seed, nullptr);
}

String *str_new_cstring(KezThread *T, const char *text) { return str_new(T, text, std::strlen(text)); }

bool str_equal_long(const String *a, const String *b) {
  return a == b ||
         (a->length == b->length && std::memcmp(str_bytes(a), str_bytes(b), a->length) == 0);
}

Userdata *str_new_userdata(KezThread *T, size_t size, Table *user_value) {
  if (size > ~static_cast<size_t>(0) - sizeof(Userdata)) mem_too_big(T);
  Userdata *u = gco_userdata(gc_new_object(T, KEZ_TYPE_USERDATA, udata_size(size), nullptr, 0));
  u->metatable = nullptr;
  u->user_value = user_value;
  u->length = size;
  return u;
}
