// A fresh state on the counting test allocator; closing it must give back
// every byte.
#ifndef KEZ_TEST_RUNTIME_FIXTURE_H
#define KEZ_TEST_RUNTIME_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "runtime/call.h"
#include "support/test_alloc.h"

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    T = test_makestate(&alloc);
    ASSERT_NE(T, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when the assertion in SetUp has failed, so T can be null here.
    if (T != nullptr) kez_closestate(T);
    EXPECT_EQ(alloc.in_use, 0u) << "bytes leaked";
  }
  TestAllocator alloc;
  KezThread *T = nullptr;
};

inline double number_at(KezThread *T, int index) {
  int ok = 0;
  double n = kez_tonumber(T, index, &ok);
  // A failed conversion is recorded without ending the test, and the caller still gets a value.
  EXPECT_TRUE(ok) << "no number at index " << index;
  return n;
}

inline std::string text_at(KezThread *T, int index) {
  size_t length = 0;
  const char *s = kez_tostring(T, index, &length);
  // Using the length keeps embedded zero bytes. The placeholder makes a wrong type show up as a
  // failed comparison, not a null dereference.
  return s == nullptr ? std::string("<not a string>") : std::string(s, length);
}

#endif
