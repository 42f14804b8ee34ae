// Weak tables. A "__mode" with 'v' makes values weak, with 'k' keys; a
// table with weak keys only is an ephemeron: its value is reachable through
// an entry only while the entry's key is reachable by other means, which
// needs a fixed-point iteration in the atomic phase. Entries whose weak
// part died are removed before the sweep frees the objects.

#include "core/tab.h"
#include "gc/gc_internal.h"

namespace {

// Whether a value may be removed from a weak table: a collectable object
// that nothing has marked. Strings are values, not references: they are
// marked and never cleared.
bool is_cleared(GlobalState *g, const Value *v) {
  if (!obj_is_collectable(v)) return false;
  if (val_is_string(v)) {
    gc_mark_object(g, val_gc(v));
    return false;
  }
  return gc_is_white(val_gc(v));
}

inline bool value_is_white(const Value *v) {
  return obj_is_collectable(v) && gc_is_white(val_gc(v));
}

}  // namespace

void gc_traverse_weak_values(GlobalState *g, Table *t) {
  // An array part may hold dead values; it is not inspected now.
  bool clears = t->array_size > 0;
  for (int i = 0, n = tab_node_count(t); i < n; i++) {
    TableNode *e = tab_node(t, i);
    if (val_is_nil(&e->value)) {
      gc_remove_entry(e);
    } else {
      gc_mark_value(g, &e->key);
      if (!clears && is_cleared(g, &e->value)) clears = true;
    }
  }
  gc_link_table(t, clears ? &g->weak_values : &g->gray_again);
}

bool gc_traverse_ephemeron(GlobalState *g, Table *t) {
  bool marked = false;     // marked something in this pass
  bool clears = false;     // has white keys
  bool propagate = false;  // has a white key with a white value
  // Integer keys in the array part are strong.
  for (int i = 0; i < t->array_size; i++) {
    if (value_is_white(&t->array[i])) {
      marked = true;
      gc_really_mark(g, val_gc(&t->array[i]));
    }
  }
  for (int i = 0, n = tab_node_count(t); i < n; i++) {
    TableNode *e = tab_node(t, i);
    if (val_is_nil(&e->value)) {
      gc_remove_entry(e);
    } else if (is_cleared(g, &e->key)) {
      clears = true;
      if (value_is_white(&e->value)) propagate = true;
    } else if (value_is_white(&e->value)) {
      marked = true;
      gc_really_mark(g, val_gc(&e->value));
    }
  }
  if (propagate)
    gc_link_table(t, &g->ephemerons);
  else if (clears)
    gc_link_table(t, &g->all_weak);
  else
    gc_link_table(t, &g->gray_again);
  return marked;
}

void gc_converge_ephemerons(GlobalState *g) {
  bool changed;
  do {
    GcHeader *next = g->ephemerons;
    g->ephemerons = nullptr;  // the tables relink themselves as traversed
    changed = false;
    while (next != nullptr) {
      Table *t = gco_table(next);
      next = t->gray_link;
      if (gc_traverse_ephemeron(g, t)) {
        gc_propagate_all(g);
        changed = true;
      }
    }
  } while (changed);
}

void gc_clear_keys(GlobalState *g, GcHeader *list) {
  for (; list != nullptr; list = gco_table(list)->gray_link) {
    Table *t = gco_table(list);
    for (int i = 0, n = tab_node_count(t); i < n; i++) {
      TableNode *e = tab_node(t, i);
      if (!val_is_nil(&e->value) && is_cleared(g, &e->key)) {
        set_nil(&e->value);
        gc_remove_entry(e);
      }
    }
  }
}

void gc_clear_values(GlobalState *g, GcHeader *list, GcHeader *stop) {
  for (; list != stop; list = gco_table(list)->gray_link) {
    Table *t = gco_table(list);
    for (int i = 0; i < t->array_size; i++) {
      if (is_cleared(g, &t->array[i])) set_nil(&t->array[i]);
    }
    for (int i = 0, n = tab_node_count(t); i < n; i++) {
      TableNode *e = tab_node(t, i);
      if (!val_is_nil(&e->value) && is_cleared(g, &e->value)) {
        set_nil(&e->value);
        gc_remove_entry(e);
      }
    }
  }
}
