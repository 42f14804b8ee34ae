// Generic arithmetic, comparison, equality, concatenation and the number
// and string coercions, for the cases the interpreter's fast paths leave.
#include <cstring>

#include "compiler/stream.h"
#include "core/mem.h"
#include "core/number.h"
#include "core/str.h"
#include "runtime/error.h"
#include "vm/metamethod.h"
#include "vm/vm.h"

const Value *vm_to_number(const Value *v, Value *scratch) {
  if (val_is_number(v)) return v;
  double n;
  if (val_is_string(v) && num_string_to_number(val_text(v), val_string(v)->length, &n)) {
    set_number(scratch, n);
    return scratch;
  }
  return nullptr;
}

bool vm_to_string(KezThread *T, Value *slot) {
  if (val_is_string(slot)) return true;
  if (!val_is_number(slot)) return false;
  char buffer[NUMBER_BUFFER_SIZE];
  int length = num_to_text(val_number(slot), buffer);
  set_string(slot, str_new(T, buffer, static_cast<size_t>(length)));
  return true;
}

void vm_arith(KezThread *T, Value *result, const Value *b, const Value *c, int event) {
  Value nb_storage, nc_storage;
  const Value *nb = vm_to_number(b, &nb_storage);
  const Value *nc = nb ? vm_to_number(c, &nc_storage) : nullptr;
  if (nc != nullptr) {
    set_number(result, num_arith(event - EVENT_ADD, val_number(nb), val_number(nc)));
  } else if (!vm_call_binary_metamethod(T, b, c, result, event)) {
    error_arith(T, b, c);
  }
}

int vm_string_compare(const String *ls, const String *rs) {
  const char *l = str_bytes(ls);
  size_t ll = ls->length;
  const char *r = str_bytes(rs);
  size_t lr = rs->length;
  // strcoll stops at the first zero byte, so compare piece by piece.
  for (;;) {
    int t = strcoll(l, r);
    if (t != 0) return t;
    size_t len = strlen(l);  // equal so far: both pieces have this length
    if (len == lr) return len == ll ? 0 : 1;
    if (len == ll) return -1;
    len++;  // skip the zero byte as well
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

bool vm_less_than(KezThread *T, const Value *l, const Value *r) {
  if (val_is_number(l) && val_is_number(r)) return val_number(l) < val_number(r);
  if (val_is_string(l) && val_is_string(r))
    return vm_string_compare(val_string(l), val_string(r)) < 0;
  if (!vm_call_binary_metamethod(T, l, r, T->top, EVENT_LT)) error_order(T, l, r);
  return !obj_is_false(T->top);
}

bool vm_less_equal(KezThread *T, const Value *l, const Value *r) {
  if (val_is_number(l) && val_is_number(r)) return val_number(l) <= val_number(r);
  if (val_is_string(l) && val_is_string(r))
    return vm_string_compare(val_string(l), val_string(r)) <= 0;
  if (vm_call_binary_metamethod(T, l, r, T->top, EVENT_LE)) return !obj_is_false(T->top);
  // Without "__le", a <= b is taken as not (b < a).
  if (vm_call_binary_metamethod(T, r, l, T->top, EVENT_LT)) return obj_is_false(T->top);
  error_order(T, l, r);
}

namespace {

// The "__eq" metamethod shared by two metatables, or nullptr.
const Value *equal_metamethod(GlobalState *g, Table *mt1, Table *mt2) {
  const Value *tm1 = tm_lookup(g, mt1, EVENT_EQ);
  if (tm1 == nullptr) return nullptr;
  if (mt1 == mt2) return tm1;
  const Value *tm2 = tm_lookup(g, mt2, EVENT_EQ);
  if (tm2 == nullptr) return nullptr;
  return obj_raw_equal(tm1, tm2) ? tm1 : nullptr;
}

}  // namespace

bool vm_equal_object(KezThread *T, const Value *a, const Value *b) {
  kez_assert(a->tag == b->tag);
  Table *mt1, *mt2;
  switch (a->tag) {
    case TAG_NIL:
      return true;
    case TAG_NUMBER:
      return val_number(a) == val_number(b);
    case TAG_BOOLEAN:
      return val_boolean(a) == val_boolean(b);
    case TAG_LIGHTUSERDATA:
      return val_pointer(a) == val_pointer(b);
    case TAG_LIGHT_NATIVE:
      return val_native(a) == val_native(b);
    case TAG_LONG_STRING:
      return str_equal_long(val_string(a), val_string(b));
    case TAG_USERDATA:
      if (val_gc(a) == val_gc(b)) return true;
      if (T == nullptr) return false;
      mt1 = val_userdata(a)->metatable;
      mt2 = val_userdata(b)->metatable;
      break;
    case TAG_TABLE:
      if (val_gc(a) == val_gc(b)) return true;
      if (T == nullptr) return false;
      mt1 = val_table(a)->metatable;
      mt2 = val_table(b)->metatable;
      break;
    default:  // short strings, closures, threads: identity
      return val_gc(a) == val_gc(b);
  }
  const Value *tm = equal_metamethod(G(T), mt1, mt2);
  if (tm == nullptr) return false;
  vm_call_metamethod(T, tm, a, b, T->top, true);
  return !obj_is_false(T->top);
}

static inline bool is_string_like(const Value *v) { return val_is_string(v) || val_is_number(v); }

// num_to_text with the common case inline: positive whole numbers
// below 2^32 (counters, indices) are most of what is joined.
static inline size_t number_text(double n, char *out) {
  if (n >= 1 && n < 4294967296.0) {
    uint32_t u = static_cast<uint32_t>(n);
    if (static_cast<double>(u) == n) {
      int length = num_decimal_length(u);
      num_write_decimal(u, out + length);
      return static_cast<size_t>(length);
    }
  }
  return static_cast<size_t>(num_to_text(n, out));
}

// Joins of at most this many bytes are written on the C stack.
constexpr size_t CONCAT_LOCAL_SIZE = 128;

void vm_concat(KezThread *T, int total) {
  kez_assert(total >= 2);
  do {
    Value *top = T->top;
    int n = 2;  // values joined in this round
    if (!is_string_like(top - 2) || !is_string_like(top - 1)) {
      if (!vm_call_binary_metamethod(T, top - 2, top - 1, top - 2, EVENT_CONCAT))
        error_concat(T, top - 2, top - 1);
    } else if (val_is_string(top - 1) && val_string(top - 1)->length == 0) {
      vm_to_string(T, top - 2);  // the result is the first operand as a string
    } else if (val_is_string(top - 2) && val_string(top - 2)->length == 0) {
      vm_to_string(T, top - 1);
      top[-2] = top[-1];
    } else {
      // Join as many string-like values as there are in one go. Numbers are
      // written straight into the buffer rather than made strings first, so
      // each one is reserved its longest text.
      size_t room = 0;
      for (n = 0; n < total && is_string_like(top - n - 1); n++) {
        size_t l = val_is_string(top - n - 1) ? val_string(top - n - 1)->length
                                              : static_cast<size_t>(NUMBER_BUFFER_SIZE);
        if (l >= MAX_BLOCK_SIZE - room) error_runtime(T, "string length overflow");
        room += l;
      }
      char local[CONCAT_LOCAL_SIZE];
      char *buffer = room <= sizeof local ? local : buffer_reserve(T, &G(T)->concat_buffer, room);
      size_t at = 0;
      for (int i = n; i > 0; i--) {
        const Value *v = top - i;
        if (val_is_string(v)) {
          size_t l = val_string(v)->length;
          str_copy_bytes(buffer + at, val_text(v), l);
          at += l;
        } else {
          at += number_text(val_number(v), buffer + at);
        }
      }
      set_string(top - n, str_new(T, buffer, at));
    }
    total -= n - 1;
    T->top -= n - 1;
  } while (total > 1);
}
