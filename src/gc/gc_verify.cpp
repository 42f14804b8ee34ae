// Debug builds: at the end of the atomic phase every object that is still
// white is garbage, so a black object that refers to one shows a missing
// barrier or root. Weak references (weak tables stay gray, the prototype's
// closure cache) and fixed objects, which are never marked, are exempt.
#if defined(KEZ_ASSERTS)

#include <cstdio>
#include <cstdlib>

#include "core/tab.h"
#include "gc/gc_internal.h"

namespace {

const char *kind_name(const GcHeader *o) {
  switch (o->tag) {
    case VARIANT_SHORT_STRING: return "short string";
    case VARIANT_LONG_STRING: return "long string";
    case KEZ_TYPE_TABLE: return "table";
    case VARIANT_SCRIPT_CLOSURE: return "script closure";
    case VARIANT_NATIVE_CLOSURE: return "native closure";
    case KEZ_TYPE_USERDATA: return "userdata";
    case KEZ_TYPE_THREAD: return "thread";
    case TYPE_PROTO: return "proto";
    case TYPE_UPVAL: return "upvalue";
    default: return "unknown object";
  }
}

void check_object(const GcHeader *owner, const GcHeader *o, const char *what) {
  if (o == nullptr || !gc_is_white(o) || (o->marked & BIT_FIXED)) return;
  std::fprintf(stderr, "collector invariant broken: black %s %p refers to white %s %p (%s)\n",
               kind_name(owner), static_cast<const void *>(owner), kind_name(o),
               static_cast<const void *>(o), what);
  std::abort();
}

void check_value(const GcHeader *owner, const Value *v, const char *what) {
  if (obj_is_collectable(v)) check_object(owner, val_gc(v), what);
}

void check_black(const GcHeader *o) {
  if (!gc_is_black(o)) return;
  switch (o->tag) {
    case KEZ_TYPE_TABLE: {
      const Table *t = reinterpret_cast<const Table *>(o);
      check_object(o, gco(t->metatable), "metatable");
      for (int i = 0; i < t->array_size; i++) check_value(o, &t->array[i], "array slot");
      for (int i = 0, n = tab_node_count(t); i < n; i++) {
        const TableNode *e = &t->nodes[i];
        if (val_is_nil(&e->value)) continue;
        check_value(o, &e->key, "key");
        check_value(o, &e->value, "value");
      }
      break;
    }
    case KEZ_TYPE_USERDATA: {
      const Userdata *u = reinterpret_cast<const Userdata *>(o);
      check_object(o, gco(u->metatable), "metatable");
      check_object(o, gco(u->user_value), "user value");
      break;
    }
    case TYPE_UPVAL: {
      const Upval *uv = reinterpret_cast<const Upval *>(o);
      check_value(o, uv->value_ref, "upvalue value");
      break;
    }
    case VARIANT_SCRIPT_CLOSURE: {
      const ScriptClosure *c = reinterpret_cast<const ScriptClosure *>(o);
      check_object(o, gco(c->proto), "prototype");
      for (int i = 0; i < c->upvalue_count; i++) check_object(o, gco(c->upvals[i]), "upvalue");
      break;
    }
    case VARIANT_NATIVE_CLOSURE: {
      const NativeClosure *c = reinterpret_cast<const NativeClosure *>(o);
      for (int i = 0; i < c->upvalue_count; i++) check_value(o, &c->upvalues[i], "upvalue");
      break;
    }
    case TYPE_PROTO: {
      const Proto *p = reinterpret_cast<const Proto *>(o);
      check_object(o, gco(p->source), "source");
      for (int i = 0; i < p->constant_count; i++) check_value(o, &p->constants[i], "constant");
      for (int i = 0; i < p->upvalue_desc_count; i++)
        check_object(o, gco(p->upvalue_descs[i].name), "upvalue name");
      for (int i = 0; i < p->proto_count; i++) check_object(o, gco(p->protos[i]), "nested prototype");
      for (int i = 0; i < p->local_var_count; i++)
        check_object(o, gco(p->local_vars[i].name), "local name");
      break;
    }
    case KEZ_TYPE_THREAD: {
      // Threads are kept gray; a black one would miss its atomic revisit.
      std::fprintf(stderr, "collector invariant broken: black thread %p\n",
                   static_cast<const void *>(o));
      std::abort();
    }
    default:
      break;
  }
}

void check_list(const GcHeader *o) {
  for (; o != nullptr; o = o->next) check_black(o);
}

}  // namespace

void gc_verify_invariant(KezThread *T) {
  GlobalState *g = G(T);
  kez_assert(g->gray == nullptr);
  if (obj_is_collectable(&g->registry)) kez_assert(!gc_is_white(val_gc(&g->registry)));
  for (Table *mt : g->basic_metatables) kez_assert(mt == nullptr || !gc_is_white(gco(mt)));
  kez_assert(!gc_is_white(gco(g->main_thread)));
  check_list(g->all_objects);
  check_list(g->finalizable_objects);
  check_list(g->to_be_finalized);
}

#endif
