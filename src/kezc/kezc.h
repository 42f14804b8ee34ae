// The kezc compiler tool: compiles Kez source into one binary chunk, or
// lists the code the compiler made. Unlike the console program it reaches
// into the core: it needs the prototypes themselves to list them and to
// join several files under one main function.
#ifndef KEZ_KEZC_KEZC_H
#define KEZ_KEZC_KEZC_H

#include <cstdio>

#include "runtime/state.h"

// Replaces the n functions on top of the stack by one main function that
// calls them in order, passing each the main function's arguments; with
// n == 1 the function is left as it is. Returns a status; on failure the
// message is on top.
int kezc_combine(KezThread *T, int n);

// Writes the listing of p and of every function nested in it, depth
// first. detail 1 lists the instructions; 2 adds the constant, local and
// upvalue tables.
void kezc_list(std::FILE *out, const Proto *p, int detail);

#endif
