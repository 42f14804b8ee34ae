// The prompt's history: which statements are stored, the cap, the file
// round trip (statements over several lines stay one entry) and files that
// cannot be used.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/cli_history.h"

namespace {

// Gives each test a private, empty directory that is removed after the body, so a history file
// written by one test cannot be read by another.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/kez_history_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string dir;
};

TEST_F(HistoryTest, StoresStatementsOnceAndKeepsTheLastThousand) {
  CliHistory h;
  EXPECT_TRUE(cli_history_add(&h, "x = 1"));
  EXPECT_FALSE(cli_history_add(&h, "x = 1"));  // an immediate repeat
  EXPECT_FALSE(cli_history_add(&h, " \t"));
  EXPECT_FALSE(cli_history_add(&h, ""));
  EXPECT_TRUE(cli_history_add(&h, "y = 2"));
  EXPECT_TRUE(cli_history_add(&h, "x = 1"));   // not immediate: stored again
  EXPECT_EQ(h.entries, (std::vector<std::string>{"x = 1", "y = 2", "x = 1"}));
  // Three entries are already stored, so 1008 go in altogether. A cap of 1000 pushes out the
  // oldest eight: the three statements and "n = 0" to "n = 4".
  for (int i = 0; i < 1005; i++) cli_history_add(&h, "n = " + std::to_string(i));
  ASSERT_EQ(h.entries.size(), CLI_HISTORY_MAX);
  EXPECT_EQ(h.entries.front(), "n = 5");
  EXPECT_EQ(h.entries.back(), "n = 1004");
}

TEST_F(HistoryTest, FileRoundTrip) {
  // A real line break and a typed backslash followed by n must come back as different texts, so
  // the file form has to escape backslashes as well as newlines.
  const std::vector<std::string> entries = {
      "for i = 1, 2 do\nprint(i)\nend",  // one entry over three lines
      "print(\"a\\nb\")",                 // a backslash and n, typed
      "s = [[x\\\\y]]",
      "=1 \\",
      "\\n",
  };
  std::string path = dir + "/history";
  CliHistory h;
  ASSERT_EQ(cli_history_open(&h, path), "");  // a missing file: empty, created
  EXPECT_TRUE(h.entries.empty());
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  for (const std::string &e : entries) cli_history_add(&h, e);
  ASSERT_TRUE(cli_history_write(&h));
  // A second object starts with nothing in memory, so what it holds after the open can only have
  // come from the file.
  CliHistory again;
  ASSERT_EQ(cli_history_open(&again, path), "");
  EXPECT_EQ(again.entries, entries);
  EXPECT_TRUE(again.save);
}

TEST_F(HistoryTest, LongFileKeepsItsNewestEntries) {
  std::string path = dir + "/history";
  std::FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 1200; i++) std::fprintf(f, "line %d\n", i);
  std::fprintf(f, "last, without a newline");
  std::fclose(f);
  CliHistory h;
  ASSERT_EQ(cli_history_open(&h, path), "");
  ASSERT_EQ(h.entries.size(), CLI_HISTORY_MAX);
  EXPECT_EQ(h.entries.front(), "line 201");
  EXPECT_EQ(h.entries.back(), "last, without a newline");
}

TEST_F(HistoryTest, FilesThatCannotBeUsed) {
  CliHistory h;
  // A leftover entry shows that opening clears the list even when it fails.
  h.entries = {"stale"};
  EXPECT_EQ(cli_history_open(&h, dir), "cannot read history file '" + dir + "': Is a directory");
  EXPECT_TRUE(h.entries.empty());
  EXPECT_FALSE(h.save);
  std::string missing = dir + "/no/such/file";
  EXPECT_EQ(cli_history_open(&h, missing),
            "cannot write history file '" + missing + "': No such file or directory");
  cli_history_add(&h, "x = 1");
  EXPECT_FALSE(cli_history_write(&h));
  EXPECT_EQ(cli_history_open(&h, ""), "");  // no file at all
  EXPECT_FALSE(cli_history_write(&h));
}

TEST_F(HistoryTest, PathFromTheEnvironment) {
  const char *saved_home = std::getenv("HOME");
  const char *saved_hist = std::getenv("KEZ_HISTORY");
  // The values are copied before the first setenv, which may invalidate what getenv returned.
  // After that the old pointers serve only to tell whether a variable was set.
  std::string home = saved_home ? saved_home : "", hist = saved_hist ? saved_hist : "";
  setenv("HOME", "/home/someone", 1);
  setenv("KEZ_HISTORY", "/tmp/h", 1);
  EXPECT_EQ(cli_history_path(false), "/tmp/h");
  EXPECT_EQ(cli_history_path(true), "/home/someone/.kez_history");  // -E
  // Empty differs from unset: an empty value means no history file, while an unset one falls back
  // to the file under HOME.
  setenv("KEZ_HISTORY", "", 1);
  EXPECT_EQ(cli_history_path(false), "");
  unsetenv("KEZ_HISTORY");
  EXPECT_EQ(cli_history_path(false), "/home/someone/.kez_history");
  unsetenv("HOME");
  EXPECT_EQ(cli_history_path(false), "");
  // Both variables are unset by now, so one that was missing at the start needs no step here.
  if (saved_home) setenv("HOME", home.c_str(), 1);
  if (saved_hist) setenv("KEZ_HISTORY", hist.c_str(), 1);
}

}  // namespace
