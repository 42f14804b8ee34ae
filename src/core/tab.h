// Tables: an array part for the keys 1..array_size and a hash part of
// chained scatter nodes with Brent's variation, sized by a census of
// integer keys at each rehash.
#ifndef KEZ_CORE_TAB_H
#define KEZ_CORE_TAB_H

#include "core/object.h"

constexpr int MAX_ARRAY_BITS = 30;

extern const TableNode DUMMY_NODE_STORAGE;
#define DUMMY_NODE (const_cast<TableNode *>(&DUMMY_NODE_STORAGE))

inline bool tab_has_dummy_nodes(const Table *t) { return t->last_free == DUMMY_NODE; }
inline int tab_node_count(const Table *t) { return 1 << t->log2_node_count; }
inline TableNode *tab_node(const Table *t, int i) { return &t->nodes[i]; }

Table *tab_new(Thread *T);
void tab_free(Thread *T, Table *t);
const Value *tab_get(Table *t, const Value *key);
const Value *tab_get_int(Table *t, int key);
const Value *tab_get_short_string(Table *t, String *key);
Value *tab_set(Thread *T, Table *t, const Value *key);
void tab_set_int(Thread *T, Table *t, int key, const Value *value);
Value *tab_new_key(Thread *T, Table *t, const Value *key);
void tab_resize(Thread *T, Table *t, int array_count, int hash_count);
void tab_resize_array(Thread *T, Table *t, int array_count);
int tab_length(Table *t);
// Traversal step: key slot in, next key and (slot after it) value out.
bool tab_next(Thread *T, Table *t, Value *key);
TableNode *tab_main_position(const Table *t, const Value *key);
// Memory charged for a table's record, array and nodes.
size_t tab_size(const Table *t);

#endif
