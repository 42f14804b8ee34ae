// The shared driver of the fuzz targets: one fresh state per input, on an
// allocator with a memory cap, with the libraries a script may use without
// touching files, processes or the terminal, and with a count hook that
// stops any script after a bounded number of instructions.
#ifndef KEZ_FUZZ_HARNESS_H
#define KEZ_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>

// Loads the bytes as one chunk with the given mode ("t" or "b"), checks
// that a loaded function survives a dump round trip, and runs it under a
// protected call with a traceback handler. Never fails on bad input: it
// aborts only when an invariant of the core is broken.
void fuzz_run_chunk(const uint8_t *data, size_t size, const char *mode);

#endif
