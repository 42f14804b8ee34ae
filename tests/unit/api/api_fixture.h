// A fresh state on the counting test allocator for host-API tests, with
// helpers to run Kez text and native functions protected. Closing the
// state must give back every byte.
#ifndef KEZ_TEST_API_FIXTURE_H
#define KEZ_TEST_API_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kezaux.h"
#include "support/test_alloc.h"

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    T = test_makestate(&alloc);
    ASSERT_NE(T, nullptr);
  }
  void TearDown() override {
    if (T != nullptr) kez_closestate(T);
    EXPECT_EQ(alloc.in_use, 0u) << "bytes leaked";
  }

  // Compiles and runs text as a chunk named "=t" with nres results; returns
  // the status (the message is left on the stack on failure).
  int run(const char *code, int nres = 0) {
    int status = kezaux_loadbytes(T, code, std::strlen(code), "=t", nullptr);
    if (status != KEZ_STATUS_OK) return status;
    return kez_pcall(T, 0, nres, 0, 0, nullptr);
  }

  // Runs code that must succeed.
  void ok(const char *code, int nres = 0) {
    int status = run(code, nres);
    ASSERT_EQ(status, KEZ_STATUS_OK) << code << ": " << text(-1);
  }

  // Calls a native function protected with no arguments and results.
  int call_native(KezNativeFunction f) {
    kez_pushnativefunction(T, f);
    return kez_pcall(T, 0, 0, 0, 0, nullptr);
  }

  // Runs code that must fail; returns the error message and pops it.
  std::string error_of(const char *code) {
    int status = run(code);
    EXPECT_NE(status, KEZ_STATUS_OK) << code;
    std::string msg = text(-1);
    kez_pop(T, 1);
    return msg;
  }

  // Registers f as the global name.
  void global_function(const char *name, KezNativeFunction f) {
    kez_pushnativefunction(T, f);
    kez_writeglobal(T, name);
  }

  std::string text(int index) {
    size_t length = 0;
    const char *s = kez_tostring(T, index, &length);
    return s == nullptr ? std::string("<not a string>") : std::string(s, length);
  }

  double number(int index) {
    int isnum = 0;
    double n = kez_tonumber(T, index, &isnum);
    EXPECT_TRUE(isnum) << "no number at index " << index;
    return n;
  }

  TestAllocator alloc;
  KezThread *T = nullptr;
};

// The same with the standard libraries opened.
class ApiLibTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    kezaux_openlibs(T);
    kez_settopindex(T, 0);
  }
};

#endif
