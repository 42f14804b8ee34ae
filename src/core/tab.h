// Tables: an array part for the keys 1..array_size and a hash part of
// chained scatter nodes with Brent's variation, sized by a census of
// integer keys at each rehash.
#ifndef KEZ_CORE_TAB_H
#define KEZ_CORE_TAB_H

#include "core/number.h"
#include "core/object.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr int MAX_ARRAY_BITS = 30;

extern const TableNode DUMMY_NODE_STORAGE;
#define DUMMY_NODE (const_cast<TableNode *>(&DUMMY_NODE_STORAGE))

inline bool tab_has_dummy_nodes(const Table *t) { return t->last_free == DUMMY_NODE; }
inline int tab_node_count(const Table *t) { return 1 << t->log2_node_count; }
inline TableNode *tab_node(const Table *t, int i) { return &t->nodes[i]; }

Table *tab_new(KezThread *T);
// A table with room for array_count array slots (all nil) and hash_count
// nodes, as a constructor's size hints ask, stored into *slot (which
// anchors it while its parts are allocated); neither part goes through
// the generic resize.
Table *tab_new_sized(KezThread *T, Value *slot, int array_count, int hash_count);
void tab_free(KezThread *T, Table *t);
// Hash-part half of tab_get_int, for keys outside the array part.
const Value *tab_get_int_hash(Table *t, int key);

// The two lookups the interpreter loop uses on every field access and
// indexing: one bounds test for array keys, one masked index and identity
// tests along the chain for short strings.
inline const Value *tab_get_int(Table *t, int key) {
  if (static_cast<uint32_t>(key) - 1u < static_cast<uint32_t>(t->array_size))
    return &t->array[key - 1];
  // An empty hash part (a leaf of a tree, say) answers without a call.
  if (tab_has_dummy_nodes(t)) return &NIL_SENTINEL;
  return tab_get_int_hash(t, key);
}
inline const Value *tab_get_short_string(Table *t, String *key) {
  const TableNode *n = &t->nodes[key->hash & t->node_mask];
  do {
    if (n->key.tag == TAG_SHORT_STRING && n->key.payload.gc == reinterpret_cast<GcHeader *>(key))
      return &n->value;
    n = n->next;
  } while (n != nullptr);
  return &NIL_SENTINEL;
}
// The integer that d is exactly, if any: a truncating conversion, which
// answers the same as the general one whenever d is an integer in range
// (and a value that fails the comparison otherwise) in fewer steps.
inline bool tab_int_key(double d, int *n) {
#if defined(__SSE2__)
  *n = _mm_cvttsd_si32(_mm_set_sd(d));
#else
  *n = num_to_int(d);
#endif
  return static_cast<double>(*n) == d;
}
// tab_get for the keys it does not inline: nil, numbers that are not
// integers, and every other kind.
const Value *tab_get_other(Table *t, const Value *key);
// The raw lookup, the one that every indexing path (the loop, the
// generic operations, the host API) uses: short strings and integer keys
// inline, the rest out of line. Absent keys give the nil sentinel.
inline const Value *tab_get(Table *t, const Value *key) {
  if (kez_likely(key->tag == TAG_SHORT_STRING)) return tab_get_short_string(t, val_string(key));
  int n;
  if (key->tag == TAG_NUMBER && tab_int_key(val_number(key), &n)) return tab_get_int(t, n);
  return tab_get_other(t, key);
}
Value *tab_set(KezThread *T, Table *t, const Value *key);
// The key stored with a value slot of the hash part (any key that is not
// an array index lives there): lets a caller holding an equal but distinct
// long string reuse the object the table already keeps alive.
inline const Value *tab_node_key(const Value *slot) {
  static_assert(offsetof(TableNode, value) == 0, "a node starts with its value");
  return &reinterpret_cast<const TableNode *>(slot)->key;
}
void tab_set_int(KezThread *T, Table *t, int key, const Value *value);
Value *tab_new_key(KezThread *T, Table *t, const Value *key);
void tab_resize(KezThread *T, Table *t, int array_count, int hash_count);
void tab_resize_array(KezThread *T, Table *t, int array_count);
int tab_length(Table *t);
// Traversal step: key slot in, next key and (slot after it) value out.
bool tab_next(KezThread *T, Table *t, Value *key);
TableNode *tab_main_position(const Table *t, const Value *key);
// Memory charged for a table's record, array and nodes.
size_t tab_size(const Table *t);

#endif
