// A fresh state on the counting test allocator for the object-core tests,
// and a protected runner that reports the status and error text of a
// piece of core code. Closing the state must give back every byte.
#ifndef KEZ_TEST_CORE_FIXTURE_H
#define KEZ_TEST_CORE_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/object.h"
#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/call.h"
#include "support/test_alloc.h"

struct ProtectedResult {
  int status;
  Value error;  // the error object when status is not KEZ_STATUS_OK
  std::string message;
};

// Runs body under a protected call; the stack top is restored afterwards.
inline ProtectedResult run_protected(KezThread *T, const std::function<void(KezThread *)> &body) {
  struct Box {
    const std::function<void(KezThread *)> *body;
  } box{&body};
  ptrdiff_t old_top = stack_save(T, T->top);
  int status = call_protectedcall(
      T, [](KezThread *L, void *ud) { (*static_cast<Box *>(ud)->body)(L); }, &box, old_top, 0);
  ProtectedResult r{status, NIL_SENTINEL, std::string()};
  if (status != KEZ_STATUS_OK) {
    r.error = *(T->top - 1);
    if (val_is_string(&r.error)) r.message.assign(val_text(&r.error), val_string(&r.error)->length);
  }
  T->top = stack_restore(T, old_top);
  return r;
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    T = test_makestate(&alloc);
    ASSERT_NE(T, nullptr);
  }
  void TearDown() override {
    if (T != nullptr) kez_closestate(T);
    EXPECT_EQ(alloc.in_use, 0u) << "bytes leaked";
  }
  // Pushes a new value onto the stack, anchoring it against collection.
  void push(const Value &v) {
    stack_ensure(T, 1);
    *T->top++ = v;
  }
  Table *push_table() {
    Table *t = tab_new(T);
    Value v;
    set_table(&v, t);
    push(v);
    return t;
  }
  String *push_string(const std::string &s) {
    String *str = str_new(T, s.data(), s.size());
    Value v;
    set_string(&v, str);
    push(v);
    return str;
  }
  static Value number(double n) {
    Value v;
    set_number(&v, n);
    return v;
  }
  static Value string_value(String *s) {
    Value v;
    set_string(&v, s);
    return v;
  }
  // Raw store through tab_set, as the host's raw set does.
  void store(Table *t, const Value &key, const Value &value) {
    *tab_set(T, t, &key) = value;
    gc_barrier_table(T, t, &value);
  }

  TestAllocator alloc;
  KezThread *T = nullptr;
};

#endif
