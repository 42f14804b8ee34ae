// Host API: the stack window, type queries, conversions and pushes.
#include <cmath>
#include <cstring>

#include "api/api_index.h"
#include "core/func.h"
#include "core/number.h"
#include "core/text.h"
#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/call.h"
#include "vm/vm.h"

// ---- stack ----

int kez_absoluteindex(KezThread *T, int index) {
  if (index > 0 || index <= KEZ_REGISTRY_INDEX) return index;
  return static_cast<int>(T->top - T->frame->function) + index;
}

int kez_topindex(KezThread *T) { return static_cast<int>(T->top - (T->frame->function + 1)); }

void kez_settopindex(KezThread *T, int index) {
  if (index >= 0) {
    Value *target = T->frame->function + 1 + index;
    while (T->top < target) set_nil(T->top++);
    T->top = target;
  } else {
    T->top += index + 1;
  }
}

void kez_pushcopy(KezThread *T, int index) {
  *T->top = *api_index2value(T, index);
  api_incr_top(T);
}

void kez_remove(KezThread *T, int index) {
  Value *p = api_index2value(T, index);
  for (Value *q = p + 1; q < T->top; q++) q[-1] = *q;
  T->top--;
}

void kez_insert(KezThread *T, int index) {
  Value *p = api_index2value(T, index);
  Value moved = T->top[-1];
  for (Value *q = T->top - 1; q > p; q--) *q = q[-1];
  *p = moved;
}

// Stores into a valid index; an upvalue of the running closure needs the
// forward barrier because the closure may already be black.
static void api_store(KezThread *T, const Value *from, int to) {
  Value *dst = api_index2value(T, to);
  *dst = *from;
  if (to < KEZ_REGISTRY_INDEX) gc_barrier(T, val_gc(T->frame->function), from);
}

void kez_replace(KezThread *T, int index) {
  api_store(T, T->top - 1, index);
  T->top--;
}

void kez_copyslot(KezThread *T, int from, int to) {
  Value v = *api_index2value(T, from);
  api_store(T, &v, to);
}

namespace {
struct GrowRequest {
  int n;
};
void api_grow(KezThread *T, void *ud) { stack_grow(T, static_cast<GrowRequest *>(ud)->n); }
}  // namespace

int kez_ensurestack(KezThread *T, int n) {
  KezCallFrame *f = T->frame;
  int ok;
  if (T->stack_last - T->top > n) {
    ok = 1;
  } else {
    int in_use = static_cast<int>(T->top - T->stack) + EXTRA_STACK;
    if (in_use > MAX_STACK - n) {
      ok = 0;
    } else {
      GrowRequest r{n};
      ok = call_runprotected(T, api_grow, &r) == KEZ_STATUS_OK;
    }
  }
  if (ok && f->top < T->top + n) f->top = T->top + n;
  return ok;
}

void kez_movevalues(KezThread *from, KezThread *to, int n) {
  if (from == to) return;
  // Local pointers: a Value store could otherwise alias the top fields,
  // forcing a reload of to->top for every value (this moves every resume's
  // arguments and results).
  Value *src = from->top - n;
  Value *dst = to->top;
  for (int i = 0; i < n; i++) set_value(dst + i, src + i);
  from->top = src;
  to->top = dst + n;
}

// ---- type queries ----

int kez_type(KezThread *T, int index) {
  const Value *v = api_index2value(T, index);
  return api_is_sentinel(v) ? KEZ_TYPE_NONE : val_type(v);
}

const char *kez_nameoftype(KezThread *T, int type) {
  (void)T;
  return obj_type_name(type);
}

int kez_isnativefunction(KezThread *T, int index) { return val_is_native(api_index2value(T, index)); }

int kez_isnumeric(KezThread *T, int index) {
  Value scratch;
  return vm_to_number(api_index2value(T, index), &scratch) != nullptr;
}

int kez_isstringlike(KezThread *T, int index) {
  int t = kez_type(T, index);
  return t == KEZ_TYPE_STRING || t == KEZ_TYPE_NUMBER;
}

int kez_rawequal(KezThread *T, int index1, int index2) {
  const Value *a = api_index2value(T, index1);
  const Value *b = api_index2value(T, index2);
  return !api_is_sentinel(a) && !api_is_sentinel(b) && obj_raw_equal(a, b);
}

int kez_comparevalues(KezThread *T, int index1, int index2, int op) {
  const Value *a = api_index2value(T, index1);
  const Value *b = api_index2value(T, index2);
  if (api_is_sentinel(a) || api_is_sentinel(b)) return 0;
  switch (op) {
    case KEZ_COMPARE_EQ: return vm_equal(T, a, b);
    case KEZ_COMPARE_LT: return vm_less_than(T, a, b);
    case KEZ_COMPARE_LE: return vm_less_equal(T, a, b);
    default: return 0;
  }
}

// ---- conversions ----

double kez_tonumber(KezThread *T, int index, int *ok) {
  Value scratch;
  const Value *n = vm_to_number(api_index2value(T, index), &scratch);
  if (ok != nullptr) *ok = n != nullptr;
  return n != nullptr ? val_number(n) : 0;
}

int64_t kez_tointeger(KezThread *T, int index, int *ok) {
  Value scratch;
  const Value *n = vm_to_number(api_index2value(T, index), &scratch);
  if (ok != nullptr) *ok = n != nullptr;
  if (n == nullptr) return 0;
  double d = val_number(n);
  // Out of range (and NaN) is unspecified; keep it defined for the host.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(d);
}

uint32_t kez_touint32(KezThread *T, int index, int *ok) {
  Value scratch;
  const Value *n = vm_to_number(api_index2value(T, index), &scratch);
  if (ok != nullptr) *ok = n != nullptr;
  return n != nullptr ? num_to_uint32(val_number(n)) : 0;
}

int kez_toboolean(KezThread *T, int index) { return !obj_is_false(api_index2value(T, index)); }

const char *kez_tostring(KezThread *T, int index, size_t *length) {
  Value *v = api_index2value(T, index);
  if (!val_is_string(v)) {
    if (!val_is_number(v)) {
      if (length != nullptr) *length = 0;
      return nullptr;
    }
    vm_to_string(T, v);
    if (index < KEZ_REGISTRY_INDEX) gc_barrier(T, val_gc(T->frame->function), v);
    gc_check(T);
    v = api_index2value(T, index);  // a finalizer may have moved the stack
  }
  String *s = val_string(v);
  if (length != nullptr) *length = s->length;
  return str_bytes(s);
}

size_t kez_rawlen(KezThread *T, int index) {
  const Value *v = api_index2value(T, index);
  switch (val_type(v)) {
    case KEZ_TYPE_STRING: return val_string(v)->length;
    case KEZ_TYPE_USERDATA: return val_userdata(v)->length;
    case KEZ_TYPE_TABLE: return static_cast<size_t>(tab_length(val_table(v)));
    default: return 0;
  }
}

void *kez_touserdata(KezThread *T, int index) {
  const Value *v = api_index2value(T, index);
  if (val_is_userdata(v)) return udata_block(val_userdata(v));
  if (val_is_lightuserdata(v)) return val_pointer(v);
  return nullptr;
}

KezThread *kez_tothread(KezThread *T, int index) {
  const Value *v = api_index2value(T, index);
  return val_is_thread(v) ? val_thread(v) : nullptr;
}

const void *kez_toaddress(KezThread *T, int index) {
  const Value *v = api_index2value(T, index);
  switch (v->tag) {
    case TAG_TABLE:
    case TAG_SCRIPT_CLOSURE:
    case TAG_NATIVE_CLOSURE:
    case TAG_THREAD: return val_gc(v);
    case TAG_LIGHT_NATIVE: return reinterpret_cast<const void *>(val_native(v));
    case TAG_USERDATA:
    case TAG_LIGHTUSERDATA: return kez_touserdata(T, index);
    default: return nullptr;
  }
}

// ---- pushing ----

void kez_pushnil(KezThread *T) {
  set_nil(T->top);
  api_incr_top(T);
}

void kez_pushnumber(KezThread *T, double n) {
  set_number(T->top, n);
  api_incr_top(T);
}

void kez_pushinteger(KezThread *T, int64_t n) {
  set_number(T->top, static_cast<double>(n));
  api_incr_top(T);
}

void kez_pushuint32(KezThread *T, uint32_t n) {
  set_number(T->top, static_cast<double>(n));
  api_incr_top(T);
}

const char *kez_pushbytes(KezThread *T, const char *bytes, size_t length) {
  gc_check(T);
  String *s = str_new(T, bytes, length);
  set_string(T->top, s);
  api_incr_top(T);
  return str_bytes(s);
}

const char *kez_pushstring(KezThread *T, const char *text) {
  if (text == nullptr) {
    kez_pushnil(T);
    return nullptr;
  }
  return kez_pushbytes(T, text, std::strlen(text));
}

const char *kez_pushfstringv(KezThread *T, const char *format, va_list args) {
  gc_check(T);
  return text_pushvformat(T, format, args);
}

const char *kez_pushfstring(KezThread *T, const char *format, ...) {
  va_list args;
  va_start(args, format);
  gc_check(T);
  const char *r = text_pushvformat(T, format, args);
  va_end(args);
  return r;
}

void kez_pushnativeclosure(KezThread *T, KezNativeFunction f, int n) {
  if (n == 0) {
    set_light_native(T->top, f);
  } else {
    gc_check(T);
    NativeClosure *c = func_new_native_closure(T, n);
    c->function = f;
    T->top -= n;
    for (int i = 0; i < n; i++) c->upvalues[i] = T->top[i];
    set_native_closure(T->top, c);
  }
  api_incr_top(T);
}

void kez_pushboolean(KezThread *T, int b) {
  set_boolean(T->top, b);
  api_incr_top(T);
}

void kez_pushlightuserdata(KezThread *T, void *p) {
  set_lightuserdata(T->top, p);
  api_incr_top(T);
}

int kez_pushthread(KezThread *T) {
  set_thread(T->top, T);
  api_incr_top(T);
  return G(T)->main_thread == T;
}
