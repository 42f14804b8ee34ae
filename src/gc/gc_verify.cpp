// Debug builds: at the end of the atomic phase every object that is still
// white is garbage, so a black object that refers to one shows a missing
// barrier or root. Weak references (weak tables stay gray, the prototype's
// closure cache) and fixed objects, which are never marked, are exempt.
#if defined(KEZ_ASSERTS)

#include <cstdio>
#include <cstdlib>

#include "gc/gc_internal.h"
#include "gc/gc_visit.h"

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

// The verifying visitor (gc/gc_visit.h): no child of a black object may
// be white.
struct Checker {
  const GcHeader *owner;
  void object(const GcHeader *o, const char *what) { check_object(owner, o, what); }
  void value(const Value *v, const char *what) { check_value(owner, v, what); }
  void values(const Value *first, int n, const char *what) {
    for (int i = 0; i < n; i++) check_value(owner, &first[i], what);
  }
  void dead_entry(TableNode *) {}
};

void check_black(const GcHeader *o) {
  if (!gc_is_black(o)) return;
  if (o->tag == KEZ_TYPE_THREAD) {
    // Threads are kept gray; a black one would miss its atomic revisit.
    std::fprintf(stderr, "collector invariant broken: black thread %p\n", static_cast<const void *>(o));
    std::abort();
  }
  Checker checker{o};
  gc_visit(const_cast<GcHeader *>(o), checker);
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
