/*
 * hostmod.c - a native module built against an installed Kez and loaded by
 * require from the installed kez program, which provides the host API.
 *
 * hostmod.apply(f, ...) calls the script function f with the other
 * arguments and returns what it returns; hostmod.twice(x) checks that x is
 * a number.
 */
#include <kez.h>
#include <kezaux.h>

static int apply(KezThread *T) {
  kezaux_checktype(T, 1, KEZ_TYPE_FUNCTION);
  kez_call(T, kez_topindex(T) - 1, KEZ_MULTIPLE_RESULTS, 0, NULL);
  return kez_topindex(T);
}

static int twice(KezThread *T) {
  kez_pushnumber(T, 2 * kezaux_checknumber(T, 1));
  return 1;
}

static const KezLibEntry functions[] = {{"apply", apply}, {"twice", twice}, {NULL, NULL}};

int kezopen_hostmod(KezThread *T) {
  kezaux_newlib(T, functions);
  return 1;
}
