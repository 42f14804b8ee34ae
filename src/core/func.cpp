// Prototypes, closures, and the open upvalues shared between closures.
#include "core/func.h"

#include "core/mem.h"
#include "gc/gc.h"
#include "runtime/state.h"

NativeClosure *func_new_native_closure(KezThread *T, int n) {
  NativeClosure *c = gco_native_closure(
      gc_new(T, VARIANT_NATIVE_CLOSURE, native_closure_size(n)));
  c->upvalue_count = static_cast<uint8_t>(n);
  c->gray_link = nullptr;
  c->function = nullptr;
  return c;
}

ScriptClosure *func_new_script_closure(KezThread *T, int n) {
  ScriptClosure *c = gco_script_closure(
      gc_new(T, VARIANT_SCRIPT_CLOSURE, script_closure_size(n)));
  c->upvalue_count = static_cast<uint8_t>(n);
  c->gray_link = nullptr;
  c->proto = nullptr;
  for (int i = 0; i < n; i++) c->upvals[i] = nullptr;
  return c;
}

Upval *func_new_upval(KezThread *T) {
  Upval *uv = gco_upval(gc_new(T, TYPE_UPVAL, sizeof(Upval)));
  uv->value_ref = &uv->u.closed_value;
  set_nil(&uv->u.closed_value);
  return uv;
}

static inline void ring_unlink(Upval *uv) {
  uv->u.open.ring_next->u.open.ring_prev = uv->u.open.ring_prev;
  uv->u.open.ring_prev->u.open.ring_next = uv->u.open.ring_next;
}

Upval *func_find_upval(KezThread *T, Value *slot) {
  GlobalState *g = G(T);
  // The list runs from the highest slot down: the walk stops at the
  // upvalue of the slot, or at the link where a new one belongs.
  GcHeader **pp = &T->open_upvalues;
  for (GcHeader *o; (o = *pp) != nullptr; pp = &o->next) {
    Upval *p = gco_upval(o);
    if (p->value_ref < slot) break;
    if (p->value_ref == slot) {
      if (gc_is_dead(g, o)) gc_change_white(o);  // revive: someone wants it again
      return p;
    }
  }
  GcHeader *o = static_cast<GcHeader *>(gc_try_alloc_block(T, TYPE_UPVAL, sizeof(Upval)));
  if (kez_unlikely(o == nullptr)) {
    // The emergency collection inside this allocation may free dead open
    // upvalues, so the link found above could dangle: made on the
    // all-objects list, moved off it, and its place found again.
    o = gc_new_object(T, TYPE_UPVAL, sizeof(Upval), nullptr, 0);
    kez_assert(g->all_objects == o);
    g->all_objects = o->next;
    pp = &T->open_upvalues;
    while (*pp != nullptr && gco_upval(*pp)->value_ref > slot) pp = &(*pp)->next;
  } else {
    o->marked = gc_current_white(g);
    o->tag = TYPE_UPVAL;
  }
  o->next = *pp;
  *pp = o;
  Upval *uv = gco_upval(o);
  uv->value_ref = slot;
  Upval *ring = &g->open_upvalue_ring;
  uv->u.open.ring_prev = ring;
  uv->u.open.ring_next = ring->u.open.ring_next;
  ring->u.open.ring_next->u.open.ring_prev = uv;
  ring->u.open.ring_next = uv;
  return uv;
}

void func_free_upval(KezThread *T, Upval *uv) {
  if (upval_is_open(uv)) ring_unlink(uv);
  gc_free_block(T, uv, sizeof(Upval));
}

void func_close_upvals(KezThread *T, Value *level) {
  GlobalState *g = G(T);
  while (T->open_upvalues != nullptr) {
    Upval *uv = gco_upval(T->open_upvalues);
    if (uv->value_ref < level) break;
    T->open_upvalues = uv->next;
    if (gc_is_dead(g, gco(uv))) {
      func_free_upval(T, uv);
    } else {
      ring_unlink(uv);
      uv->u.closed_value = *uv->value_ref;
      uv->value_ref = &uv->u.closed_value;
      uv->next = g->all_objects;
      g->all_objects = gco(uv);
      if (gc_is_gray(gco(uv))) gc_check_upval_color(g, uv);  // the rest need nothing
    }
  }
}

Proto *func_new_proto(KezThread *T) {
  Proto *p = gco_proto(gc_new_object(T, TYPE_PROTO, sizeof(Proto), nullptr, 0));
  p->constants = nullptr;
  p->code = nullptr;
  p->protos = nullptr;
  p->line_info = nullptr;
  p->local_vars = nullptr;
  p->upvalue_descs = nullptr;
  p->cache = nullptr;
  p->source = nullptr;
  p->upvalue_desc_count = 0;
  p->constant_count = 0;
  p->code_size = 0;
  p->line_info_size = 0;
  p->proto_count = 0;
  p->local_var_count = 0;
  p->line_defined = 0;
  p->last_line_defined = 0;
  p->gray_link = nullptr;
  p->param_count = 0;
  p->is_vararg = 0;
  p->max_stack_size = 0;
  return p;
}

void func_free_proto(KezThread *T, Proto *p) {
  mem_free_vector(T, p->code, static_cast<size_t>(p->code_size));
  mem_free_vector(T, p->protos, static_cast<size_t>(p->proto_count));
  mem_free_vector(T, p->constants, static_cast<size_t>(p->constant_count));
  mem_free_vector(T, p->line_info, static_cast<size_t>(p->line_info_size));
  mem_free_vector(T, p->local_vars, static_cast<size_t>(p->local_var_count));
  mem_free_vector(T, p->upvalue_descs, static_cast<size_t>(p->upvalue_desc_count));
  mem_free(T, p, sizeof(Proto));
}

size_t proto_size(const Proto *p) {
  return sizeof(Proto) + sizeof(Instruction) * static_cast<size_t>(p->code_size) +
         sizeof(Proto *) * static_cast<size_t>(p->proto_count) +
         sizeof(Value) * static_cast<size_t>(p->constant_count) +
         sizeof(int32_t) * static_cast<size_t>(p->line_info_size) +
         sizeof(LocalVarInfo) * static_cast<size_t>(p->local_var_count) +
         sizeof(UpvalueDesc) * static_cast<size_t>(p->upvalue_desc_count);
}

const char *func_local_name(const Proto *p, int n, int pc) {
  for (int i = 0; i < p->local_var_count && p->local_vars[i].start_pc <= pc; i++) {
    if (pc < p->local_vars[i].end_pc) {
      if (--n == 0) return str_bytes(p->local_vars[i].name);
    }
  }
  return nullptr;
}

// The cached closure fits when every upvalue it holds refers to the very
// variable the new closure would capture.
static bool cache_fits(const ScriptClosure *c, const Proto *p, Upval **enclosing, Value *base) {
  const UpvalueDesc *d = p->upvalue_descs;
  for (int i = 0; i < p->upvalue_desc_count; i++) {
    const Value *want = d[i].in_stack ? base + d[i].index : enclosing[d[i].index]->value_ref;
    if (c->upvals[i]->value_ref != want) return false;
  }
  return true;
}

void func_make_closure(KezThread *T, Proto *p, Upval **enclosing, Value *base, Value *ra) {
  ScriptClosure *c = p->cache;
  if (c != nullptr && cache_fits(c, p, enclosing, base)) {
    set_script_closure(ra, c);
    return;
  }
  int n = p->upvalue_desc_count;
  c = gco_script_closure(gc_new(T, VARIANT_SCRIPT_CLOSURE, script_closure_size(n)));
  c->upvalue_count = static_cast<uint8_t>(n);
  c->gray_link = nullptr;
  c->proto = p;
  set_script_closure(ra, c);  // anchored before the upvalues allocate
  // The enclosing closure's upvalues first, and null for the stack ones:
  // only finding those allocates, and a collection there may traverse the
  // closure. (A plain nulling loop would become a memset call.)
  const UpvalueDesc *d = p->upvalue_descs;
  bool from_stack = false;
  for (int i = 0; i < n; i++) {
    if (d[i].in_stack) {
      c->upvals[i] = nullptr;
      from_stack = true;
    } else {
      c->upvals[i] = enclosing[d[i].index];
    }
  }
  if (from_stack) {
    for (int i = 0; i < n; i++)
      if (d[i].in_stack) c->upvals[i] = func_find_upval(T, base + d[i].index);
  }
  if (gc_is_black(gco(p))) gc_barrier_proto(T, p, c);
  p->cache = c;
}
