// libFuzzer target: arbitrary bytes as a binary chunk.
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_run_chunk(data, size, "b");
  return 0;
}
