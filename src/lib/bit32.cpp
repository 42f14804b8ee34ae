/*
 * bit32.cpp - bitwise operations on 32-bit unsigned integers carried in
 * numbers.
 */
#include "kez.h"
#include "kezaux.h"

// Computes bitwise results for scripts on uint32_t values. The operands come in through
// kezaux_checkuint32, and a numeric result leaves through push_u, whose return of 1 is the result
// count. The shifts meet in shift_by and the rotations in rotate_by, while extract and replace
// share field_arguments and low_mask.
#define ALL_ONES 0xFFFFFFFFu

/* A mask of the low n bits, 1 <= n <= 32 (shifting by 32 is undefined). */
static uint32_t low_mask(int n) { return ~((ALL_ONES << (n - 1)) << 1); }

static int push_u(KezThread *T, uint32_t r) {
  kez_pushuint32(T, r);
  return 1;
}

// Without arguments the loop does not run and ALL_ONES remains, so band() gives 0xFFFFFFFF and
// btest() gives true.
static uint32_t and_all(KezThread *T) {
  int n = kez_topindex(T);
  uint32_t r = ALL_ONES;
  for (int i = 1; i <= n; i++) r &= kezaux_checkuint32(T, i);
  return r;
}

static int b_and(KezThread *T) { return push_u(T, and_all(T)); }

static int b_test(KezThread *T) {
  kez_pushboolean(T, and_all(T) != 0);
  return 1;
}

static int b_or(KezThread *T) {
  int n = kez_topindex(T);
  uint32_t r = 0;
  for (int i = 1; i <= n; i++) r |= kezaux_checkuint32(T, i);
  return push_u(T, r);
}

static int b_xor(KezThread *T) {
  int n = kez_topindex(T);
  uint32_t r = 0;
  for (int i = 1; i <= n; i++) r ^= kezaux_checkuint32(T, i);
  return push_u(T, r);
}

static int b_not(KezThread *T) { return push_u(T, ~kezaux_checkuint32(T, 1)); }

/* Shifts left for positive counts, logically right for negative ones. */
static int shift_by(KezThread *T, uint32_t r, int64_t n) {
  // The count is 64 bits wide so that negating the smallest int cannot overflow. Counts of 32 or
  // more give 0 explicitly, as C++ leaves such shifts undefined.
  if (n < 0) {
    n = -n;
    r = n >= 32 ? 0 : r >> n;
  } else {
    r = n >= 32 ? 0 : r << n;
  }
  return push_u(T, r);
}

static int b_lshift(KezThread *T) {
  int n = kezaux_checkint(T, 2);
  uint32_t x = kezaux_checkuint32(T, 1);
  return shift_by(T, x, n);
}

static int b_rshift(KezThread *T) {
  int n = kezaux_checkint(T, 2);
  uint32_t x = kezaux_checkuint32(T, 1);
  return shift_by(T, x, -(int64_t)n);
}

static int b_arshift(KezThread *T) {
  uint32_t x = kezaux_checkuint32(T, 1);
  int n = kezaux_checkint(T, 2);
  // Sign filling matters just for a right shift with bit 31 set; the rest is a logical shift.
  if (n < 0 || !(x & 0x80000000u)) return shift_by(T, x, -(int64_t)n);
  if (n >= 32) return push_u(T, ALL_ONES);
  // The second operand sets the top n bits: 0x80000000 by 4 gives 0x08000000 | 0xF0000000 =
  // 0xF8000000.
  return push_u(T, (x >> n) | ~(ALL_ONES >> n));
}

static int rotate_by(KezThread *T, unsigned int n) {
  uint32_t x = kezaux_checkuint32(T, 1);
  // Reduces the count modulo 32, also for wrapped negatives: -1 becomes 31.
  n &= 31;
  // The second mask turns 32 into 0 when n is 0, leaving x unchanged.
  return push_u(T, (x << n) | (x >> ((32 - n) & 31)));
}

static int b_lrotate(KezThread *T) {
  return rotate_by(T, (unsigned int)kezaux_checkint(T, 2));
}

static int b_rrotate(KezThread *T) {
  return rotate_by(T, 0u - (unsigned int)kezaux_checkint(T, 2));
}

/* Reads and checks the field and width arguments of extract and replace. */
static int field_arguments(KezThread *T, int farg, int *width) {
  int field = kezaux_checkint(T, farg);
  int w = kezaux_optint(T, farg + 1, 1);
  kezaux_argcheck(T, 0 <= field, farg, "field cannot be negative");
  kezaux_argcheck(T, 0 < w, farg + 1, "width must be positive");
  // The sum is 64-bit so that a huge field cannot overflow. Field 31 allows width 1 alone.
  if ((int64_t)field + w > 32)
    kezaux_error(T, "trying to access non-existent bits");
  *width = w;
  return field;
}

static int b_extract(KezThread *T) {
  uint32_t x = kezaux_checkuint32(T, 1);
  int width;
  int field = field_arguments(T, 2, &width);
  return push_u(T, (x >> field) & low_mask(width));
}

static int b_replace(KezThread *T) {
  uint32_t x = kezaux_checkuint32(T, 1);
  uint32_t v = kezaux_checkuint32(T, 2);
  int width;
  int field = field_arguments(T, 3, &width);
  uint32_t mask = low_mask(width);
  v &= mask;
  // Clears the field, then inserts v: x 0xFF, v 5, field 4, width 4 gives 0x0F | 0x50 = 0x5F.
  return push_u(T, (x & ~(mask << field)) | (v << field));
}

static const KezLibEntry bit32_functions[] = {
    {"arshift", b_arshift}, {"band", b_and},        {"bnot", b_not},
    {"bor", b_or},          {"bxor", b_xor},        {"btest", b_test},
    {"extract", b_extract}, {"lrotate", b_lrotate}, {"lshift", b_lshift},
    {"replace", b_replace}, {"rrotate", b_rrotate}, {"rshift", b_rshift},
    {NULL, NULL}};

int kezopen_bit32(KezThread *T) {
  kezaux_newlib(T, bit32_functions);
  return 1;
}
