// Metamethod lookup: the 17 event names, the absence cache of tables and
// the lookup by value.
#ifndef KEZ_VM_METAMETHOD_H
#define KEZ_VM_METAMETHOD_H

#include "core/tab.h"
#include "runtime/state.h"

void tm_init(KezThread *T);
// Cached lookup for events EVENT_INDEX..EVENT_EQ; nullptr when absent.
const Value *tm_lookup_slow(Table *mt, int event, String *name);
// Inline because every indexing of a table with a metatable asks it.
inline const Value *tm_lookup(GlobalState *g, Table *mt, int event) {
  if (mt == nullptr || (mt->absent_metamethods & (1u << event))) return nullptr;
  const Value *tm = tab_get_short_string(mt, g->event_names[event]);
  if (kez_likely(!val_is_nil(tm))) return tm;
  return tm_lookup_slow(mt, event, g->event_names[event]);
}
// Metamethod of any value, or the nil sentinel.
const Value *tm_of_value(KezThread *T, const Value *v, int event);
// The metatable of any value (own or per type), or nullptr.
Table *tm_metatable_of(GlobalState *g, const Value *v);

#endif
