// Tab completion over a live state: names, fields along "__index" tables,
// methods of strings; and every call leaves the state untouched (no
// allocation, no function called, the stack as it was).
#include <string>
#include <vector>

#include "api/api_fixture.h"
#include "console/cli_complete.h"

namespace {

int hook_calls = 0;
void count_calls(KezThread *, KezDebugInfo *) { hook_calls++; }

class CompleteTest : public ApiLibTest {
 protected:
  void SetUp() override {
    ApiLibTest::SetUp();
    ok("s = 'abc'\n"
       "obj = setmetatable({own = 1}, {__index = setmetatable({inherited = 2},\n"
       "                                                      {__index = {deep = 3}})})\n"
       "odd = {['a b'] = 1, ['1x'] = 2, ['end'] = 3, ok = 4, [5] = 6, okay = true}\n"
       "trap = setmetatable({}, {__index = function() called = true end})\n"
       "loop = {} setmetatable(loop, {__index = loop})\n"
       "nested = {inner = {leaf = 1}}\n"
       "setmetatable(_G, {__index = {hidden_global = 1}})\n");
    kez_collectgarbage(T, KEZ_GC_COLLECT, 0);
  }

  std::vector<std::string> complete(const std::string &word) {
    kez_pushinteger(T, 7);  // something the call must leave in place
    int top = kez_topindex(T);
    long allocations = alloc.allocations;
    hook_calls = 0;
    kez_sethook(T, count_calls, KEZ_HOOK_MASK_CALL, 0);
    std::vector<std::string> got = cli_complete(T, word.data(), word.size());
    kez_sethook(T, nullptr, 0, 0);
    EXPECT_EQ(kez_topindex(T), top) << word;
    EXPECT_EQ(kez_tointeger(T, -1, nullptr), 7) << word;
    EXPECT_EQ(alloc.allocations, allocations) << word << ": completion allocated";
    EXPECT_EQ(hook_calls, 0) << word << ": completion called a function";
    kez_pop(T, 1);
    return got;
  }
};

using Words = std::vector<std::string>;

TEST_F(CompleteTest, NamesFieldsAndMethods) {
  struct Case {
    const char *word;
    Words want;
  };
  const Case cases[] = {
      {"pri", {"print"}},
      {"n", {"nested", "next", "nil", "not"}},      // globals and keywords
      {"whi", {"while"}},
      {"hidden_", {"hidden_global"}},               // through _G's __index table
      {"string.fo", {"string.format"}},
      {"string.format", {"string.format"}},
      {"s:up", {"s:upper"}},                        // the string metatable's __index
      {"s.le", {"s.len"}},
      {"obj.", {"obj.deep", "obj.inherited", "obj.own"}},
      {"odd.", {"odd.ok", "odd.okay"}},             // only keys that are names
      {"odd.ok", {"odd.ok", "odd.okay"}},
      {"nested.inner.l", {"nested.inner.leaf"}},
      {"nested.inner.", {"nested.inner.leaf"}},
  };
  for (const Case &c : cases) EXPECT_EQ(complete(c.word), c.want) << c.word;
}

TEST_F(CompleteTest, NothingToOffer) {
  const char *const words[] = {
      "trap.",            // an __index function is not called,
      "trap.x.y",         // not even to walk a path
      "loop.x",           // a cycle of __index tables ends
      "nosuch.x",         // no such global
      "string.format.x",  // a function has no fields
      "nested:inner.",    // ':' only before the last name
      ".x", "a..b", "1x.", "odd.zz", "zzz",
  };
  for (const char *w : words) EXPECT_EQ(complete(w), Words()) << w;
  kez_readglobal(T, "called");
  EXPECT_TRUE(kez_isnil(T, -1)) << "an __index function ran";
}

}  // namespace
