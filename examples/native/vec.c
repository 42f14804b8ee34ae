/*
 * vec.c - an example native module: two-dimensional vectors as a userdata
 * type with a metatable.
 *
 * Build it from the top of the source tree (see README.md beside this file)
 * and load it with require("vec"). The module is linked against nothing:
 * the host API and the auxiliary layer come from the kez program that loads
 * it, so the same vec.so works with any kez build of this version.
 */
#include <math.h>

#include "kez.h"
#include "kezaux.h"

/* The registry key of the metatable; it is also the name argument errors
   show ("bad argument #1 to 'dot' (vec expected, got number)"). */
#define VEC_TYPE "vec"

typedef struct Vec {
  double x, y;
} Vec;

/* Pushes a new vector with the shared metatable and returns its block. */
static Vec *push_vec(KezThread *T, double x, double y) {
  Vec *v = (Vec *)kez_makeuserdata(T, sizeof(Vec));
  v->x = x;
  v->y = y;
  kezaux_setnamedmetatable(T, VEC_TYPE);
  return v;
}

static Vec *check_vec(KezThread *T, int arg) {
  return (Vec *)kezaux_checkuserdata(T, arg, VEC_TYPE);
}

/* vec.new([x [, y]]): both coordinates default to 0. */
static int vec_new(KezThread *T) {
  double x = kezaux_optnumber(T, 1, 0);
  double y = kezaux_optnumber(T, 2, 0);
  push_vec(T, x, y);
  return 1;
}

/* vec.polar(length, angle): the vector at that angle (radians). */
static int vec_polar(KezThread *T) {
  double r = kezaux_checknumber(T, 1);
  double a = kezaux_checknumber(T, 2);
  push_vec(T, r * cos(a), r * sin(a));
  return 1;
}

/* vec.isvec(value): true only for vectors made by this module. */
static int vec_isvec(KezThread *T) {
  kez_pushboolean(T, kezaux_testuserdata(T, 1, VEC_TYPE) != NULL);
  return 1;
}

/* v:unpack() returns the coordinates x, y. */
static int vec_unpack(KezThread *T) {
  Vec *v = check_vec(T, 1);
  kez_pushnumber(T, v->x);
  kez_pushnumber(T, v->y);
  return 2;
}

static int vec_dot(KezThread *T) {
  Vec *a = check_vec(T, 1);
  Vec *b = check_vec(T, 2);
  kez_pushnumber(T, a->x * b->x + a->y * b->y);
  return 1;
}

/* v:length(), also the # operator. */
static int vec_length(KezThread *T) {
  Vec *v = check_vec(T, 1);
  kez_pushnumber(T, sqrt(v->x * v->x + v->y * v->y));
  return 1;
}

/* v:normalized(): a zero vector has no direction. */
static int vec_normalized(KezThread *T) {
  Vec *v = check_vec(T, 1);
  double n = sqrt(v->x * v->x + v->y * v->y);
  if (n == 0) return kezaux_error(T, "cannot normalize a zero vector");
  push_vec(T, v->x / n, v->y / n);
  return 1;
}

/* Reads a field: "x" and "y" are the coordinates, any other name is
   looked up among the methods (the upvalue of this closure). */
static int vec_index(KezThread *T) {
  Vec *v = check_vec(T, 1);
  size_t length;
  const char *key = kez_tostring(T, 2, &length);
  if (key != NULL && length == 1 && (key[0] == 'x' || key[0] == 'y')) {
    kez_pushnumber(T, key[0] == 'x' ? v->x : v->y);
    return 1;
  }
  kez_pushcopy(T, 2);
  kez_rawget(T, KEZ_UPVALUE_INDEX(1));
  return 1;
}

/* Vectors are values: their coordinates cannot be changed in place. */
static int vec_newindex(KezThread *T) {
  check_vec(T, 1);
  return kezaux_error(T, "vectors are immutable");
}

static int vec_add(KezThread *T) {
  Vec *a = check_vec(T, 1);
  Vec *b = check_vec(T, 2);
  push_vec(T, a->x + b->x, a->y + b->y);
  return 1;
}

static int vec_sub(KezThread *T) {
  Vec *a = check_vec(T, 1);
  Vec *b = check_vec(T, 2);
  push_vec(T, a->x - b->x, a->y - b->y);
  return 1;
}

/* Scaling works with the number on either side: v * 2 and 2 * v. */
static int vec_mul(KezThread *T) {
  int vec_arg = kezaux_testuserdata(T, 1, VEC_TYPE) != NULL ? 1 : 2;
  Vec *v = check_vec(T, vec_arg);
  double k = kezaux_checknumber(T, 3 - vec_arg);
  push_vec(T, v->x * k, v->y * k);
  return 1;
}

static int vec_unm(KezThread *T) {
  Vec *v = check_vec(T, 1);
  push_vec(T, -v->x, -v->y);
  return 1;
}

/* Called only when both operands are vectors with this metatable. */
static int vec_eq(KezThread *T) {
  Vec *a = check_vec(T, 1);
  Vec *b = check_vec(T, 2);
  kez_pushboolean(T, a->x == b->x && a->y == b->y);
  return 1;
}

static int vec_tostring(KezThread *T) {
  Vec *v = check_vec(T, 1);
  kez_pushfstring(T, "vec(%f, %f)", v->x, v->y);
  return 1;
}

static const KezLibEntry vec_functions[] = {
  {"new", vec_new},
  {"polar", vec_polar},
  {"isvec", vec_isvec},
  {"dot", vec_dot},
  {NULL, NULL},
};

static const KezLibEntry vec_methods[] = {
  {"unpack", vec_unpack},
  {"dot", vec_dot},
  {"length", vec_length},
  {"normalized", vec_normalized},
  {NULL, NULL},
};

static const KezLibEntry vec_metamethods[] = {
  {"__newindex", vec_newindex},
  {"__add", vec_add},
  {"__sub", vec_sub},
  {"__mul", vec_mul},
  {"__unm", vec_unm},
  {"__eq", vec_eq},
  {"__len", vec_length},
  {"__tostring", vec_tostring},
  {NULL, NULL},
};

/* The opener require calls for "vec": builds the metatable once per
   state and returns the module table. */
int kezopen_vec(KezThread *T) {
  if (kezaux_makemetatable(T, VEC_TYPE)) {
    kezaux_registerfunctions(T, vec_metamethods, 0);
    kezaux_newlib(T, vec_methods);
    kez_pushnativeclosure(T, vec_index, 1);
    kez_setnamedfield(T, -2, "__index");
    /* getmetatable(v) shows this text instead of the metatable. */
    kez_pushliteral(T, VEC_TYPE);
    kez_setnamedfield(T, -2, "__metatable");
  }
  kez_pop(T, 1);
  kezaux_newlib(T, vec_functions);
  push_vec(T, 0, 0);
  kez_setnamedfield(T, -2, "zero");
  return 1;
}
