/*
 * math.cpp - the math library: the runtime's double-precision functions
 * and its pseudo-random generator.
 */
#include <math.h>
#include <stdlib.h>

#include "kez.h"
#include "kezaux.h"

// Gives scripts the C library's double functions. The native functions read their arguments from
// the thread's stack with the kezaux check calls, compute, push their results and return how many
// they pushed; push1 does the last two steps for single results. Results are plain doubles, so
// domain errors come back as NaN or infinity instead of being raised here. The one state involved
// is the C library's rand sequence, which math_randomseed sets and math_random advances.
// kezopen_math builds the library table from math_functions and adds the two constants.
#define RADIANS_PER_DEGREE 0.017453292519943295

// Returns the result count along with pushing, so a native function can end in a single return.
static int push1(KezThread *T, double x) {
  kez_pushnumber(T, x);
  return 1;
}

static int math_abs(KezThread *T) { return push1(T, fabs(kezaux_checknumber(T, 1))); }
static int math_sin(KezThread *T) { return push1(T, sin(kezaux_checknumber(T, 1))); }
static int math_cos(KezThread *T) { return push1(T, cos(kezaux_checknumber(T, 1))); }
static int math_tan(KezThread *T) { return push1(T, tan(kezaux_checknumber(T, 1))); }
static int math_asin(KezThread *T) { return push1(T, asin(kezaux_checknumber(T, 1))); }
static int math_acos(KezThread *T) { return push1(T, acos(kezaux_checknumber(T, 1))); }
static int math_atan(KezThread *T) { return push1(T, atan(kezaux_checknumber(T, 1))); }
static int math_sinh(KezThread *T) { return push1(T, sinh(kezaux_checknumber(T, 1))); }
static int math_cosh(KezThread *T) { return push1(T, cosh(kezaux_checknumber(T, 1))); }
static int math_tanh(KezThread *T) { return push1(T, tanh(kezaux_checknumber(T, 1))); }
static int math_exp(KezThread *T) { return push1(T, exp(kezaux_checknumber(T, 1))); }
static int math_sqrt(KezThread *T) { return push1(T, sqrt(kezaux_checknumber(T, 1))); }
// The result stays a double, so a value too large for an integer type passes through unchanged.
static int math_ceil(KezThread *T) { return push1(T, ceil(kezaux_checknumber(T, 1))); }
static int math_floor(KezThread *T) { return push1(T, floor(kezaux_checknumber(T, 1))); }

// Takes y before x, as C does. The two signs choose the quadrant: (1, -1) gives 3π/4, while atan
// of the quotient -1 would give -π/4.
static int math_atan2(KezThread *T) {
  double y = kezaux_checknumber(T, 1);
  double x = kezaux_checknumber(T, 2);
  return push1(T, atan2(y, x));
}

// The result takes the sign of the dividend: fmod(-5, 3) is -2, not 1.
static int math_fmod(KezThread *T) {
  double a = kezaux_checknumber(T, 1);
  double b = kezaux_checknumber(T, 2);
  return push1(T, fmod(a, b));
}

static int math_pow(KezThread *T) {
  double x = kezaux_checknumber(T, 1);
  double y = kezaux_checknumber(T, 2);
  return push1(T, pow(x, y));
}

static int math_log(KezThread *T) {
  double x = kezaux_checknumber(T, 1);
  // An explicit nil base counts as absent and gives the natural logarithm.
  if (kez_isnoneornil(T, 2)) return push1(T, log(x));
  double base = kezaux_checknumber(T, 2);
  // log10 avoids the rounding of the quotient: log(1000) / log(10) comes out just below 3.
  if (base == 10.0) return push1(T, log10(x));
  return push1(T, log(x) / log(base));
}

// Dividing here and multiplying in math_rad lets one constant, π/180, serve both directions.
static int math_deg(KezThread *T) {
  return push1(T, kezaux_checknumber(T, 1) / RADIANS_PER_DEGREE);
}

static int math_rad(KezThread *T) {
  return push1(T, kezaux_checknumber(T, 1) * RADIANS_PER_DEGREE);
}

// Pushes the integral part first. Both parts carry the argument's sign: -3.75 gives -3 and -0.75.
static int math_modf(KezThread *T) {
  double integral;
  double fraction = modf(kezaux_checknumber(T, 1), &integral);
  kez_pushnumber(T, integral);
  kez_pushnumber(T, fraction);
  return 2;
}

// Splits x into m and e with x = m * 2^e and m in [0.5, 1) in magnitude: 8 gives 0.5 and 4. Zero
// gives 0 and 0. math_ldexp is the inverse.
static int math_frexp(KezThread *T) {
  int e;
  kez_pushnumber(T, frexp(kezaux_checknumber(T, 1), &e));
  kez_pushinteger(T, e);
  return 2;
}

static int math_ldexp(KezThread *T) {
  double m = kezaux_checknumber(T, 1);
  int e = kezaux_checkint(T, 2);
  return push1(T, ldexp(m, e));
}

static int math_min(KezThread *T) {
  int n = kez_topindex(T);
  // Argument 1 is checked even when n is 0, so an empty call does not get past this line.
  double least = kezaux_checknumber(T, 1);
  for (int i = 2; i <= n; i++) {
    double d = kezaux_checknumber(T, i);
    // A comparison with NaN is false, so a later NaN is passed over, while a NaN in first place
    // stays the result. math_max behaves the same way.
    if (d < least) least = d;
  }
  return push1(T, least);
}

static int math_max(KezThread *T) {
  int n = kez_topindex(T);
  double greatest = kezaux_checknumber(T, 1);
  for (int i = 2; i <= n; i++) {
    double d = kezaux_checknumber(T, i);
    if (d > greatest) greatest = d;
  }
  return push1(T, greatest);
}

static int math_random(KezThread *T) {
  /* The divisor stays 32767 whatever the generator's range, so that a
     seed gives the same kind of values everywhere. */
  double r = (double)(rand() % 32767) / 32767.0;
  // The remainder is at most 32766, so r lies in [0, 1) and the scaled forms below cannot exceed
  // their upper bound.
  switch (kez_topindex(T)) {
    case 0:
      return push1(T, r);
    case 1: {
      double m = kezaux_checknumber(T, 1);
      kezaux_argcheck(T, 1.0 <= m, 1, "interval is empty");
      // With m = 6 the largest r gives floor(5.9998) + 1 = 6, and r = 0 gives 1.
      return push1(T, floor(r * m) + 1.0);
    }
    case 2: {
      double m = kezaux_checknumber(T, 1);
      double n = kezaux_checknumber(T, 2);
      kezaux_argcheck(T, m <= n, 2, "interval is empty");
      // The + 1 makes n reachable: for 5 and 8, r * 4 floors to 0 through 3, giving 5 through 8.
      return push1(T, floor(r * (n - m + 1)) + m);
    }
    default:
      return kezaux_error(T, "wrong number of arguments");
  }
}

static int math_randomseed(KezThread *T) {
  srand(kezaux_checkuint32(T, 1));
  (void)rand(); /* the first value after seeding varies little */
  return 0;
}

static const KezLibEntry math_functions[] = {
    {"abs", math_abs},     {"acos", math_acos},   {"asin", math_asin},
    {"atan2", math_atan2}, {"atan", math_atan},   {"ceil", math_ceil},
    {"cosh", math_cosh},   {"cos", math_cos},     {"deg", math_deg},
    {"exp", math_exp},     {"floor", math_floor}, {"fmod", math_fmod},
    {"frexp", math_frexp}, {"ldexp", math_ldexp}, {"log", math_log},
    {"max", math_max},     {"min", math_min},     {"modf", math_modf},
    {"pow", math_pow},     {"rad", math_rad},     {"random", math_random},
    {"randomseed", math_randomseed},              {"sinh", math_sinh},
    {"sin", math_sin},     {"sqrt", math_sqrt},   {"tanh", math_tanh},
    {"tan", math_tan},     {NULL, NULL}};

int kezopen_math(KezThread *T) {
  kezaux_newlib(T, math_functions);
  kez_pushnumber(T, 3.141592653589793);
  // The table sits at -2 because the value just pushed is above it.
  kez_setnamedfield(T, -2, "pi");
  kez_pushnumber(T, HUGE_VAL);
  kez_setnamedfield(T, -2, "huge");
  return 1;
}
