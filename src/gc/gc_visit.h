// The children of each kind of object, in one place: marking, the
// traversal of gray objects and the debug-build verifier all walk them
// through gc_visit_* with a visitor of their own, so a new reference in an
// object is added here once. A visitor has
//   object(GcHeader *child, const char *what)    a reference, maybe null
//   value(const Value *child, const char *what)  a value, maybe not collectable
//   values(const Value *first, int count, const char *what)
//   dead_entry(TableNode *node)                  a table entry with a nil value
// and the templates inline into each user, so the walk costs what a
// hand-written one does.
#ifndef KEZ_GC_GC_VISIT_H
#define KEZ_GC_GC_VISIT_H

#include "core/func.h"
#include "core/tab.h"
#include "gc/gc_internal.h"

// The metatable, the array part and the live entries of the node part
// (the node part only when the table has one of its own).
template <typename V>
inline void gc_visit_table(Table *t, V &v) {
  v.object(gco(t->metatable), "metatable");
  v.values(t->array, t->array_size, "array slot");
  if (tab_has_dummy_nodes(t)) return;
  TableNode *node = t->nodes;
  for (int i = 0, count = tab_node_count(t); i < count; i++) {
    TableNode *e = &node[i];
    if (val_is_nil(&e->value)) {
      v.dead_entry(e);
    } else {
      v.value(&e->key, "key");
      v.value(&e->value, "value");
    }
  }
}

template <typename V>
inline void gc_visit_userdata(Userdata *u, V &v) {
  v.object(gco(u->metatable), "metatable");
  v.object(gco(u->user_value), "user value");
}

template <typename V>
inline void gc_visit_upval(Upval *uv, V &v) {
  v.value(uv->value_ref, "upvalue value");
}

template <typename V>
inline void gc_visit_script_closure(ScriptClosure *c, V &v) {
  v.object(gco(c->proto), "prototype");
  for (int i = 0; i < c->upvalue_count; i++) v.object(gco(c->upvals[i]), "upvalue");
}

template <typename V>
inline void gc_visit_native_closure(NativeClosure *c, V &v) {
  v.values(c->upvalues, c->upvalue_count, "upvalue");
}

// The closure cache is a weak reference, not a child.
template <typename V>
inline void gc_visit_proto(Proto *p, V &v) {
  v.object(gco(p->source), "source");
  v.values(p->constants, p->constant_count, "constant");
  for (int i = 0; i < p->upvalue_desc_count; i++) v.object(gco(p->upvalue_descs[i].name), "upvalue name");
  for (int i = 0; i < p->proto_count; i++) v.object(gco(p->protos[i]), "nested prototype");
  for (int i = 0; i < p->local_var_count; i++) v.object(gco(p->local_vars[i].name), "local name");
}

// The live part of the stack (null before the stack is built).
template <typename V>
inline void gc_visit_thread(KezThread *th, V &v) {
  if (th->stack != nullptr) v.values(th->stack, static_cast<int>(th->top - th->stack), "stack slot");
}

// Any object: strings have no children.
template <typename V>
inline void gc_visit(GcHeader *o, V &v) {
  switch (o->tag) {
    case KEZ_TYPE_TABLE: gc_visit_table(gco_table(o), v); break;
    case KEZ_TYPE_USERDATA: gc_visit_userdata(gco_userdata(o), v); break;
    case TYPE_UPVAL: gc_visit_upval(gco_upval(o), v); break;
    case VARIANT_SCRIPT_CLOSURE: gc_visit_script_closure(gco_script_closure(o), v); break;
    case VARIANT_NATIVE_CLOSURE: gc_visit_native_closure(gco_native_closure(o), v); break;
    case TYPE_PROTO: gc_visit_proto(gco_proto(o), v); break;
    case KEZ_TYPE_THREAD: gc_visit_thread(gco_thread(o), v); break;
    default: break;
  }
}

#endif
