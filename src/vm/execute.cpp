// The interpreter loop: fetch, hook check, dispatch, for every opcode.
//
// The running frame's closure, constants, base and position are cached in
// locals. The position is written back to the frame before anything that
// may raise, run other code or inspect the frame (errors, hooks and the
// debug interface read it from there). Anything that may run other code or
// grow the stack may also move the whole stack to a new block, so base is
// read again from the frame after it and no register address computed
// before it is used afterwards; the constants and the closure never move.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "compiler/opcodes.h"
#include "core/func.h"
#include "core/number.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/call.h"
#include "runtime/error.h"
#include "vm/metamethod.h"
#include "vm/vm.h"

namespace {

static_assert(OPCODE_COUNT == 40, "the dispatch table lists 40 opcodes");

// The metatable half of fast_get, out of line so that the inlined half
// (the key is present) stays small in each instruction that indexes.
KEZ_NOINLINE bool fast_get_inherited(KezThread *T, Table *h, const Value *key, Value *result) {
  // Class hierarchies chain "__index" tables a few levels deep: followed
  // here as long as each level is a table, well within the generic path's
  // chain limit.
  for (int depth = 0; depth < 16; depth++) {
    const Value *tm = tm_lookup(G(T), h->metatable, EVENT_INDEX);
    if (tm == nullptr) {
      set_nil(result);
      return true;
    }
    if (!val_is_table(tm)) return false;
    h = val_table(tm);
    const Value *v = tab_get(h, key);
    if (!val_is_nil(v)) {
      set_value(result, v);
      return true;
    }
  }
  return false;
}

// t[key] without calling anything: the key is present, or t has no
// "__index", or (the usual class pattern) "__index" is a table that holds
// the key or has no "__index" of its own. False when the generic path must
// run; it starts again from t, so the chain limit counts the same.
KEZ_ALWAYS_INLINE bool fast_get(KezThread *T, const Value *t, const Value *key, Value *result) {
  if (kez_unlikely(!val_is_table(t))) return false;
  Table *h = val_table(t);
  const Value *v = tab_get(h, key);
  if (kez_likely(!val_is_nil(v))) {
    set_value(result, v);
    return true;
  }
  if (h->metatable == nullptr) {
    set_nil(result);
    return true;
  }
  return fast_get_inherited(T, h, key, result);
}

// A method of a string (s:sub(i, j)): the string metatable's "__index"
// table holds it.
bool fast_get_string_method(KezThread *T, const Value *key, Value *result) {
  Table *mt = G(T)->basic_metatables[KEZ_TYPE_STRING];
  if (mt == nullptr) return false;
  const Value *tm = tm_lookup(G(T), mt, EVENT_INDEX);
  if (tm == nullptr || !val_is_table(tm)) return false;
  const Value *v = tab_get(val_table(tm), key);
  if (val_is_nil(v)) return false;
  set_value(result, v);
  return true;
}

// fast_get for method calls, with the class lookup inlined too: a method
// is nearly always found in the "__index" table of the object's metatable.
KEZ_ALWAYS_INLINE bool fast_get_method(KezThread *T, const Value *t, const Value *key, Value *result) {
  if (kez_unlikely(!val_is_table(t))) return val_is_string(t) && fast_get_string_method(T, key, result);
  Table *h = val_table(t);
  const Value *v = tab_get(h, key);
  if (val_is_nil(v)) {
    Table *mt = h->metatable;
    if (mt == nullptr) return fast_get_inherited(T, h, key, result);
    const Value *tm = tm_lookup(G(T), mt, EVENT_INDEX);
    if (tm == nullptr || !val_is_table(tm)) return fast_get_inherited(T, h, key, result);
    v = tab_get(val_table(tm), key);
    if (val_is_nil(v)) return fast_get_inherited(T, h, key, result);
  }
  set_value(result, v);
  return true;
}

// t[key] = value when no "__newindex" can apply. The position is saved for
// a new key, whose insertion may raise or allocate (but runs no code and
// never moves the stack).
inline bool fast_set(KezThread *T, KezCallFrame *frame, const Instruction *pc, const Value *t,
                     const Value *key, const Value *value) {
  if (kez_unlikely(!val_is_table(t))) return false;
  Table *h = val_table(t);
  Value *slot = const_cast<Value *>(tab_get(h, key));
  if (val_is_nil(slot)) {
    if (tm_lookup(G(T), h->metatable, EVENT_NEWINDEX) != nullptr) return false;
    if (slot == &NIL_SENTINEL) {
      // A new key: inserted without the generic path's second lookup.
      frame->u.script.saved_pc = pc;
      slot = tab_new_key(T, h, key);
    }
  }
  set_value(slot, value);
  h->absent_metamethods = 0;
  gc_barrier_table(T, h, value);
  return true;
}

// A native function called from the loop, its frame set up here rather
// than by the generic pre-call (which still handles hooks and stack
// growth). Returns as call_precall does for a native function.
KEZ_ALWAYS_INLINE int call_native(KezThread *T, Value *func, int nresults, KezNativeFunction f) {
  KezCallFrame *callee = T->frame->next;
  if (kez_unlikely(callee == nullptr || T->hook_mask != 0 || T->stack_last - T->top <= KEZ_MIN_STACK))
    return call_precall(T, func, nresults);
  frame_enternative(callee, func, nresults, T->top);
  T->frame = callee;
  gc_check(T);
  int n = call_runnative(T, f);
  if (kez_unlikely(n == CALL_YIELDED)) return CALL_YIELDED;  // its frame stays current
  if (kez_unlikely(T->hook_mask != 0)) {  // set during the call: the return event is due
    call_postcall(T, T->top - n);
    return 1;
  }
  // The stack may have moved during the call: slots are read afresh.
  Value *result = callee->function;
  Value *first = T->top - n;
  T->frame = callee->previous;
  T->top = call_moveresults(result, first, T->top, nresults);
  return 1;
}

inline KezNativeFunction native_of(const Value *v) {
  return val_is_light_native(v) ? val_native(v) : val_native_closure(v)->function;
}

// a - floor(a / b) * b. For integers below 2^31 with a positive divisor
// that formula is the exact remainder, which the integer unit gives with
// less latency than the division, floor and product.
inline double number_mod(double a, double b) {
  if (b >= 1.0 && b <= 2147483647.0 && a >= -2147483647.0 && a <= 2147483647.0) {
    int ia = static_cast<int>(a), ib = static_cast<int>(b);
    if (static_cast<double>(ia) == a && static_cast<double>(ib) == b) {
      int r = ia % ib;
      if (r < 0) r += ib;
      return static_cast<double>(r);
    }
  }
  return a - std::floor(a / b) * b;
}

// The per-instruction part of the line and count hooks, kept out of line
// so that the copies of the fetch stay small.
KEZ_NOINLINE void hook_step(KezThread *T) {
  if (--T->hook_count == 0 || (T->hook_mask & KEZ_HOOK_MASK_LINE)) vm_trace_exec(T);
}

}  // namespace

#if defined(KEZ_GC_STRESS)
#define VM_GC_DUE(T) true
#else
#define VM_GC_DUE(T) (G(T)->gc_debt > 0)
#endif

// Operand addresses straight from the instruction: each field is shifted
// so that it comes out already scaled by the size of a value, which saves
// an instruction on every operand of every opcode.
static_assert(sizeof(Value) == 16, "operand fields are scaled by 16");
inline uint32_t scaled_A(Instruction i) { return (i >> (POS_A - 4)) & (MAX_A << 4); }
inline uint32_t scaled_B(Instruction i) { return (i >> (POS_B - 4)) & (MAX_BC << 4); }
inline uint32_t scaled_C(Instruction i) { return (i >> (POS_C - 4)) & (MAX_BC << 4); }
template <typename V>
inline V *slot_at(V *vector, uint32_t scaled) {
  return reinterpret_cast<V *>(reinterpret_cast<char *>(const_cast<Value *>(vector)) + scaled);
}
// A register, or the constant when the field has the constant bit.
inline const Value *rk_at(Value *base, const Value *k, uint32_t scaled) {
  return (scaled & (RK_CONSTANT_BIT << 4)) ? slot_at(k, scaled & ((RK_CONSTANT_BIT - 1) << 4))
                                           : slot_at(base, scaled);
}
#define RA() slot_at(base, scaled_A(i))
#define RB() slot_at(base, scaled_B(i))
#define RKB() rk_at(base, k, scaled_B(i))
#define RKC() rk_at(base, k, scaled_C(i))

#define SAVEPC() (frame->u.script.saved_pc = pc)
// The running closure, read from the frame when needed: registers are
// better spent on the constants and the dispatch table.
#define CL() (frame->u.script.closure)

// With computed goto, line and count hooks are not tested at each fetch:
// the loop dispatches through a table whose entries all run the hook
// first while such a hook is set. The choice of table is made again after
// anything that may run other code (and so set or clear a hook) and at
// backward jumps, so that a hook set from a signal handler is met soon.
#if defined(KEZ_USE_COMPUTED_GOTO)
#define LOAD_DISPATCH() \
  (disp = (T->hook_mask & (KEZ_HOOK_MASK_LINE | KEZ_HOOK_MASK_COUNT)) ? HOOKED_TABLE : DISPATCH_TABLE)
#else
#define LOAD_DISPATCH() ((void)0)
#endif

// After anything that may run other code: the stack may have moved.
#define RELOAD()                  \
  do {                            \
    base = frame->u.script.base;  \
    LOAD_DISPATCH();              \
  } while (0)

#define PROTECT(x)                   \
  do {                               \
    SAVEPC();                        \
    x;                               \
    RELOAD();                        \
  } while (0)

// Collector check: slots from limit up are dead while the step runs.
#define GC_CHECK(limit)              \
  do {                               \
    if (VM_GC_DUE(T)) {              \
      SAVEPC();                      \
      T->top = (limit);              \
      gc_step(T);                    \
      T->top = frame->top;           \
      RELOAD();                      \
    }                                \
  } while (0)

// Performs the jump that follows a test. Only a backward jump can close a
// loop, so only there is the dispatch table chosen again.
#define DO_NEXT_JUMP()                                           \
  do {                                                           \
    Instruction next_ = *pc;                                     \
    int a_ = get_A(next_);                                       \
    if (a_ != 0) func_close_upvals(T, base + a_ - 1);            \
    int sbx_ = get_sBx(next_);                                   \
    pc += sbx_ + 1;                                              \
    if (sbx_ < 0) LOAD_DISPATCH();                               \
  } while (0)

#if defined(KEZ_USE_COMPUTED_GOTO)
#define FETCH() (i = *pc++)
#else
#define FETCH()                                                          \
  do {                                                                   \
    i = *pc++;                                                           \
    if (kez_unlikely(T->hook_mask & (KEZ_HOOK_MASK_LINE | KEZ_HOOK_MASK_COUNT))) { \
      SAVEPC();                                                          \
      hook_step(T);                                                      \
      base = frame->u.script.base;                                       \
    }                                                                    \
  } while (0)
#endif

#if defined(KEZ_USE_COMPUTED_GOTO)
#define VM_CASE(name) L_##name:
#define VM_DISPATCH() goto *disp[i & 0xFF]
#define VM_NEXT()  \
  do {             \
    FETCH();       \
    VM_DISPATCH(); \
  } while (0)
#else
#define VM_CASE(name) case OP_##name:
#define VM_NEXT() goto next_instruction
#endif

#define ARITH_CASE(name, event, expression)                                  \
  VM_CASE(name) {                                                            \
    Value *ra = RA();                                                        \
    const Value *rb = RKB();                                                 \
    const Value *rc = RKC();                                                 \
    if (kez_likely(val_is_number(rb) && val_is_number(rc))) {              \
      double nb = val_number(rb), nc = val_number(rc);                       \
      set_number(ra, (expression));                                          \
    } else {                                                                 \
      PROTECT(vm_arith(T, ra, rb, rc, event));                               \
    }                                                                        \
    VM_NEXT();                                                               \
  }

void vm_execute(KezThread *T) {
#if defined(KEZ_USE_COMPUTED_GOTO)
  // Indexed by the instruction's low byte, the opcode and two bits of A,
  // so that the dispatch needs no mask: the 64 entries four times over.
#define INVALID_4 &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID
#define OPCODE(name, mode, meaning) &&L_##name,
  static const void *const DISPATCH_TABLE[256] = {
#include "compiler/opcodes.def"
      INVALID_4, INVALID_4, INVALID_4, INVALID_4, INVALID_4, INVALID_4,
#include "compiler/opcodes.def"
      INVALID_4, INVALID_4, INVALID_4, INVALID_4, INVALID_4, INVALID_4,
#include "compiler/opcodes.def"
      INVALID_4, INVALID_4, INVALID_4, INVALID_4, INVALID_4, INVALID_4,
#include "compiler/opcodes.def"
      INVALID_4, INVALID_4, INVALID_4, INVALID_4, INVALID_4, INVALID_4,
  };
#undef OPCODE
#undef INVALID_4
#define HOOKED_16                                                                            \
  &&L_HOOKED, &&L_HOOKED, &&L_HOOKED, &&L_HOOKED, &&L_HOOKED, &&L_HOOKED, &&L_HOOKED, &&L_HOOKED, \
      &&L_HOOKED, &&L_HOOKED, &&L_HOOKED, &&L_HOOKED, &&L_HOOKED, &&L_HOOKED, &&L_HOOKED, &&L_HOOKED
#define HOOKED_64 HOOKED_16, HOOKED_16, HOOKED_16, HOOKED_16
  static const void *const HOOKED_TABLE[256] = {HOOKED_64, HOOKED_64, HOOKED_64, HOOKED_64};
#undef HOOKED_64
#undef HOOKED_16
  const void *const *disp;
#endif
  KezCallFrame *frame = T->frame;
  const Value *k;
  Value *base;
  const Instruction *pc;
  Instruction i;
  LOAD_DISPATCH();
  // Calls and returns that run no other code keep the dispatch table.
newframe:
  kez_assert(frame == T->frame && frame_is_script(frame));
  k = frame->u.script.constants;
  base = frame->u.script.base;
  pc = frame->u.script.saved_pc;

#if defined(KEZ_USE_COMPUTED_GOTO)
  VM_NEXT();
#else
next_instruction:
  FETCH();
  switch (get_opcode(i)) {
#endif

  VM_CASE(MOVE) {
    set_value(RA(), RB());
    VM_NEXT();
  }
  VM_CASE(LOADK) {
    set_value(RA(), k + get_Bx(i));
    VM_NEXT();
  }
  VM_CASE(LOADKX) {
    set_value(RA(), k + get_Ax(*pc++));
    VM_NEXT();
  }
  VM_CASE(LOADBOOL) {
    set_boolean(RA(), get_B(i));
    if (get_C(i) != 0) pc++;
    VM_NEXT();
  }
  VM_CASE(LOADNIL) {
    Value *ra = RA();
    int b = get_B(i);
    do {
      set_nil(ra++);
    } while (b-- > 0);
    VM_NEXT();
  }
  VM_CASE(GETUPVAL) {
    set_value(RA(), CL()->upvals[get_B(i)]->value_ref);
    VM_NEXT();
  }
  VM_CASE(GETTABUP) {
    Value *ra = RA();
    const Value *t = CL()->upvals[get_B(i)]->value_ref;
    const Value *rc = RKC();
    if (kez_unlikely(!fast_get(T, t, rc, ra))) PROTECT(vm_gettable(T, t, rc, ra));
    VM_NEXT();
  }
  VM_CASE(GETTABLE) {
    Value *ra = RA();
    const Value *rb = RB();
    const Value *rc = RKC();
    if (kez_unlikely(!fast_get(T, rb, rc, ra))) PROTECT(vm_gettable(T, rb, rc, ra));
    VM_NEXT();
  }
  VM_CASE(SETTABUP) {
    const Value *t = CL()->upvals[get_A(i)]->value_ref;
    const Value *rb = RKB();
    const Value *rc = RKC();
    if (kez_unlikely(!fast_set(T, frame, pc, t, rb, rc))) PROTECT(vm_settable(T, t, rb, rc));
    VM_NEXT();
  }
  VM_CASE(SETUPVAL) {
    Upval *uv = CL()->upvals[get_B(i)];
    Value *ra = RA();
    set_value(uv->value_ref, ra);
    gc_barrier(T, gco(uv), ra);
    VM_NEXT();
  }
  VM_CASE(SETTABLE) {
    const Value *ra = RA();
    const Value *rb = RKB();
    const Value *rc = RKC();
    if (kez_unlikely(!fast_set(T, frame, pc, ra, rb, rc))) PROTECT(vm_settable(T, ra, rb, rc));
    VM_NEXT();
  }
  VM_CASE(NEWTABLE) {
    int b = get_B(i);
    int c = get_C(i);
    SAVEPC();
    if (b != 0 || c != 0)
      tab_new_sized(T, RA(), num_float_byte_to_int(b), num_float_byte_to_int(c));
    else
      set_table(RA(), tab_new(T));
    base = frame->u.script.base;
    GC_CHECK(RA() + 1);
    VM_NEXT();
  }
  VM_CASE(SELF) {
    Value *ra = RA();
    const Value *rb = RB();
    const Value *rc = RKC();
    set_value(ra + 1, rb);
    if (kez_unlikely(!fast_get_method(T, rb, rc, ra))) PROTECT(vm_gettable(T, rb, rc, ra));
    VM_NEXT();
  }
  ARITH_CASE(ADD, EVENT_ADD, nb + nc)
  ARITH_CASE(SUB, EVENT_SUB, nb - nc)
  ARITH_CASE(MUL, EVENT_MUL, nb * nc)
  ARITH_CASE(DIV, EVENT_DIV, nb / nc)
  ARITH_CASE(MOD, EVENT_MOD, number_mod(nb, nc))
  ARITH_CASE(POW, EVENT_POW, std::pow(nb, nc))
  VM_CASE(UNM) {
    Value *ra = RA();
    const Value *rb = RB();
    if (kez_likely(val_is_number(rb)))
      set_number(ra, -val_number(rb));
    else
      PROTECT(vm_arith(T, ra, rb, rb, EVENT_UNM));
    VM_NEXT();
  }
  VM_CASE(NOT) {
    int r = obj_is_false(RB());
    set_boolean(RA(), r);
    VM_NEXT();
  }
  VM_CASE(LEN) {
    Value *ra = RA();
    const Value *rb = RB();
    if (val_is_string(rb))
      set_number(ra, static_cast<double>(val_string(rb)->length));
    else if (val_is_table(rb) && val_table(rb)->metatable == nullptr)
      set_number(ra, static_cast<double>(tab_length(val_table(rb))));
    else
      PROTECT(vm_length(T, ra, rb));
    VM_NEXT();
  }
  VM_CASE(CONCAT) {
    int b = get_B(i);
    int c = get_C(i);
    T->top = base + c + 1;  // the operands end the live part of the frame
    PROTECT(vm_concat(T, c - b + 1));
    Value *ra = RA();
    Value *rb = base + b;
    set_value(ra, rb);
    GC_CHECK(ra >= rb ? ra + 1 : rb);
    T->top = frame->top;
    VM_NEXT();
  }
  VM_CASE(JMP) {
    int a = get_A(i);
    if (a != 0) func_close_upvals(T, base + a - 1);
    int sbx = get_sBx(i);
    pc += sbx;
    if (sbx < 0) LOAD_DISPATCH();
    VM_NEXT();
  }
  VM_CASE(EQ) {
    const Value *rb = RKB();
    const Value *rc = RKC();
    bool e;
    if (rb->tag != rc->tag)
      e = false;
    else if (val_is_number(rb))
      e = val_number(rb) == val_number(rc);
    else if (rb->payload.p == rc->payload.p)
      e = true;  // the same object, boolean or light value
    else if (rb->tag == TAG_SHORT_STRING)
      e = false;
    else
      PROTECT(e = vm_equal_object(T, rb, rc));
    if (e != (get_A(i) != 0))
      pc++;
    else
      DO_NEXT_JUMP();
    VM_NEXT();
  }
  VM_CASE(LT) {
    const Value *rb = RKB();
    const Value *rc = RKC();
    bool r;
    if (kez_likely(val_is_number(rb) && val_is_number(rc)))
      r = val_number(rb) < val_number(rc);
    else
      PROTECT(r = vm_less_than(T, rb, rc));
    if (r != (get_A(i) != 0))
      pc++;
    else
      DO_NEXT_JUMP();
    VM_NEXT();
  }
  VM_CASE(LE) {
    const Value *rb = RKB();
    const Value *rc = RKC();
    bool r;
    if (kez_likely(val_is_number(rb) && val_is_number(rc)))
      r = val_number(rb) <= val_number(rc);
    else
      PROTECT(r = vm_less_equal(T, rb, rc));
    if (r != (get_A(i) != 0))
      pc++;
    else
      DO_NEXT_JUMP();
    VM_NEXT();
  }
  VM_CASE(TEST) {
    if (obj_is_false(RA()) == (get_C(i) != 0))
      pc++;
    else
      DO_NEXT_JUMP();
    VM_NEXT();
  }
  VM_CASE(TESTSET) {
    const Value *rb = RB();
    if (obj_is_false(rb) == (get_C(i) != 0)) {
      pc++;
    } else {
      set_value(RA(), rb);
      DO_NEXT_JUMP();
    }
    VM_NEXT();
  }
  VM_CASE(CALL) {
    Value *ra = RA();
    int b = get_B(i);
    int wanted = get_C(i) - 1;
    // The top is kept in a local as well, so that the checks below need
    // not read it back.
    Value *top = b != 0 ? ra + b : T->top;  // else the previous instruction left it
    T->top = top;
    SAVEPC();
    if (kez_likely(val_is_script_closure(ra))) {
      // The common script-to-script call, set up here without the generic
      // pre-call: fixed parameters, room on the stack, no call hook.
      ScriptClosure *c = val_script_closure(ra);
      Proto *p = c->proto;
      KezCallFrame *callee = frame->next;
      if (kez_likely(!p->is_vararg && callee != nullptr &&
                     top + p->max_stack_size < T->stack_last &&
                     !(T->hook_mask & KEZ_HOOK_MASK_CALL))) {
        for (Value *last = ra + 1 + p->param_count; top < last; top++) set_nil(top);
        frame_entercall(callee, ra, wanted, FRAME_SCRIPT | FRAME_REENTRY);
        frame_enterscript(callee, c, p, ra + 1);
        T->top = callee->top;
        T->frame = callee;
        frame = callee;
        if (VM_GC_DUE(T)) {
          gc_step(T);  // finalizers may set or clear hooks
          LOAD_DISPATCH();
        }
        goto newframe;
      }
    } else if (val_is_light_native(ra) || val_is_native_closure(ra)) {
      if (kez_unlikely(call_native(T, ra, wanted, native_of(ra)) == CALL_YIELDED)) return;
      if (wanted >= 0) T->top = frame->top;
      RELOAD();
      VM_NEXT();
    }
    if (int called = call_precall(T, ra, wanted)) {
      // A native function has run already, or it yielded: the resume then
      // continues after this instruction.
      if (kez_unlikely(called == CALL_YIELDED)) return;
      if (wanted >= 0) T->top = frame->top;
      RELOAD();
      VM_NEXT();
    }
    // A script function: run it in this same activation.
    frame = T->frame;
    frame->call_status |= FRAME_REENTRY;
    LOAD_DISPATCH();  // hooks may have run
    goto newframe;
  }
  VM_CASE(TAILCALL) {
    Value *ra = RA();
    int b = get_B(i);
    Value *top = b != 0 ? ra + b : T->top;
    T->top = top;
    SAVEPC();
    if (kez_likely(val_is_script_closure(ra) && !(T->hook_mask & KEZ_HOOK_MASK_CALL))) {
      // A script callee with fixed parameters takes over this frame in
      // place: the function and its arguments move down to its slot.
      ScriptClosure *c = val_script_closure(ra);
      Proto *p = c->proto;
      Value *func = frame->function;
      ptrdiff_t count = top - ra;  // the function and its arguments
      if (kez_likely(!p->is_vararg && func + count + p->max_stack_size < T->stack_last)) {
        if (CL()->proto->proto_count > 0) func_close_upvals(T, base);
        // Whole 16-byte slots, one load and one store each.
        for (ptrdiff_t n = 0; n < count; n++) std::memcpy(func + n, ra + n, sizeof(Value));
        top = func + count;
        for (Value *last = func + 1 + p->param_count; top < last; top++) set_nil(top);
        frame_enterscript(frame, c, p, func + 1);
        frame->call_status |= FRAME_TAIL;
        T->top = frame->top;
        if (VM_GC_DUE(T)) {
          gc_step(T);  // finalizers may set or clear hooks
          LOAD_DISPATCH();
        }
        goto newframe;
      }
    } else if (val_is_light_native(ra) || val_is_native_closure(ra)) {
      // A native callee (return setmetatable(o, mt)) runs as from CALL; the
      // following RETURN passes its results on.
      if (kez_unlikely(call_native(T, ra, KEZ_MULTIPLE_RESULTS, native_of(ra)) == CALL_YIELDED)) return;
      RELOAD();
      VM_NEXT();
    }
    if (int called = call_precall(T, ra, KEZ_MULTIPLE_RESULTS)) {
      if (kez_unlikely(called == CALL_YIELDED)) return;
      RELOAD();  // the following RETURN passes the results on
      VM_NEXT();
    }
    // Replace the caller's frame by the callee's.
    KezCallFrame *callee = T->frame;
    KezCallFrame *caller = callee->previous;
    Value *callee_func = callee->function;
    Value *caller_func = caller->function;
    Value *limit = callee->u.script.base + frame_script_closure(callee)->proto->param_count;
    if (CL()->proto->proto_count > 0) func_close_upvals(T, caller->u.script.base);
    for (ptrdiff_t n = 0; callee_func + n < limit; n++) set_value(caller_func + n, callee_func + n);
    // The callee's frame was entered at its first instruction (its call
    // hook has run and restored the pc): the caller's frame enters the
    // same closure at the moved base.
    ScriptClosure *callee_closure = callee->u.script.closure;
    frame_enterscript(caller, callee_closure, callee_closure->proto,
                      caller_func + (callee->u.script.base - callee_func));
    kez_assert(callee->u.script.saved_pc == callee_closure->proto->code);
    kez_assert(caller->top == caller_func + (T->top - callee_func));
    T->top = caller->top;
    caller->call_status |= FRAME_TAIL;
    T->frame = caller;
    frame = caller;
    LOAD_DISPATCH();  // hooks may have run
    goto newframe;
  }
  VM_CASE(RETURN) {
    Value *ra = RA();
    int b = get_B(i);
    // Closing upvalues never moves the stack or the top, so the top is
    // kept in a local.
    Value *top = b != 0 ? ra + b - 1 : T->top;
    T->top = top;
    if (CL()->proto->proto_count > 0) func_close_upvals(T, base);
    SAVEPC();
    bool reentry = (frame->call_status & FRAME_REENTRY) != 0;
    if (kez_likely(reentry && !(T->hook_mask & (KEZ_HOOK_MASK_RETURN | KEZ_HOOK_MASK_LINE)))) {
      // Back to a script caller of this activation: the results move down
      // to the function's slot without the generic post-call.
      Value *result = frame->function;
      int wanted = frame->expected_results;
      frame = frame->previous;
      T->frame = frame;
      if (wanted == 1) {  // the usual single result, without the general loop
        if (ra < top)
          set_value(result, ra);
        else
          set_nil(result);
        T->top = frame->top;
      } else {
        Value *end = call_moveresults(result, ra, top, wanted);
        T->top = wanted == KEZ_MULTIPLE_RESULTS ? end : frame->top;
      }
      goto newframe;
    }
    int wanted = call_postcall(T, ra);
    if (!reentry) return;  // back to whoever started this activation
    frame = T->frame;
    if (wanted != 0) T->top = frame->top;
    LOAD_DISPATCH();  // hooks may have run
    goto newframe;
  }
  VM_CASE(FORLOOP) {
    Value *ra = RA();
    double step = val_number(ra + 2);
    double index = val_number(ra) + step;
    double limit = val_number(ra + 1);
    if (0 < step ? index <= limit : limit <= index) {
      pc += get_sBx(i);
      LOAD_DISPATCH();
      set_number(ra, index);
      set_number(ra + 3, index);
    }
    VM_NEXT();
  }
  VM_CASE(FORPREP) {
    Value *ra = RA();
    Value scratch;
    const Value *v;
    SAVEPC();
    if ((v = vm_to_number(ra, &scratch)) == nullptr)
      error_runtime(T, "'for' initial value must be a number");
    set_number(ra, val_number(v));
    if ((v = vm_to_number(ra + 1, &scratch)) == nullptr)
      error_runtime(T, "'for' limit must be a number");
    set_number(ra + 1, val_number(v));
    if ((v = vm_to_number(ra + 2, &scratch)) == nullptr)
      error_runtime(T, "'for' step must be a number");
    set_number(ra + 2, val_number(v));
    set_number(ra, val_number(ra) - val_number(ra + 2));
    pc += get_sBx(i);
    VM_NEXT();
  }
  VM_CASE(TFORCALL) {
    Value *ra = RA();
    Value *cb = ra + 3;  // the call base
    set_value(cb + 2, ra + 2);
    set_value(cb + 1, ra + 1);
    set_value(cb, ra);
    T->top = cb + 3;
    SAVEPC();
    if (val_is_light_native(cb) || val_is_native_closure(cb)) {
      // A native iterator (next, a gmatch iterator, a wrapped coroutine)
      // runs without a nested call; if it yields, the resume finishes this
      // instruction.
      if (kez_unlikely(call_native(T, cb, get_C(i), native_of(cb)) == CALL_YIELDED)) return;
    } else {
      call_invoke(T, cb, get_C(i), true);
    }
    RELOAD();
    T->top = frame->top;
    // The TFORLOOP that follows runs at once, without a hook check.
    i = *pc++;
    kez_assert(get_opcode(i) == OP_TFORLOOP);
    goto tforloop;
  }
  VM_CASE(TFORLOOP) {
  tforloop:
    Value *ra = RA();
    if (!val_is_nil(ra + 1)) {
      set_value(ra, ra + 1);
      pc += get_sBx(i);
      LOAD_DISPATCH();
    }
    VM_NEXT();
  }
  VM_CASE(SETLIST) {
    Value *ra = RA();
    int n = get_B(i);
    int c = get_C(i);
    if (n == 0) n = static_cast<int>(T->top - ra) - 1;
    if (c == 0) c = get_Ax(*pc++);
    // The register normally holds the table of its NEWTABLE, but the debug
    // library can overwrite it in between.
    if (kez_unlikely(!val_is_table(ra))) PROTECT(error_type(T, ra, "index"));
    Table *h = val_table(ra);
    int64_t last64 = static_cast<int64_t>(c - 1) * FIELDS_PER_FLUSH + n;
    if (last64 > INT32_MAX) PROTECT(error_runtime(T, "table overflow"));
    int last = static_cast<int>(last64);
    if (last > h->array_size) {
      PROTECT(tab_resize_array(T, h, last));
      ra = RA();
    }
    for (; n > 0; n--) {
      Value *v = ra + n;
      set_value(&h->array[last - 1], v);
      last--;
      gc_barrier_table(T, h, v);
    }
    T->top = frame->top;
    VM_NEXT();
  }
  VM_CASE(CLOSURE) {
    Proto *p = CL()->proto->protos[get_Bx(i)];
    PROTECT(func_make_closure(T, p, CL()->upvals, base, RA()));
    GC_CHECK(RA() + 1);
    VM_NEXT();
  }
  VM_CASE(VARARG) {
    int wanted = get_B(i) - 1;
    int n = static_cast<int>(base - frame->function) - CL()->proto->param_count - 1;
    if (n < 0) n = 0;
    Value *ra;
    if (wanted < 0) {
      wanted = n;
      PROTECT(stack_ensure(T, n));
      ra = RA();
      T->top = ra + n;
    } else {
      ra = RA();
    }
    for (int j = 0; j < wanted; j++) {
      if (j < n)
        set_value(ra + j, base + j - n);
      else
        set_nil(ra + j);
    }
    VM_NEXT();
  }
  VM_CASE(EXTRAARG) {
    VM_NEXT();
  }
#if defined(KEZ_USE_COMPUTED_GOTO)
L_HOOKED:
  // The fetched instruction runs after the hook, through the plain table.
  SAVEPC();
  hook_step(T);
  RELOAD();
  goto *DISPATCH_TABLE[i & 0xFF];
// Loaded chunks pass the verifier and compiled ones come from the code
// generator, so no other opcode can reach the loop.
L_INVALID:
  kez_unreachable();
#else
  default:
    kez_unreachable();
  }
#endif
}
