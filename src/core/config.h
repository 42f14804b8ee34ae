// Compile-time switches of the core, each with its reason.
#ifndef KEZ_CORE_CONFIG_H
#define KEZ_CORE_CONFIG_H

#include <cassert>
#include <cstdlib>

// Internal consistency checks: compiled into debug and sanitizer builds only
// (KEZ_ASSERTS is set by the build), so release code pays nothing for them.
#if defined(KEZ_ASSERTS)
#include <cstdio>
#include <cstdlib>
#define kez_assert(cond)                                                   \
  ((cond) ? (void)0                                                        \
          : (std::fprintf(stderr, "%s:%d: assertion failed: %s\n", __FILE__, \
                          __LINE__, #cond),                                \
             std::abort()))
#else
#define kez_assert(cond) ((void)0)
#endif

// KEZ_GC_STRESS (set by the build): a full collection at every point where
// the collector may run, so a missing barrier or root shows up at once.

// KEZ_USE_COMPUTED_GOTO (set by the build, default on with GCC and clang):
// dispatch the interpreter loop through a label table instead of a switch.

// Every compiler-specific spelling of the core lives here; the code uses
// only these names. Supported compilers: GCC 12 and later, and clang 14 and
// later (both define __GNUC__). Any other C++17 compiler builds the core
// with the plain fallbacks below, which change speed only.
//
// KEZ_NORETURN: a function that raises and never returns.
// KEZ_ALWAYS_INLINE: inline at every call site, where the compiler's own
//   judgement would not (the interpreter's and the collector's fast paths).
// KEZ_NOINLINE: kept out of line, so that the fast path around it stays small.
// KEZ_COLD: out of line and rarely run (failure and release paths).
// kez_likely, kez_unlikely: the expected outcome of a test.
// kez_prefetch, kez_prefetch_write: fetch a line ahead of its use.
// kez_unreachable(): control never gets here (debug builds assert it).
// kez_clz32(v): the leading zero bits of a nonzero 32-bit value.
#define KEZ_NORETURN [[noreturn]]

#if defined(__GNUC__)
#define KEZ_ALWAYS_INLINE inline __attribute__((always_inline))
#define KEZ_NOINLINE __attribute__((noinline))
#define KEZ_COLD __attribute__((noinline, cold))
#define kez_likely(x) __builtin_expect(!!(x), 1)
#define kez_unlikely(x) __builtin_expect(!!(x), 0)
#define kez_prefetch(p) __builtin_prefetch(p)
#define kez_prefetch_write(p) __builtin_prefetch((p), 1)
#define kez_unreachable_hint() __builtin_unreachable()
#define kez_clz32(v) __builtin_clz(v)
#else
#define KEZ_ALWAYS_INLINE inline
#define KEZ_NOINLINE
#define KEZ_COLD
#define kez_likely(x) (x)
#define kez_unlikely(x) (x)
#define kez_prefetch(p) ((void)(p))
#define kez_prefetch_write(p) ((void)(p))
#define kez_unreachable_hint() std::abort()
inline int kez_clz32(unsigned v) {
  int n = 0;
  while (!(v & 0x80000000u)) { v <<= 1; n++; }
  return n;
}
#endif

#if defined(KEZ_ASSERTS)
#define kez_unreachable() (kez_assert(!"unreachable"), std::abort())
#else
#define kez_unreachable() kez_unreachable_hint()
#endif

#endif
