/*
 * kezmod.c - a native module for the package tests. It is linked against
 * nothing: the host API comes from the kez program that loads it.
 *
 * Openers: kezopen_kezmod (the module itself), kezopen_kezmod_inner (a
 * submodule found through its root library) and kezopen_first (chosen for
 * a name "first-..." before the part after the "-").
 */
#include "kez.h"

static int add(KezThread *T) {
  int ok1, ok2;
  double a = kez_tonumber(T, 1, &ok1);
  double b = kez_tonumber(T, 2, &ok2);
  kez_pushnumber(T, a + b);
  return 1;
}

/* A table naming which opener made it, with the module name and the
   loader's extra value (the file name). */
static int make_module(KezThread *T, const char *opener) {
  kez_maketable(T, 0, 4);
  kez_pushstring(T, opener);
  kez_setnamedfield(T, -2, "opener");
  kez_pushcopy(T, 1);
  kez_setnamedfield(T, -2, "name");
  kez_pushcopy(T, 2);
  kez_setnamedfield(T, -2, "file");
  kez_pushnativefunction(T, add);
  kez_setnamedfield(T, -2, "add");
  return 1;
}

int kezopen_kezmod(KezThread *T) { return make_module(T, "kezmod"); }
int kezopen_kezmod_inner(KezThread *T) { return make_module(T, "kezmod_inner"); }
int kezopen_first(KezThread *T) { return make_module(T, "first"); }
