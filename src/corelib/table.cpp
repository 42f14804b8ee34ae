/*
 * table.cpp - the table library: list operations on the array-like part of
 * tables. Element accesses are raw; lengths honour "__len".
 */
#include <limits.h>
#include <string.h>

#include "kez.h"
#include "kezaux.h"
#include "core/number.h"
#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/state.h"

static int tablib_insert(KezThread *T) {
  kezaux_checktype(T, 1, KEZ_TYPE_TABLE);
  /* the first empty slot; 64 bits so that a huge "__len" cannot overflow */
  int64_t e = (int64_t)kezaux_lengthof(T, 1) + 1;
  int64_t pos;
  switch (kez_topindex(T)) {
    case 2:
      pos = e;
      break;
    case 3: {
      pos = kezaux_checkint(T, 2);
      kezaux_argcheck(T, 1 <= pos && pos <= e, 2, "position out of bounds");
      for (int64_t i = e; i > pos; i--) {
        kez_rawgetindex(T, 1, (int)(i - 1));
        kez_rawsetindex(T, 1, (int)i);
      }
      break;
    }
    default:
      return kezaux_error(T, "wrong number of arguments to 'insert'");
  }
  kez_rawsetindex(T, 1, (int)pos);
  return 0;
}

static int tablib_remove(KezThread *T) {
  kezaux_checktype(T, 1, KEZ_TYPE_TABLE);
  int size = kezaux_lengthof(T, 1);
  int pos = kezaux_optint(T, 2, size);
  if (pos != size)
    kezaux_argcheck(T, 1 <= pos && (int64_t)pos <= (int64_t)size + 1, 2,
                    "position out of bounds");
  kez_rawgetindex(T, 1, pos);
  for (; pos < size; pos++) {
    kez_rawgetindex(T, 1, pos + 1);
    kez_rawsetindex(T, 1, pos);
  }
  kez_pushnil(T);
  kez_rawsetindex(T, 1, pos);
  return 1;
}

/* Longest text of a number, reserved for one before it is converted. */
#define NUMBER_TEXT_ROOM 32

/* The bytes that elements i..last and the separators between them will
   take, counting each number at its longest text; stops at the first
   element that is neither string nor number (the copy reports it). */
static size_t remaining_room(KezThread *T, int i, int last, size_t seplength) {
  size_t room = 0;
  for (;; i++) {
    kez_rawgetindex(T, 1, i);
    int type = kez_type(T, -1);
    size_t l = type == KEZ_TYPE_STRING ? kez_rawlen(T, -1) : NUMBER_TEXT_ROOM;
    kez_pop(T, 1);
    if (type != KEZ_TYPE_STRING && type != KEZ_TYPE_NUMBER) break;
    if (i < last) l += seplength;
    if (l > ~(size_t)0 - room) return ~(size_t)0; /* the reservation reports it */
    room += l;
    if (i >= last) break;
  }
  return room;
}

/* Copies element i. The value stays on top of the stack while it is
   copied, so the buffer may only grow while it is off the stack: when the
   element does not fit, the buffer is sized once for all that is left. */
static void add_element(KezThread *T, KezAuxBuffer *b, int i, int last, size_t seplength) {
  for (int tries = 0;; tries++) {
    kez_rawgetindex(T, 1, i);
    if (!kez_isstringlike(T, -1))
      kezaux_error(T, "invalid value (%s) at index %d in table for 'concat'",
                   kezaux_typename(T, -1), i);
    size_t l;
    const char *s = kez_tostring(T, -1, &l);
    if (b->capacity - b->length >= l) {
      memcpy(b->data + b->length, s, l);
      kezaux_commit(b, l);
      kez_pop(T, 1);
      return;
    }
    if (tries > 0) { /* the table changed meanwhile */
      kezaux_addstackvalue(b);
      return;
    }
    kez_pop(T, 1);
    kezaux_reservebuffer(b, remaining_room(T, i, last, seplength));
  }
}

/* The direct path of concat: reads the elements straight from the table's
   storage. The sizing pass counts each string exactly and each number at
   its longest text; *exact tells whether no number was met. Returns false
   at the first element that is neither (the general path reports it) or
   when the sum overflows (the general path's reservation reports it). */
static bool direct_room(Table *t, int i, int last, size_t seplength, size_t *room,
                        bool *exact) {
  size_t total = 0;
  bool all_strings = true;
  for (int k = i;; k++) {
    const Value *v = tab_get_int(t, k);
    size_t l;
    if (val_is_string(v)) {
      l = val_string(v)->length;
    } else if (val_is_number(v)) {
      l = NUMBER_BUFFER_SIZE;
      all_strings = false;
    } else {
      return false;
    }
    if (k != last) l += seplength;
    if (l > ~(size_t)0 / 2 - total) return false;
    total += l;
    if (k == last) break;
  }
  *room = total;
  *exact = all_strings;
  return true;
}

/* The copy pass over the table's storage into out, which has room bytes.
   Allocates nothing, so the table cannot change under it. Returns the
   bytes written, or ~0 when an element no longer fits or is no longer a
   string or number (a finalizer changed the table after sizing). */
static size_t direct_copy(Table *t, int i, int last, const char *sep, size_t seplength,
                          char *out, size_t room) {
  size_t n = 0;
  for (int k = i;; k++) {
    const Value *v = tab_get_int(t, k);
    if (val_is_string(v)) {
      const String *s = val_string(v);
      if (s->length > room - n) return ~(size_t)0;
      str_copy_bytes(out + n, str_bytes(s), s->length);
      n += s->length;
    } else if (val_is_number(v)) {
      size_t l;
      if (room - n >= (size_t)NUMBER_BUFFER_SIZE) {
        l = (size_t)num_to_text(val_number(v), out + n);
      } else {
        char text[NUMBER_BUFFER_SIZE];
        l = (size_t)num_to_text(val_number(v), text);
        if (l > room - n) return ~(size_t)0;
        memcpy(out + n, text, l);
      }
      n += l;
    } else {
      return ~(size_t)0;
    }
    if (k == last) return n;
    if (seplength != 0) {
      if (seplength > room - n) return ~(size_t)0;
      str_copy_bytes(out + n, sep, seplength);
      n += seplength;
    }
  }
}

/* Joins elements i..last (i <= last) without the stack API when all are
   strings or numbers; pushes the result and returns true, or leaves the
   stack as it was and returns false for the general path. */
static bool concat_direct(KezThread *T, int i, int last, const char *sep, size_t seplength) {
  Table *t = val_table(T->frame->function + 1);
  {
    /* Most joins are short: copied straight into a block on the C stack,
       sized only when they do not fit it. */
    char local[KEZ_AUX_BUFFER_SIZE];
    size_t n = direct_copy(t, i, last, sep, seplength, local, sizeof local);
    if (n != ~(size_t)0) {
      kez_pushbytes(T, local, n);
      return true;
    }
  }
  size_t room;
  bool exact;
  if (!direct_room(t, i, last, seplength, &room, &exact)) return false;
  if (room <= KEZ_AUX_BUFFER_SIZE) return false; /* the copy above failed: not a plain join */
  if (exact && room > MAX_SHORT_STRING_LENGTH) {
    /* The size is known: the result is made at it and filled in place,
       sparing the buffer's block and a second copy. The step may run
       finalizers that change the table, so the copy checks as it goes. */
    gc_check(T);
    if (room + 1 > ~(size_t)0 - 2 - sizeof(String)) return false;
    String *s = str_new_long_unfilled(T, room);
    char *out = str_bytes(s);
    set_string(T->top, s);
    T->top++;
    if (direct_copy(t, i, last, sep, seplength, out, room) == room) return true;
    T->top--; /* left to the collector */
    return false;
  }
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  char *out = kezaux_reservebuffer(&b, room); /* may allocate: copy after */
  size_t n = direct_copy(t, i, last, sep, seplength, out, room);
  if (n == ~(size_t)0) {
    if (b.data != b.inline_area) kez_pop(T, 1); /* the buffer's block */
    return false;
  }
  kezaux_finishbuffersized(&b, n);
  return true;
}

static int tablib_concat(KezThread *T) {
  size_t seplength;
  const char *sep;
  int i = 1;
  int last;
  const Value *args = T->frame->function + 1;
  int top = (int)(T->top - args);
  if (top >= 1 && top <= 2 && val_is_table(args) && val_table(args)->metatable == nullptr &&
      (top == 1 || val_is_nil(args + 1) || val_is_string(args + 1))) {
    /* concat(t) or concat(t, sep) of a plain table: the arguments read in
       place, and with no metatable there is no "__len" to honour */
    if (top == 2 && val_is_string(args + 1)) {
      sep = val_text(args + 1);
      seplength = val_string(args + 1)->length;
    } else {
      sep = "";
      seplength = 0;
    }
    last = tab_length(val_table(args));
  } else {
    sep = kezaux_optstring(T, 2, "", &seplength);
    kezaux_checktype(T, 1, KEZ_TYPE_TABLE);
    i = kezaux_optint(T, 3, 1);
    if (!kez_isnoneornil(T, 4)) {
      last = kezaux_checkint(T, 4);
    } else {
      Table *t = val_table(T->frame->function + 1);
      last = t->metatable == nullptr ? tab_length(t) : kezaux_lengthof(T, 1);
    }
  }
  if (i <= last && concat_direct(T, i, last, sep, seplength)) return 1;
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  for (; i < last; i++) {
    add_element(T, &b, i, last, seplength);
    kezaux_addbytes(&b, sep, seplength);
  }
  if (i == last) add_element(T, &b, i, last, seplength);
  kezaux_finishbuffer(&b);
  return 1;
}

static int tablib_pack(KezThread *T) {
  int n = kez_topindex(T);
  kez_maketable(T, n, 1);
  kez_insert(T, 1);
  for (int i = n; i >= 1; i--) kez_rawsetindex(T, 1, i);
  kez_pushinteger(T, n);
  kez_setnamedfield(T, 1, "n");
  return 1;
}

static int tablib_unpack(KezThread *T) {
  kezaux_checktype(T, 1, KEZ_TYPE_TABLE);
  int i = kezaux_optint(T, 2, 1);
  int e = kez_isnoneornil(T, 3) ? kezaux_lengthof(T, 1)
                                : kezaux_checkint(T, 3);
  if (i > e) return 0;
  unsigned int n = (unsigned int)e - (unsigned int)i; /* count - 1 */
  if (n >= (unsigned int)INT_MAX || !kez_ensurestack(T, (int)++n))
    return kezaux_error(T, "too many results to unpack");
  for (unsigned int k = 0; k < n; k++) kez_rawgetindex(T, 1, (int)(i + k));
  return (int)n;
}

/* ---- sort ---- */

/* Pops two values into t[i] (the top one) and t[j]. */
static void store_pair(KezThread *T, int i, int j) {
  kez_rawsetindex(T, 1, i);
  kez_rawsetindex(T, 1, j);
}

/* less(a, b) for two stack indices given relative to the top. */
static int sort_less(KezThread *T, int a, int b) {
  if (kez_isnil(T, 2)) return kez_comparevalues(T, a, b, KEZ_COMPARE_LT);
  kez_pushcopy(T, 2);
  kez_pushcopy(T, a - 1);
  kez_pushcopy(T, b - 2);
  kez_call(T, 2, 1, 0, NULL);
  int result = kez_toboolean(T, -1);
  kez_pop(T, 1);
  return result;
}

static void sort_range(KezThread *T, int lo, int up) {
  while (lo < up) {
    kez_rawgetindex(T, 1, lo);
    kez_rawgetindex(T, 1, up);
    if (sort_less(T, -1, -2))
      store_pair(T, lo, up);
    else
      kez_pop(T, 2);
    if (up - lo == 1) break;
    int i = lo + (up - lo) / 2;
    kez_rawgetindex(T, 1, i);
    kez_rawgetindex(T, 1, lo);
    if (sort_less(T, -2, -1)) {
      store_pair(T, i, lo);
    } else {
      kez_pop(T, 1);
      kez_rawgetindex(T, 1, up);
      if (sort_less(T, -1, -2))
        store_pair(T, i, up);
      else
        kez_pop(T, 2);
    }
    if (up - lo == 2) break;
    kez_rawgetindex(T, 1, i); /* the pivot P stays on the stack */
    kez_pushcopy(T, -1);
    kez_rawgetindex(T, 1, up - 1);
    store_pair(T, i, up - 1);
    i = lo;
    int j = up - 1;
    for (;;) {
      while (kez_rawgetindex(T, 1, ++i), sort_less(T, -1, -2)) {
        if (i >= up) kezaux_error(T, "invalid order function for sorting");
        kez_pop(T, 1);
      }
      while (kez_rawgetindex(T, 1, --j), sort_less(T, -3, -1)) {
        if (j <= lo) kezaux_error(T, "invalid order function for sorting");
        kez_pop(T, 1);
      }
      if (j < i) {
        kez_pop(T, 3);
        break;
      }
      store_pair(T, i, j);
    }
    kez_rawgetindex(T, 1, up - 1);
    kez_rawgetindex(T, 1, i);
    store_pair(T, up - 1, i);
    /* Recurse into the smaller part, loop on the larger one. */
    if (i - lo < up - i) {
      sort_range(T, lo, i - 1);
      lo = i + 1;
    } else {
      sort_range(T, i + 1, up);
      up = i - 1;
    }
  }
}

static int tablib_sort(KezThread *T) {
  kezaux_checktype(T, 1, KEZ_TYPE_TABLE);
  int n = kezaux_lengthof(T, 1);
  kezaux_ensurestack(T, 40, "");
  if (!kez_isnoneornil(T, 2)) kezaux_checktype(T, 2, KEZ_TYPE_FUNCTION);
  kez_settopindex(T, 2);
  sort_range(T, 1, n);
  return 0;
}

static const KezLibEntry table_functions[] = {
    {"concat", tablib_concat}, {"insert", tablib_insert}, {"pack", tablib_pack},
    {"unpack", tablib_unpack}, {"remove", tablib_remove}, {"sort", tablib_sort},
    {NULL, NULL}};

int kezopen_table(KezThread *T) {
  kezaux_newlib(T, table_functions);
  return 1;
}
