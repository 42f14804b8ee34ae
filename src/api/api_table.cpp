// Host API: table access (with and without metamethods), metatables and
// the user values of full userdata.
#include <cstring>

#include "api/api_index.h"
#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "vm/metamethod.h"
#include "vm/vm.h"

namespace {

// The globals table, copied out of the registry: a metamethod may resize
// the registry's array while the lookup runs.
inline Value api_globals(KezThread *T) {
  return *tab_get_int(val_table(&G(T)->registry), KEZ_REGISTRY_GLOBALS);
}

inline void api_push_name(KezThread *T, const char *name) {
  set_string(T->top, str_new_cstring(T, name));
  api_incr_top(T);
}

}  // namespace

void kez_readglobal(KezThread *T, const char *name) {
  Value globals = api_globals(T);
  api_push_name(T, name);
  vm_gettable(T, &globals, T->top - 1, T->top - 1);
}

void kez_writeglobal(KezThread *T, const char *name) {
  Value globals = api_globals(T);
  api_push_name(T, name);
  vm_settable(T, &globals, T->top - 1, T->top - 2);
  T->top -= 2;
}

void kez_getindexed(KezThread *T, int index) {
  Value t = *api_index2value(T, index);
  vm_gettable(T, &t, T->top - 1, T->top - 1);
}

void kez_setindexed(KezThread *T, int index) {
  Value t = *api_index2value(T, index);
  vm_settable(T, &t, T->top - 2, T->top - 1);
  T->top -= 2;
}

void kez_getnamedfield(KezThread *T, int index, const char *name) {
  Value t = *api_index2value(T, index);
  api_push_name(T, name);
  vm_gettable(T, &t, T->top - 1, T->top - 1);
}

void kez_setnamedfield(KezThread *T, int index, const char *name) {
  Value t = *api_index2value(T, index);
  api_push_name(T, name);
  vm_settable(T, &t, T->top - 1, T->top - 2);
  T->top -= 2;
}

void kez_rawget(KezThread *T, int index) {
  Table *t = val_table(api_index2value(T, index));
  T->top[-1] = *tab_get(t, T->top - 1);
}

void kez_rawgetindex(KezThread *T, int index, int n) {
  Table *t = val_table(api_index2value(T, index));
  *T->top = *tab_get_int(t, n);
  api_incr_top(T);
}

void kez_rawset(KezThread *T, int index) {
  Table *t = val_table(api_index2value(T, index));
  Value *slot = tab_set(T, t, T->top - 2);
  *slot = T->top[-1];
  t->absent_metamethods = 0;  // the key may be an event name
  gc_barrier_table(T, t, T->top - 1);
  T->top -= 2;
}

void kez_rawsetindex(KezThread *T, int index, int n) {
  Table *t = val_table(api_index2value(T, index));
  tab_set_int(T, t, n, T->top - 1);
  gc_barrier_table(T, t, T->top - 1);
  T->top--;
}

void kez_maketable(KezThread *T, int narray, int nhash) {
  gc_check(T);
  Table *t = tab_new(T);
  set_table(T->top, t);
  api_incr_top(T);
  if (narray > 0 || nhash > 0) tab_resize(T, t, narray, nhash);
}

int kez_getmetatable(KezThread *T, int index) {
  Table *mt = tm_metatable_of(G(T), api_index2value(T, index));
  if (mt == nullptr) return 0;
  set_table(T->top, mt);
  api_incr_top(T);
  return 1;
}

int kez_setmetatable(KezThread *T, int index) {
  Value *obj = api_index2value(T, index);
  Table *mt = val_is_nil(T->top - 1) ? nullptr : val_table(T->top - 1);
  switch (val_type(obj)) {
    case KEZ_TYPE_TABLE: {
      Table *t = val_table(obj);
      t->metatable = mt;
      if (mt != nullptr) {
        if (gc_is_black(gco(t)) && gc_is_white(gco(mt))) gc_barrier_back(T, t);
        gc_check_finalizer(T, gco(t), mt);
      }
      break;
    }
    case KEZ_TYPE_USERDATA: {
      Userdata *u = val_userdata(obj);
      u->metatable = mt;
      if (mt != nullptr) {
        gc_barrier_object(T, gco(u), gco(mt));
        gc_check_finalizer(T, gco(u), mt);
      }
      break;
    }
    default:
      G(T)->basic_metatables[val_type(obj)] = mt;
      break;
  }
  T->top--;
  return 1;
}

void kez_getuservalue(KezThread *T, int index) {
  Userdata *u = val_userdata(api_index2value(T, index));
  if (u->user_value != nullptr)
    set_table(T->top, u->user_value);
  else
    set_nil(T->top);
  api_incr_top(T);
}

void kez_setuservalue(KezThread *T, int index) {
  Userdata *u = val_userdata(api_index2value(T, index));
  if (val_is_nil(T->top - 1)) {
    u->user_value = nullptr;
  } else {
    u->user_value = val_table(T->top - 1);
    gc_barrier_object(T, gco(u), gco(u->user_value));
  }
  T->top--;
}

int api_getmetafield(KezThread *T, int index, const char *name, size_t length) {
  Table *mt = tm_metatable_of(G(T), api_index2value(T, index));
  if (mt == nullptr) return 0;
  const Value *field;
  if (length <= MAX_SHORT_STRING_LENGTH) {
    String *key = length == 10 && std::memcmp(name, "__tostring", 10) == 0
                      ? G(T)->tostring_name
                      : str_find_interned(T, name, length);
    if (key == nullptr) return 0;
    field = tab_get_short_string(mt, key);
  } else {
    Value key;
    set_string(&key, str_new(T, name, length));
    field = tab_get(mt, &key);
  }
  if (val_is_nil(field)) return 0;
  *T->top = *field;
  api_incr_top(T);
  return 1;
}
