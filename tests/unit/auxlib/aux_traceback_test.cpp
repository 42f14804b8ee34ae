// Auxiliary layer: traceback format, function descriptions and elision.
#include <string>

#include "api/api_fixture.h"

using AuxTracebackTest = ApiTest;

namespace {

// Stores the traceback from level 1 in the global "tb_text".
int take_traceback(KezThread *T) {
  // Level 0 would be this native function. Starting at 1 makes the script function that called tb
  // the first line of the list.
  kezaux_traceback(T, T, "msg", 1);
  kez_writeglobal(T, "tb_text");
  return 0;
}
// Stores the traceback from level 0 (this function itself).
int take_traceback0(KezThread *T) {
  // With a null message the text begins directly with the "stack traceback:" line.
  kezaux_traceback(T, T, nullptr, 0);
  kez_writeglobal(T, "tb_text");
  return 0;
}
// This wrapper is not stored in a global, so the search through the globals finds no name for it.
// Scripts get hold of it through get_hidden.
int hidden_traceback0(KezThread *T) { return take_traceback0(T); }
int get_hidden(KezThread *T) {
  kez_pushnativefunction(T, hidden_traceback0);
  return 1;
}
// Calls its first argument with the remaining ones: for invoke(tb0) the top is 1, so no arguments
// are passed. The callee is entered from native code, which leaves no script call to take its name
// from.
int invoke(KezThread *T) {
  kez_call(T, kez_topindex(T) - 1, 0, 0, nullptr);
  return 0;
}

// The search moves on by one character after a match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
int count(const std::string &s, const std::string &part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

}  // namespace

class TracebackFixture : public AuxTracebackTest {
 protected:
  // The base set-up runs first, so that the globals are registered in a prepared fixture.
  void SetUp() override {
    AuxTracebackTest::SetUp();
    global_function("tb", take_traceback);
    global_function("tb0", take_traceback0);
    global_function("get_hidden", get_hidden);
    global_function("invoke", invoke);
  }
  // The traceback travels through the global "tb_text", because results of the chunk itself are
  // dropped when the stack is cleared. The text is copied into a std::string before the value is
  // popped.
  std::string traceback_of(const char *code) {
    int status = run(code);
    EXPECT_EQ(status, KEZ_STATUS_OK) << code << ": " << text(-1);
    kez_settopindex(T, 0);
    kez_readglobal(T, "tb_text");
    std::string s = text(-1);
    kez_pop(T, 1);
    return s;
  }
};

TEST_F(TracebackFixture, LevelsAndDescriptions) {
  // The results go through the local s because "return tb()" would be a tail call, which replaces
  // the frame of inner and removes its line from the list.
  EXPECT_EQ(traceback_of("local function inner()\n"
                         "  local s = tb()\n"
                         "  return s\n"
                         "end\n"
                         "function outer()\n"
                         "  local s = inner()\n"
                         "  return s\n"
                         "end\n"
                         "outer()\n"),
            "msg\n"
            "stack traceback:\n"
            "\tt:2: in function 'inner'\n"
            "\tt:6: in function 'outer'\n"
            "\tt:9: in main chunk");

  // A function reached by a tail call has no name.
  EXPECT_EQ(traceback_of("local function f()\n"
                         "  tb()\n"
                         "end\n"
                         "local function g() return f() end\n"
                         "g()\n"),
            "msg\n"
            "stack traceback:\n"
            "\tt:2: in function <t:1>\n"
            "\t(...tail calls...)\n"
            "\tt:5: in main chunk");

  // Native functions: named by the call, by the global search, or "?".
  EXPECT_EQ(traceback_of("invoke(tb0)"),
            "stack traceback:\n"
            "\t[C]: in function 'tb0'\n"
            "\t[C]: in function 'invoke'\n"
            "\tt:1: in main chunk");
  // The called function comes from a call result and has no global name, so neither source of
  // names applies.
  EXPECT_EQ(traceback_of("invoke(get_hidden())"),
            "stack traceback:\n"
            "\t[C]: in ?\n"
            "\t[C]: in function 'invoke'\n"
            "\tt:1: in main chunk");
}

TEST_F(TracebackFixture, DeepStacksAreElided) {
  // rec(n) nests n + 1 levels below the main chunk.
  const char *code =
      "local depth = ...\n"
      "local function rec(n)\n"
      "  if n == 0 then tb() return 0 end\n"
      "  local r = rec(n - 1)\n"
      "  return r\n"
      "end\n"
      "rec(depth)\n";
  // Up to 22 levels are listed in full. From 23 on, 21 lines remain, the first 10 and the last 11:
  // for 30 levels these are 1 to 10 and 20 to 30.
  struct Case {
    int depth;       // levels below tb: rec levels plus the main chunk
    int listed;      // level lines expected
    bool elided;
  } cases[] = {{21, 21, false}, {22, 22, false}, {23, 21, true}, {30, 21, true}};
  for (const Case &c : cases) {
    ASSERT_EQ(kezaux_loadbytes(T, code, std::strlen(code), "=t", nullptr), KEZ_STATUS_OK);
    // For a depth of 23 the argument is 21. Then rec(21) down to rec(0) make 22 levels, and the
    // main chunk is the 23rd.
    kez_pushinteger(T, c.depth - 2);  // rec(0) .. rec(depth - 2) and the main chunk
    ASSERT_EQ(kez_pcall(T, 1, 0, 0, 0, nullptr), KEZ_STATUS_OK) << text(-1);
    kez_readglobal(T, "tb_text");
    std::string s = text(-1);
    kez_pop(T, 1);
    EXPECT_EQ(count(s, "\n\t...") == 1, c.elided) << c.depth << "\n" << s;
    EXPECT_EQ(count(s, "\n\tt:"), c.listed) << c.depth << "\n" << s;
    EXPECT_EQ(s.substr(s.size() - std::strlen("in main chunk")), "in main chunk") << s;
    if (c.elided) {
      // Levels 1..10, then d - 10 .. d: the line after "..." is level d - 10.
      size_t dots = s.find("\n\t...");
      // Ten lines before the dots, together with the total of 21 checked above, leave eleven after
      // them.
      size_t before = 0;
      for (size_t at = s.find("\n\tt:"); at < dots; at = s.find("\n\tt:", at + 1)) before++;
      EXPECT_EQ(before, 10u) << s;
    }
  }
}

TEST_F(TracebackFixture, OtherThreadsAndEmptyStacks) {
  // A new thread has no calls running, so its list is empty. The two thread arguments have
  // separate roles: co is inspected, while the string is pushed on T.
  KezThread *co = kez_makethread(T);
  kezaux_traceback(T, co, "hdr", 1);
  EXPECT_EQ(text(-1), "hdr\nstack traceback:");
  EXPECT_EQ(kez_topindex(T), 2) << "one string above the thread";
  kezaux_traceback(T, T, nullptr, 1);
  EXPECT_EQ(text(-1), "stack traceback:");
}
