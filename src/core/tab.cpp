// Tables: raw access, Brent-style insertion, census-driven rehash, the
// border and traversal.
#include "core/tab.h"

#include <cstring>

#include "core/mem.h"
#include "core/number.h"
#include "core/str.h"
#include "gc/gc.h"
#include "runtime/error.h"

const TableNode DUMMY_NODE_STORAGE = {{{nullptr}, TAG_NIL}, {{nullptr}, TAG_NIL}, nullptr};

// Largest key that may live in the array part (2^30).
static constexpr int MAX_ARRAY_KEY = 1 << MAX_ARRAY_BITS;

// Numbers and pointers use an odd modulus: their low bits are regular.
// The divisor depends only on the node count, so each one's reciprocal is
// kept ready: n mod d = (((2^64 / d + 1) * n mod 2^64) * d) >> 64 for all
// 32-bit n and d, two multiplications in place of a division.
struct OddModulus {
  uint32_t divisor;
  uint64_t reciprocal;
};
static constexpr OddModulus odd_modulus(int lg) {
  uint32_t d = ((1u << lg) - 1) | 1;
  return {d, ~static_cast<uint64_t>(0) / d + 1};
}
static constexpr OddModulus ODD_MODULI[MAX_ARRAY_BITS + 1] = {
    odd_modulus(0),  odd_modulus(1),  odd_modulus(2),  odd_modulus(3),  odd_modulus(4),
    odd_modulus(5),  odd_modulus(6),  odd_modulus(7),  odd_modulus(8),  odd_modulus(9),
    odd_modulus(10), odd_modulus(11), odd_modulus(12), odd_modulus(13), odd_modulus(14),
    odd_modulus(15), odd_modulus(16), odd_modulus(17), odd_modulus(18), odd_modulus(19),
    odd_modulus(20), odd_modulus(21), odd_modulus(22), odd_modulus(23), odd_modulus(24),
    odd_modulus(25), odd_modulus(26), odd_modulus(27), odd_modulus(28), odd_modulus(29),
    odd_modulus(30)};

static inline TableNode *node_mod(const Table *t, uint32_t n) {
  const OddModulus &m = ODD_MODULI[t->log2_node_count];
  uint64_t low = m.reciprocal * n;
  uint32_t r = static_cast<uint32_t>((static_cast<unsigned __int128>(low) * m.divisor) >> 64);
  return &t->nodes[r];
}
static inline TableNode *node_mask(const Table *t, uint32_t n) {
  return &t->nodes[n & t->node_mask];
}

static inline TableNode *number_position(const Table *t, double n) {
  double d = n + 1.0;  // -0 and +0 agree
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  int32_t i = static_cast<int32_t>(static_cast<uint32_t>(bits) + static_cast<uint32_t>(bits >> 32));
  if (i < 0) i = (i == INT32_MIN) ? 0 : -i;
  return node_mod(t, static_cast<uint32_t>(i));
}

// tab_main_position with numbers, the keys of most rehashes and
// collisions, tested first and inline.
static inline TableNode *main_position(const Table *t, const Value *key) {
  if (key->tag == TAG_NUMBER) return number_position(t, key->payload.n);
  return tab_main_position(t, key);
}

TableNode *tab_main_position(const Table *t, const Value *key) {
  switch (key->tag) {
    case TAG_NUMBER:
      return number_position(t, key->payload.n);
    case TAG_SHORT_STRING:
      return node_mask(t, val_string(key)->hash);
    case TAG_LONG_STRING: {
      String *s = val_string(key);
      if (s->reserved == 0) {  // first use as a key: hash the contents now
        s->hash = str_hash(str_bytes(s), s->length, s->hash);
        s->reserved = 1;
      }
      return node_mask(t, s->hash);
    }
    case TAG_BOOLEAN:
      return node_mask(t, static_cast<uint32_t>(key->payload.b));
    default:  // light userdata, light natives, objects and dead keys: address
      return node_mod(t, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key->payload.p)));
  }
}

// Integer key test: the number converts to an int and back exactly.
static inline bool as_int_key(double n, int *k) {
  int32_t i = num_to_int(n);
  *k = i;
  return static_cast<double>(i) == n;
}

Table *tab_new(KezThread *T) {
  Table *t = gco_table(gc_new(T, KEZ_TYPE_TABLE, sizeof(Table)));
  t->absent_metamethods = 0xFF;
  t->log2_node_count = 0;
  t->node_mask = 0;
  t->metatable = nullptr;
  t->array = nullptr;
  t->nodes = DUMMY_NODE;
  t->last_free = DUMMY_NODE;
  t->gray_link = nullptr;
  t->array_size = 0;
  t->border_hint = 0;
  return t;
}

static TableNode *new_nodes(KezThread *T, int log_size) {
  size_t count = size_t(1) << log_size;
  TableNode *nodes = mem_new_vector<TableNode>(T, count);
  for (size_t i = 0; i < count; i++) {
    set_nil(&nodes[i].value);
    set_nil(&nodes[i].key);
    nodes[i].next = nullptr;
  }
  return nodes;
}

static int hash_log_size(KezThread *T, int hash_count) {
  int log_size = num_ceil_log2(static_cast<unsigned>(hash_count));
  if (log_size > MAX_ARRAY_BITS) error_runtime(T, "table overflow");
  return log_size;
}

Table *tab_new_sized(KezThread *T, Value *slot, int array_count, int hash_count) {
  int log_size = hash_count > 0 ? hash_log_size(T, hash_count) : 0;
  Table *t = tab_new(T);
  // Anchored before its parts are allocated: an emergency collection may
  // run in those allocations.
  set_table(slot, t);
  if (array_count > 0) {
    // An int count of Values cannot pass MAX_BLOCK_SIZE.
    Value *array = static_cast<Value *>(
        gc_resize_block(T, nullptr, 0, sizeof(Value) * static_cast<size_t>(array_count)));
    for (int i = 0; i < array_count; i++) set_nil(&array[i]);
    t->array = array;
    t->array_size = array_count;
  }
  if (hash_count > 0) {
    TableNode *nodes = new_nodes(T, log_size);
    t->nodes = nodes;
    t->log2_node_count = static_cast<uint8_t>(log_size);
    t->node_mask = (1u << log_size) - 1;
    t->last_free = nodes + (size_t(1) << log_size);
  }
  return t;
}

// tab_free for any allocator and size.
static KEZ_NOINLINE void free_table_blocks(KezThread *T, Table *t) {
  if (!tab_has_dummy_nodes(t))
    gc_free_block(T, t->nodes, sizeof(TableNode) * static_cast<size_t>(tab_node_count(t)));
  if (t->array != nullptr) gc_free_block(T, t->array, sizeof(Value) * static_cast<size_t>(t->array_size));
  gc_free_block(T, t, sizeof(Table));
}

void tab_free(KezThread *T, Table *t) {
#if !defined(KEZ_CHECKED_ALLOCATOR)
  // Most tables die small: their blocks go straight back to the standard
  // pool, with one test of the allocator and one debt update.
  GlobalState *g = G(T);
  bool dummy = tab_has_dummy_nodes(t);
  size_t node_bytes = dummy ? 0 : sizeof(TableNode) * static_cast<size_t>(tab_node_count(t));
  size_t array_bytes = sizeof(Value) * static_cast<size_t>(t->array_size);
  if (kez_likely(pool_is_core(g->allocator)) && (node_bytes | array_bytes) <= POOL_SMALL_MAX) {
    MemPool *pool = static_cast<MemPool *>(g->allocator_data);
    g->gc_debt -= static_cast<ptrdiff_t>(sizeof(Table) + node_bytes + array_bytes);
    if (!dummy) pool_free_small(pool, t->nodes);
    if (t->array != nullptr) pool_free_small(pool, t->array);
    pool_free_small(pool, t);
    return;
  }
#endif
  free_table_blocks(T, t);
}

size_t tab_size(const Table *t) {
  size_t n = sizeof(Table) + sizeof(Value) * static_cast<size_t>(t->array_size);
  if (!tab_has_dummy_nodes(t)) n += sizeof(TableNode) * static_cast<size_t>(tab_node_count(t));
  return n;
}

// ---- lookup ----

const Value *tab_get_int_hash(Table *t, int key) {
  double nk = static_cast<double>(key);
  const TableNode *n = number_position(t, nk);
  do {
    if (n->key.tag == TAG_NUMBER && n->key.payload.n == nk) return &n->value;
    n = n->next;
  } while (n != nullptr);
  return &NIL_SENTINEL;
}

static const Value *get_generic(Table *t, const Value *key) {
  const TableNode *n = tab_main_position(t, key);
  // Objects as keys (the sets and maps of object graphs) are equal only
  // when they are the same object: tag and pointer, without the call.
  if ((key->tag & COLLECTABLE_BIT) != 0 && key->tag != TAG_LONG_STRING) {
    do {
      if (n->key.tag == key->tag && n->key.payload.gc == key->payload.gc) return &n->value;
      n = n->next;
    } while (n != nullptr);
    return &NIL_SENTINEL;
  }
  do {
    if (obj_raw_equal(&n->key, key)) return &n->value;
    n = n->next;
  } while (n != nullptr);
  return &NIL_SENTINEL;
}

const Value *tab_get_other(Table *t, const Value *key) {
  if (key->tag == TAG_NIL) return &NIL_SENTINEL;
  return get_generic(t, key);
}

// ---- rehash ----

// Census of the array part: slice lg holds the keys 2^(lg-1)+1 .. 2^lg.
static int census_array(const Table *t, int *slices) {
  int used = 0;
  int i = 1;
  int64_t limit_lg = 1;
  for (int lg = 0; lg <= MAX_ARRAY_BITS; lg++, limit_lg *= 2) {
    int limit = static_cast<int>(limit_lg);
    if (limit_lg > t->array_size) {
      limit = t->array_size;
      if (i > limit) break;
    }
    int count = 0;
    for (; i <= limit; i++)
      if (!val_is_nil(&t->array[i - 1])) count++;
    slices[lg] += count;
    used += count;
  }
  return used;
}

static int count_int_key(const Value *key, int *slices) {
  int k;
  if (key->tag == TAG_NUMBER && as_int_key(key->payload.n, &k) && k >= 1 && k <= MAX_ARRAY_KEY) {
    slices[num_ceil_log2(static_cast<unsigned>(k))]++;
    return 1;
  }
  return 0;
}

static int census_hash(const Table *t, int *slices, int *total) {
  int ints = 0, all = 0;
  if (tab_has_dummy_nodes(t)) return 0;
  for (int i = tab_node_count(t) - 1; i >= 0; i--) {
    const TableNode *n = &t->nodes[i];
    if (!val_is_nil(&n->value)) {
      ints += count_int_key(&n->key, slices);
      all++;
    }
  }
  *total += all;
  return ints;
}

// The largest power of two n such that more than half of 1..n would be in
// use; *int_keys becomes the number of keys that go to the array.
static int choose_array_size(const int *slices, int *int_keys) {
  int64_t a = 0;
  int na = 0, n = 0;
  for (int i = 0; i <= MAX_ARRAY_BITS; i++) {
    int64_t power = int64_t(1) << i;
    if (power / 2 >= *int_keys) break;
    a += slices[i];
    if (a > power / 2) {
      n = static_cast<int>(power);
      na = static_cast<int>(a);
    }
    if (a == *int_keys) break;
  }
  *int_keys = na;
  return n;
}

// The census of a table whose array is full, given the key just past the
// array's end, is known without counting slices when the hash part holds
// no integer key: every key from 1 to that one is in use, so the array
// becomes the smallest power of two that holds them all. This is how a
// list filled by appends grows. The hash part is then rebuilt at its size
// with the same entries; with no node, or a single one in use under a key
// that is no number (an object's count beside its items, {n = 0}), that
// rebuild would give the very same part, so it is skipped.
static bool keeps_hash_part(const Table *t) {
  if (tab_has_dummy_nodes(t)) return true;
  return t->log2_node_count == 0 && !val_is_nil(&t->nodes[0].value) && t->nodes[0].key.tag != TAG_NUMBER;
}

static bool is_full_array_append(const Table *t, const Value *extra, int *new_size) {
  if (extra->tag != TAG_NUMBER || !keeps_hash_part(t)) return false;
  int size = t->array_size;
  if (size >= MAX_ARRAY_KEY || extra->payload.n != static_cast<double>(size + 1)) return false;
  // Scanned from the end: a nil there (a list being emptied) shows up first.
  for (int i = size - 1; i >= 0; i--)
    if (val_is_nil(&t->array[i])) return false;
  *new_size = 1 << num_ceil_log2(static_cast<unsigned>(size + 1));
  return true;
}

static void rehash(KezThread *T, Table *t, const Value *extra) {
  int slices[MAX_ARRAY_BITS + 1] = {0};
  int int_keys = census_array(t, slices);
  int total = int_keys;
  int_keys += census_hash(t, slices, &total);
  int_keys += count_int_key(extra, slices);
  total++;
  int array_size = choose_array_size(slices, &int_keys);
  tab_resize(T, t, array_size, total - int_keys);
}

// ---- resize ----

static Value *insert_key(KezThread *T, Table *t, const Value *key, TableNode *mp);

// Enlarges the array part to array_count slots, the new ones nil; on an
// allocation failure the table is unchanged.
static KEZ_ALWAYS_INLINE void grow_array(KezThread *T, Table *t, int array_count) {
  int old_size = t->array_size;
  // Int counts of Values cannot pass MAX_BLOCK_SIZE: no size check.
  Value *array = static_cast<Value *>(gc_resize_block(T, t->array, sizeof(Value) * static_cast<size_t>(old_size),
                                                      sizeof(Value) * static_cast<size_t>(array_count)));
  for (int i = old_size; i < array_count; i++) set_nil(&array[i]);
  t->array = array;
  t->array_size = array_count;
}

void tab_resize(KezThread *T, Table *t, int array_count, int hash_count) {
  int old_array_size = t->array_size;
  TableNode *old_nodes = t->nodes;
  bool old_dummy = tab_has_dummy_nodes(t);
  int old_node_count = old_dummy ? 0 : tab_node_count(t);

  // A table without a hash part that keeps none and does not lose array
  // slots (a constructor's last call, appends) only grows its array: no
  // entry moves.
  if (old_dummy && hash_count == 0 && array_count >= old_array_size) {
    if (array_count > old_array_size) grow_array(T, t, array_count);
    return;
  }

  // Give up before anything changes.
  int log_size = hash_count > 0 ? hash_log_size(T, hash_count) : 0;

  if (array_count > old_array_size) grow_array(T, t, array_count);

  // The new node vector is built aside: if its allocation fails (or runs an
  // emergency collection) the table still holds its old, complete parts.
  TableNode *nodes = hash_count > 0 ? new_nodes(T, log_size) : DUMMY_NODE;
  t->nodes = nodes;
  t->log2_node_count = static_cast<uint8_t>(log_size);
  t->node_mask = (1u << log_size) - 1;
  t->last_free = hash_count > 0 ? nodes + (size_t(1) << log_size) : DUMMY_NODE;

  // Nothing below allocates until every entry is back in the table, so no
  // collection can see the table with entries missing.
  if (array_count < old_array_size) {
    t->array_size = array_count;
    for (int i = array_count; i < old_array_size; i++)
      if (!val_is_nil(&t->array[i])) tab_set_int(T, t, i + 1, &t->array[i]);
  }
  // The old entries have distinct, valid keys the collector has seen: each
  // goes straight to its array slot or its new node, without a lookup. The
  // new nodes are scattered in a vector that may be far larger than the
  // cache, so the main positions of the entries a few steps ahead are
  // fetched early.
  // Each entry's destination is found once, when it is fetched, and kept
  // in a ring until its turn: the node count no longer changes, so
  // neither does a main position.
  constexpr int AHEAD = 8;
  struct Destination {
    Value *slot;     // an array slot, or null
    TableNode *node;  // otherwise the main position, or null for no entry
  };
  Destination ahead[AHEAD];
  auto destination = [t](const TableNode *old) -> Destination {
    int k;
    if (val_is_nil(&old->value)) return {nullptr, nullptr};
    if (old->key.tag == TAG_NUMBER && as_int_key(old->key.payload.n, &k) &&
        static_cast<uint32_t>(k) - 1u < static_cast<uint32_t>(t->array_size))
      return {&t->array[k - 1], nullptr};
    TableNode *mp = main_position(t, &old->key);
    kez_prefetch_write(mp);
    return {nullptr, mp};
  };
  for (int j = old_node_count - 1; j >= 0 && j >= old_node_count - AHEAD; j--)
    ahead[j % AHEAD] = destination(&old_nodes[j]);
  for (int j = old_node_count - 1; j >= 0; j--) {
    const TableNode *old = &old_nodes[j];
    Destination d = ahead[j % AHEAD];
    if (j >= AHEAD) ahead[j % AHEAD] = destination(&old_nodes[j - AHEAD]);
    Value *slot = d.slot;
    if (d.node != nullptr)
      slot = insert_key(T, t, &old->key, d.node);
    else if (slot == nullptr)
      continue;
    *slot = old->value;
  }
  if (array_count < old_array_size)
    t->array = mem_resize<Value>(T, t->array, static_cast<size_t>(old_array_size),
                                 static_cast<size_t>(array_count));
  if (!old_dummy) mem_free_vector(T, old_nodes, static_cast<size_t>(old_node_count));
}

void tab_resize_array(KezThread *T, Table *t, int array_count) {
  if (tab_has_dummy_nodes(t)) {
    // tab_resize's shortcut, without its frame: every constructor that
    // ends in a call comes here.
    if (array_count >= t->array_size) {
      if (array_count > t->array_size) grow_array(T, t, array_count);
      return;
    }
    tab_resize(T, t, array_count, 0);
    return;
  }
  tab_resize(T, t, array_count, tab_node_count(t));
}

// ---- insertion ----

static TableNode *free_position(Table *t) {
  while (t->last_free > t->nodes) {
    t->last_free--;
    if (val_is_nil(&t->last_free->key)) return t->last_free;
  }
  return nullptr;
}

// Inserts a valid key known to be absent from the hash part, starting
// from its main position mp.
static Value *insert_key(KezThread *T, Table *t, const Value *key, TableNode *mp) {
  if (!val_is_nil(&mp->value) || mp == DUMMY_NODE) {
    TableNode *f = free_position(t);
    if (f == nullptr) {
      int new_size;
      if (is_full_array_append(t, key, &new_size)) {
        int index = t->array_size;
        grow_array(T, t, new_size);
        return &t->array[index];
      }
      // The key may live in the stack or elsewhere outside this table, so
      // it stays valid across the resize.
      rehash(T, t, key);
      return tab_set(T, t, key);
    }
    TableNode *other = main_position(t, &mp->key);
    if (other != mp) {
      // The occupant is an intruder from another chain: move it to the
      // free node and take its place.
      while (other->next != mp) other = other->next;
      other->next = f;
      *f = *mp;
      mp->next = nullptr;
      set_nil(&mp->value);
    } else {
      // The occupant is at home: the new key goes to the free node.
      f->next = mp->next;
      mp->next = f;
      mp = f;
    }
  }
  mp->key = *key;
  return &mp->value;
}

Value *tab_new_key(KezThread *T, Table *t, const Value *key) {
  if (key->tag == TAG_NIL) error_runtime(T, "table index is nil");
  if (key->tag == TAG_NUMBER && key->payload.n != key->payload.n)
    error_runtime(T, "table index is NaN");
  // Every key's main position in an empty hash part is the dummy node.
  TableNode *mp = tab_has_dummy_nodes(t) ? DUMMY_NODE : main_position(t, key);
  Value *slot = insert_key(T, t, key, mp);
  gc_barrier_table(T, t, key);
  return slot;
}

Value *tab_set(KezThread *T, Table *t, const Value *key) {
  const Value *p = tab_get(t, key);
  if (p != &NIL_SENTINEL) return const_cast<Value *>(p);
  return tab_new_key(T, t, key);
}

void tab_set_int(KezThread *T, Table *t, int key, const Value *value) {
  Value v = *value;  // value may live in this table's storage
  const Value *p = tab_get_int(t, key);
  Value *cell;
  if (p != &NIL_SENTINEL) {
    cell = const_cast<Value *>(p);
  } else {
    Value k;
    set_number(&k, static_cast<double>(key));
    cell = tab_new_key(T, t, &k);
  }
  *cell = v;
}

// ---- border ----

static int unbound_search(Table *t, uint32_t j) {
  uint32_t i = j;
  j++;
  while (!val_is_nil(tab_get_int(t, static_cast<int>(j)))) {
    i = j;
    if (j > 2147483645u / 2) {
      // Doubling would pass the int range: a table built to defeat the
      // search gets a linear scan.
      int k = 1;
      while (!val_is_nil(tab_get_int(t, k))) k++;
      return k - 1;
    }
    j *= 2;
  }
  while (j - i > 1) {
    uint32_t m = (i + j) / 2;
    if (val_is_nil(tab_get_int(t, static_cast<int>(m))))
      j = m;
    else
      i = m;
  }
  return static_cast<int>(i);
}

int tab_length(Table *t) {
  uint32_t j = static_cast<uint32_t>(t->array_size);
  const Value *array = t->array;
  // Any border will do. Loops that append or read the length again find it
  // where it was or one further: probes next to each other, tried before
  // the last slot, which over a large array is a cache miss as is nearly
  // every probe of a search. A table never measured has no hint, and gets
  // the answer of the plain rule (the last slot first).
  uint32_t h = t->border_hint;
  if (h > 0 && h + 1 < j && !val_is_nil(&array[h])) h++;
  if (h > 0 && h < j && !val_is_nil(&array[h - 1]) && val_is_nil(&array[h])) {
    t->border_hint = h;
    return static_cast<int>(h);
  }
  if (j > 0 && val_is_nil(&array[j - 1])) {
    uint32_t i = 0;
    while (j - i > 1) {
      uint32_t m = (i + j) / 2;
      if (val_is_nil(&array[m - 1]))
        j = m;
      else
        i = m;
    }
    t->border_hint = i;
    return static_cast<int>(i);
  }
  if (tab_has_dummy_nodes(t)) return static_cast<int>(j);
  return unbound_search(t, j);
}

// ---- traversal ----

// Index of key in traversal order: array slots first, then nodes.
static int find_index(KezThread *T, Table *t, const Value *key) {
  if (key->tag == TAG_NIL) return -1;
  int k;
  if (key->tag == TAG_NUMBER && as_int_key(key->payload.n, &k) && k > 0 && k <= t->array_size)
    return k - 1;
  const TableNode *n = tab_main_position(t, key);
  do {
    // A dead key keeps the address of its collected object, so a traversal
    // may resume from an entry the collector has emptied meanwhile.
    if (obj_raw_equal(&n->key, key) ||
        (n->key.tag == TAG_DEADKEY && obj_is_collectable(key) &&
         n->key.payload.gc == key->payload.gc))
      return static_cast<int>(n - t->nodes) + t->array_size;
    n = n->next;
  } while (n != nullptr);
  error_runtime(T, "invalid key to 'next'");
}

bool tab_next(KezThread *T, Table *t, Value *key) {
  int i = find_index(T, t, key) + 1;
  for (; i < t->array_size; i++) {
    if (!val_is_nil(&t->array[i])) {
      set_number(key, static_cast<double>(i + 1));
      key[1] = t->array[i];
      return true;
    }
  }
  int node_count = tab_node_count(t);
  for (i -= t->array_size; i < node_count; i++) {
    const TableNode *n = &t->nodes[i];
    if (!val_is_nil(&n->value)) {
      key[0] = n->key;
      key[1] = n->value;
      return true;
    }
  }
  return false;
}
