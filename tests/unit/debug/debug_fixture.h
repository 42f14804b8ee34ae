// A state with the base library, a native "probe" global that tests fill
// in, and a runner for Kez source chunks.
#ifndef KEZ_TEST_DEBUG_FIXTURE_H
#define KEZ_TEST_DEBUG_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "auxlib/kezaux.h"
#include "runtime/call.h"
#include "support/test_alloc.h"

class DebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    T = test_makestate(&alloc);
    ASSERT_NE(T, nullptr);
  }
  void TearDown() override {
    if (T != nullptr) kez_closestate(T);
    EXPECT_EQ(alloc.in_use, 0u) << "bytes leaked";
  }

  void set_global_function(const char *name, KezNativeFunction f) {
    kez_pushnativefunction(T, f);
    kez_writeglobal(T, name);
  }

  // Compiles and runs source; returns "" or the error message.
  std::string run(const char *source, const char *chunk_name = "=test") {
    int status = kezaux_loadbytes(T, source, strlen(source), chunk_name, nullptr);
    if (status == KEZ_STATUS_OK) status = kez_pcall(T, 0, 0, 0, 0, nullptr);
    if (status == KEZ_STATUS_OK) return "";
    size_t n = 0;
    const char *s = kez_tostring(T, -1, &n);
    std::string message = s != nullptr ? std::string(s, n) : "<not a string>";
    kez_pop(T, 1);
    return message.empty() ? "<empty message>" : message;
  }

  TestAllocator alloc;
  KezThread *T = nullptr;
};

#endif
