// Metamethod events: the fixed names, the cached lookup in metatables and
// the lookup by value.
#include "vm/metamethod.h"

#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"

namespace {

// In event order; the names are part of the language.
const char *const EVENT_NAME_TEXTS[EVENT_COUNT_] = {
    "__index", "__newindex", "__gc", "__mode", "__len", "__eq",  "__add",    "__sub", "__mul",
    "__div",   "__mod",      "__pow", "__unm", "__lt",  "__le", "__concat", "__call",
};

}  // namespace

void tm_init(KezThread *T) {
  GlobalState *g = G(T);
  for (int e = 0; e < EVENT_COUNT_; e++) {
    String *s = str_new_cstring(T, EVENT_NAME_TEXTS[e]);
    // Fixed: the names live until the state closes, whatever the scripts do.
    gc_fix(gco(s));
    g->event_names[e] = s;
  }
}

const Value *tm_lookup_slow(Table *mt, int event, String *name) {
  kez_assert(event <= EVENT_EQ);
  const Value *tm = tab_get_short_string(mt, name);
  if (val_is_nil(tm)) {
    // Remember the absence; any generic store into mt clears the bits again.
    mt->absent_metamethods |= static_cast<uint8_t>(1u << event);
    return nullptr;
  }
  return tm;
}

Table *tm_metatable_of(GlobalState *g, const Value *v) {
  switch (val_type(v)) {
    case KEZ_TYPE_TABLE:
      return val_table(v)->metatable;
    case KEZ_TYPE_USERDATA:
      return val_userdata(v)->metatable;
    default:
      return g->basic_metatables[val_type(v)];
  }
}

const Value *tm_of_value(KezThread *T, const Value *v, int event) {
  GlobalState *g = G(T);
  Table *mt = tm_metatable_of(g, v);
  if (mt == nullptr) return &NIL_SENTINEL;
  return tab_get_short_string(mt, g->event_names[event]);
}
