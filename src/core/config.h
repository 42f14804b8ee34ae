// Compile-time switches of the core, each with its reason.
#ifndef KEZ_CORE_CONFIG_H
#define KEZ_CORE_CONFIG_H

#include <cassert>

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

// Marks a function that raises and never returns.
#define KEZ_NORETURN [[noreturn]]

#if defined(__GNUC__)
#define kez_likely(x) __builtin_expect(!!(x), 1)
#define kez_unlikely(x) __builtin_expect(!!(x), 0)
#else
#define kez_likely(x) (x)
#define kez_unlikely(x) (x)
#endif

#endif
