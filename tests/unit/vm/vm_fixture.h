// A fresh state on the test allocator, and a way to run a native body in
// protected mode so that raised errors come back as text.
#ifndef KEZ_TEST_VM_FIXTURE_H
#define KEZ_TEST_VM_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "runtime/call.h"
#include "support/test_alloc.h"

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    T = test_makestate(&alloc);
    ASSERT_NE(T, nullptr);
  }
  void TearDown() override {
    if (T != nullptr) kez_closestate(T);
    EXPECT_EQ(alloc.in_use, 0u) << "bytes leaked";
  }

  // Calls body with no arguments and one result; on an error returns the
  // status and leaves the message in *error, else leaves the result on top.
  int run(KezNativeFunction body, std::string *error) {
    kez_pushnativefunction(T, body);
    int status = kez_pcall(T, 0, 1, 0, 0, nullptr);
    if (status != KEZ_STATUS_OK) {
      size_t n = 0;
      const char *s = kez_tostring(T, -1, &n);
      *error = s != nullptr ? std::string(s, n) : std::string("<not a string>");
      kez_pop(T, 1);
    }
    return status;
  }

  TestAllocator alloc;
  KezThread *T = nullptr;
};

inline std::string text_of(KezThread *T, int index) {
  size_t n = 0;
  const char *s = kez_tostring(T, index, &n);
  return s == nullptr ? std::string("<not a string>") : std::string(s, n);
}

inline double number_of(KezThread *T, int index) {
  int ok = 0;
  double d = kez_tonumber(T, index, &ok);
  EXPECT_TRUE(ok) << "no number at " << index;
  return d;
}

// Address of a stack index of the running window (negative from the top).
inline Value *slot_of(KezThread *T, int index) { return T->top + index; }

#endif
