// Auxiliary layer: the standard state (the core's pool and a panic function), the
// core check, registration of function lists and module opening.
#include <cstdio>
#include <cstdlib>

#include "kezaux.h"

static int aux_panic(KezThread *T) {
  // An error value that is neither a string nor a number has no text, hence the fixed message.
  const char *msg = kez_tostring(T, -1, nullptr);
  if (msg == nullptr) msg = "error object is not a string";
  std::fprintf(stderr, "PANIC: unprotected error in call to Kez API (%s)\n", msg);
  std::fflush(stderr);
  return 0;
}

KezThread *kezaux_makestate(void) {
  // A null allocator: the core's own pool.
  KezThread *T = kez_makestate(NULL, NULL);
  if (T == nullptr) return nullptr;
  kez_setpanic(T, aux_panic);
  return T;
}

void kezaux_checkcore(KezThread *T, double version) {
  const double *v = kez_versionnumber(T);
  // Addresses are compared, not values: a second copy of the core in the process keeps its version
  // number elsewhere, even if the versions are equal.
  if (v != kez_versionnumber(nullptr))
    kezaux_error(T, "multiple Kez VMs detected");
  else if (*v != version)
    kezaux_error(T, "version mismatch: app. needs %f, Kez core provides %f", version, *v);
  // The integer conversions must wrap as the core expects.
  kez_pushnumber(T, -4660);
  // -4660 modulo 2^32 is 4294967296 - 4660 = 4294962636, so both the signed and the wrapping
  // conversion are tested.
  if (kez_tointeger(T, -1, nullptr) != -4660 || kez_touint32(T, -1, nullptr) != 4294962636u)
    kezaux_error(T, "bad conversion number->int; must recompile Kez with proper settings");
  kez_pop(T, 1);
}

void kezaux_registerfunctions(KezThread *T, const KezLibEntry *list, int nup) {
  kezaux_checkcore(T, KEZ_VERSION_NUM);
  kezaux_ensurestack(T, nup, "too many upvalues");
  for (; list->name != nullptr; list++) {
    // Each push shifts the stack by one, so the same index -nup reaches the next value: with A, B
    // it copies A, then B.
    for (int i = 0; i < nup; i++) kez_pushcopy(T, -nup);
    kez_pushnativeclosure(T, list->function, nup);
    // The closure now lies above the nup values, so the table is at -(nup + 2); with no upvalues
    // that is -2.
    kez_setnamedfield(T, -(nup + 2), list->name);
  }
  kez_pop(T, nup);
}

int kezaux_ensuresubtable(KezThread *T, int index, const char *name) {
  // The pushes below would shift a relative index, so it is made absolute first.
  index = kez_absoluteindex(T, index);
  kez_getnamedfield(T, index, name);
  if (kez_istable(T, -1)) return 1;
  // Any value that is not a table is dropped here and its field overwritten.
  kez_pop(T, 1);
  kez_maketable(T, 0, 0);
  // Storing the field consumes one reference; the copy leaves the new table on top for the caller.
  kez_pushcopy(T, -1);
  kez_setnamedfield(T, index, name);
  return 0;
}

void kezaux_requireopen(KezThread *T, const char *modname, KezNativeFunction open, int setglobal) {
  kez_pushnativefunction(T, open);
  kez_pushstring(T, modname);
  kez_call(T, 1, 1, 0, nullptr);
  kezaux_ensuresubtable(T, KEZ_REGISTRY_INDEX, "_LOADED");
  // The module's result lies just under the _LOADED table. A copy is stored, so the result itself
  // remains for the caller.
  kez_pushcopy(T, -2);
  kez_setnamedfield(T, -2, modname);
  kez_pop(T, 1);  // the _LOADED table
  if (setglobal) {
    kez_pushcopy(T, -1);
    kez_writeglobal(T, modname);
  }
}
