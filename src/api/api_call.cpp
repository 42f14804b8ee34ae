// Host API: calls and protected calls (with continuations), dumping,
// collector control, errors, traversal, concatenation, lengths, userdata,
// upvalue access and the state-wide settings.
#include "api/api_index.h"
#include "chunk/chunk.h"
#include "core/func.h"
#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/call.h"
#include "vm/vm.h"

namespace {

// A KEZ_MULTIPLE_RESULTS call may leave more values than the caller's window
// held; they belong to the caller now.
inline void api_adjust_results(KezThread *T, int nresults) {
  if (nresults == KEZ_MULTIPLE_RESULTS && T->frame->top < T->top) T->frame->top = T->top;
}

struct CallRequest {
  ptrdiff_t function;
  int nresults;
};

void api_protected_call(KezThread *T, void *ud) {
  CallRequest *c = static_cast<CallRequest *>(ud);
  call_invoke(T, stack_restore(T, c->function), c->nresults, false);
}

}  // namespace

void kez_call(KezThread *T, int nargs, int nresults, int context, KezNativeFunction continuation) {
  Value *func = T->top - (nargs + 1);
  if (continuation != nullptr && T->nonyieldable_count == 0) {
    KezCallFrame *f = T->frame;
    f->u.native.continuation = continuation;
    f->u.native.context = context;
    call_invoke(T, func, nresults, true);
  } else {
    call_invoke(T, func, nresults, false);
  }
  api_adjust_results(T, nresults);
}

int kez_pcall(KezThread *T, int nargs, int nresults, int handler, int context,
              KezNativeFunction continuation) {
  ptrdiff_t handler_position = handler == 0 ? 0 : stack_save(T, api_index2value(T, handler));
  ptrdiff_t func = stack_save(T, T->top - (nargs + 1));
  int status;
  if (continuation == nullptr || T->nonyieldable_count > 0) {
    CallRequest c{func, nresults};
    status = call_protectedcall(T, api_protected_call, &c, func, handler_position);
  } else {
    // The coroutine's resume already protects this call; the saved fields
    // let it finish the call as failed when an error comes.
    KezCallFrame *f = T->frame;
    f->u.native.continuation = continuation;
    f->u.native.context = context;
    f->extra = func;
    f->u.native.saved_hooks_allowed = T->hooks_allowed;
    f->u.native.saved_error_handler = T->error_handler;
    T->error_handler = handler_position;
    f->call_status |= FRAME_YIELDABLE_PCALL;
    call_invoke(T, stack_restore(T, func), nresults, true);
    f->call_status &= static_cast<uint8_t>(~FRAME_YIELDABLE_PCALL);
    T->error_handler = f->u.native.saved_error_handler;
    status = KEZ_STATUS_OK;
  }
  api_adjust_results(T, nresults);
  return status;
}

int kez_getcontext(KezThread *T, int *context) {
  KezCallFrame *f = T->frame;
  if (f->call_status & FRAME_YIELDED) {
    if (context != nullptr) *context = f->u.native.context;
    return f->u.native.continuation_status;
  }
  return KEZ_STATUS_OK;
}

int kez_dump(KezThread *T, KezWriter writer, void *data) {
  const Value *o = T->top - 1;
  if (!val_is_script_closure(o)) return 1;
  return dump_function(T, val_script_closure(o)->proto, writer, data, 0);
}

int kez_status(KezThread *T) { return T->status; }

int kez_collectgarbage(KezThread *T, int option, int data) {
  GlobalState *g = G(T);
  int result = 0;
  switch (option) {
    case KEZ_GC_STOP: g->gc_running = 0; break;
    case KEZ_GC_RESTART:
      state_setdebt(g, 0);
      g->gc_running = 1;
      break;
    case KEZ_GC_COLLECT: gc_full(T, false); break;
    case KEZ_GC_COUNT:
      result = static_cast<int>((g->total_bytes + static_cast<size_t>(g->gc_debt)) >> 10);
      break;
    case KEZ_GC_COUNTREMAINDER:
      result = static_cast<int>((g->total_bytes + static_cast<size_t>(g->gc_debt)) & 0x3FF);
      break;
    case KEZ_GC_STEP:
      if (g->gc_kind == GC_KIND_GENERATIONAL) {
        result = g->estimate == 0;  // this step is a major collection
        gc_force_step(T);
      } else {
        ptrdiff_t debt = static_cast<ptrdiff_t>(data) * 1024 - 2400;
        if (g->gc_running) debt += g->gc_debt;
        state_setdebt(g, debt);
        gc_force_step(T);
        if (g->gc_phase == GC_PAUSE) result = 1;  // a cycle finished
      }
      break;
    case KEZ_GC_SETPAUSE:
      result = g->pause;
      g->pause = data;
      break;
    case KEZ_GC_SETSTEPMUL:
      result = g->step_multiplier;
      g->step_multiplier = data;
      break;
    case KEZ_GC_SETMAJORINC:
      result = g->major_increment;
      g->major_increment = data;
      break;
    case KEZ_GC_ISRUNNING: result = g->gc_running; break;
    case KEZ_GC_GENERATIONAL: gc_switch_mode(T, GC_KIND_GENERATIONAL); break;
    case KEZ_GC_INCREMENTAL: gc_switch_mode(T, GC_KIND_NORMAL); break;
    default: result = -1; break;
  }
  return result;
}

int kez_error(KezThread *T) { call_raise(T); }

int kez_next(KezThread *T, int index) {
  Table *t = val_table(api_index2value(T, index));
  if (tab_next(T, t, T->top - 1)) {
    api_incr_top(T);
    return 1;
  }
  T->top--;
  return 0;
}

void kez_concat(KezThread *T, int n) {
  if (n >= 2) {
    gc_check(T);
    vm_concat(T, n);
  } else if (n == 0) {
    set_string(T->top, str_new(T, "", 0));
    api_incr_top(T);
  }
}

void kez_len(KezThread *T, int index) {
  Value v = *api_index2value(T, index);
  vm_length(T, T->top, &v);
  api_incr_top(T);
}

void *kez_makeuserdata(KezThread *T, size_t size) {
  gc_check(T);
  Userdata *u = str_new_userdata(T, size, nullptr);
  set_userdata(T->top, u);
  api_incr_top(T);
  return udata_block(u);
}

namespace {

// Locates upvalue n of the function value: its slot, the object that owns
// the slot (for barriers) and its name; nullptr when there is none.
const char *api_find_upvalue(const Value *fn, int n, Value **slot, GcHeader **owner) {
  switch (val_variant(fn)) {
    case VARIANT_NATIVE_CLOSURE: {
      NativeClosure *c = val_native_closure(fn);
      if (n < 1 || n > c->upvalue_count) return nullptr;
      *slot = &c->upvalues[n - 1];
      *owner = gco(c);
      return "";
    }
    case VARIANT_SCRIPT_CLOSURE: {
      ScriptClosure *c = val_script_closure(fn);
      Proto *p = c->proto;
      if (n < 1 || n > p->upvalue_desc_count) return nullptr;
      *slot = c->upvals[n - 1]->value_ref;
      *owner = gco(c->upvals[n - 1]);
      String *name = p->upvalue_descs[n - 1].name;
      return name == nullptr ? "" : str_bytes(name);
    }
    default: return nullptr;
  }
}

}  // namespace

const char *kez_getupvalue(KezThread *T, int funcindex, int n) {
  Value *slot = nullptr;
  GcHeader *owner = nullptr;
  const char *name = api_find_upvalue(api_index2value(T, funcindex), n, &slot, &owner);
  if (name != nullptr) {
    *T->top = *slot;
    api_incr_top(T);
  }
  return name;
}

const char *kez_setupvalue(KezThread *T, int funcindex, int n) {
  Value *slot = nullptr;
  GcHeader *owner = nullptr;
  const char *name = api_find_upvalue(api_index2value(T, funcindex), n, &slot, &owner);
  if (name != nullptr) {
    T->top--;
    *slot = *T->top;
    gc_barrier(T, owner, slot);
  }
  return name;
}

void *kez_upvalueid(KezThread *T, int funcindex, int n) {
  const Value *fn = api_index2value(T, funcindex);
  switch (val_variant(fn)) {
    case VARIANT_SCRIPT_CLOSURE: return val_script_closure(fn)->upvals[n - 1];
    case VARIANT_NATIVE_CLOSURE: return &val_native_closure(fn)->upvalues[n - 1];
    default: return nullptr;
  }
}

void kez_upvaluejoin(KezThread *T, int f1, int n1, int f2, int n2) {
  ScriptClosure *c1 = val_script_closure(api_index2value(T, f1));
  ScriptClosure *c2 = val_script_closure(api_index2value(T, f2));
  Upval *uv = c2->upvals[n2 - 1];
  c1->upvals[n1 - 1] = uv;
  gc_barrier_object(T, gco(c1), gco(uv));
}

KezNativeFunction kez_setpanic(KezThread *T, KezNativeFunction panic) {
  GlobalState *g = G(T);
  KezNativeFunction old = g->panic;
  g->panic = panic;
  return old;
}

const double *kez_versionnumber(KezThread *T) {
  return T == nullptr ? &STATE_VERSION_NUMBER : G(T)->version;
}
