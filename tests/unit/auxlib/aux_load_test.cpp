// Auxiliary layer: the file loader (byte order mark, '#' line, binary
// chunks, failures) and the memory loader.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/api_fixture.h"

namespace {

// A dump may arrive in pieces, so each one is appended to the string that data points to.
int collect_bytes(KezThread *, const void *bytes, size_t size, void *data) {
  static_cast<std::string *>(data)->append(static_cast<const char *>(bytes), size);
  return 0;
}

}  // namespace

class AuxLoadTest : public ApiTest {
 protected:
  // This runs even when a failed ASSERT ends the test early, so the temporary files are removed in
  // that case too.
  void TearDown() override {
    for (const std::string &p : paths) std::remove(p.c_str());
    ApiTest::TearDown();
  }
  // Writes bytes to a new temporary file and returns its name.
  std::string file_with(const std::string &bytes) {
    // mkstemp overwrites the six X characters in place, so the name needs a writable array.
    char name[] = "/tmp/kezloadXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    // The size is passed explicitly, so null bytes in a binary chunk are written as well.
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    paths.push_back(name);
    return name;
  }
  // Loads the file and calls the chunk with one result; returns the load
  // status (the call must succeed when the load did).
  int load_and_run(const std::string &path, const char *mode = nullptr) {
    int top = kez_topindex(T);
    int status = kezaux_loadfile(T, path.c_str(), mode);
    EXPECT_EQ(kez_topindex(T), top + 1) << "one value pushed: function or message";
    if (status == KEZ_STATUS_OK) {
      EXPECT_EQ(kez_pcall(T, 0, 1, 0, 0, nullptr), KEZ_STATUS_OK) << text(-1);
    }
    return status;
  }
  std::vector<std::string> paths;
};

// A null result stands for a chunk that loads and returns nothing, which reads as nil. The byte
// order mark is skipped before the '#' line is looked for, so one file may start with both.
TEST_F(AuxLoadTest, TextFiles) {
  struct Case {
    std::string bytes;
    const char *result;
  } cases[] = {
      {"return 'plain'", "plain"},
      {"\xEF\xBB\xBFreturn 'bom'", "bom"},
      {"#!/usr/bin/env kez\nreturn 'hash'", "hash"},
      {"\xEF\xBB\xBF# comment\nreturn 'both'", "both"},
      {"#only a comment", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    std::string path = file_with(c.bytes);
    ASSERT_EQ(load_and_run(path), KEZ_STATUS_OK) << c.bytes << ": " << text(-1);
    if (c.result != nullptr)
      EXPECT_EQ(text(-1), c.result) << c.bytes;
    else
      EXPECT_TRUE(kez_isnil(T, -1)) << c.bytes;
    kez_settopindex(T, 0);
  }
}

TEST_F(AuxLoadTest, LineNumbersSurviveTheSkippedLine) {
  std::string path = file_with("\xEF\xBB\xBF# comment\nlocal x\nreturn x.y");
  ASSERT_EQ(kezaux_loadfile(T, path.c_str(), nullptr), KEZ_STATUS_OK) << text(-1);
  EXPECT_EQ(kez_pcall(T, 0, 0, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(text(-1), path + ":3: attempt to index local 'x' (a nil value)");
}

TEST_F(AuxLoadTest, PartialByteOrderMarkIsChunkText) {
  std::string path = file_with("\xEF\xBBreturn 1");
  EXPECT_EQ(load_and_run(path), KEZ_STATUS_SYNTAX_ERROR);
  // rfind with position 0 can match nowhere but at the start, so this is a prefix test.
  EXPECT_EQ(text(-1).rfind(path + ":1:", 0), 0u) << text(-1);
}

TEST_F(AuxLoadTest, BinaryChunks) {
  ok("return function(...) local a, b = ... return 'bin' .. (a or 0) end", 1);
  std::string chunk;
  ASSERT_EQ(kez_dump(T, collect_bytes, &chunk), 0);
  kez_settopindex(T, 0);
  // The same bytes must load with and without a leading '#' line. load_and_run passes no
  // arguments, so a is nil and the result is "bin0".
  for (const std::string &prefix : {std::string(), std::string("#!/usr/bin/kez\n")}) {
    std::string path = file_with(prefix + chunk);
    ASSERT_EQ(load_and_run(path), KEZ_STATUS_OK) << prefix << text(-1);
    EXPECT_EQ(text(-1), "bin0") << prefix;
    kez_settopindex(T, 0);
    EXPECT_EQ(kezaux_loadfile(T, path.c_str(), "t"), KEZ_STATUS_SYNTAX_ERROR) << "mode forbids binary";
    kez_settopindex(T, 0);
  }
  std::string path = file_with("return 1");
  EXPECT_EQ(kezaux_loadfile(T, path.c_str(), "b"), KEZ_STATUS_SYNTAX_ERROR) << "mode forbids text";
}

TEST_F(AuxLoadTest, FileFailures) {
  EXPECT_EQ(kezaux_loadfile(T, "/nonexistent/dir/file.kez", nullptr), KEZ_STATUS_FILE_ERROR);
  EXPECT_EQ(text(-1), "cannot open /nonexistent/dir/file.kez: No such file or directory");
  EXPECT_EQ(kez_topindex(T), 1) << "only the message";
  kez_settopindex(T, 0);
  // A directory opens but cannot be read.
  EXPECT_EQ(kezaux_loadfile(T, "/tmp", nullptr), KEZ_STATUS_FILE_ERROR);
  EXPECT_EQ(text(-1).rfind("cannot read /tmp", 0), 0u) << text(-1);
  EXPECT_EQ(kez_topindex(T), 1);
}

TEST_F(AuxLoadTest, SyntaxErrorsKeepTheChunkName) {
  std::string path = file_with("x = = 1");
  EXPECT_EQ(load_and_run(path), KEZ_STATUS_SYNTAX_ERROR);
  EXPECT_EQ(text(-1).rfind(path + ":1: ", 0), 0u) << text(-1);
}

TEST_F(AuxLoadTest, LoadBytes) {
  const char code[] = "return 'mem', ...";
  // The minus 1 leaves out the terminating null, which is not part of the code.
  ASSERT_EQ(kezaux_loadbytes(T, code, sizeof code - 1, "=chunk", nullptr), KEZ_STATUS_OK);
  kez_pushnumber(T, 5);
  kez_call(T, 1, 2, 0, nullptr);
  EXPECT_EQ(text(1), "mem");
  EXPECT_EQ(number(2), 5);
  kez_settopindex(T, 0);
  // Only the given size counts.
  ASSERT_EQ(kezaux_loadbytes(T, "return 1 + 2 garbage", 12, "=chunk", nullptr), KEZ_STATUS_OK);
  // The first 12 characters are "return 1 + 2", so "garbage" is not parsed and the result is 3.
  kez_call(T, 0, 1, 0, nullptr);
  EXPECT_EQ(number(-1), 3);
  kez_settopindex(T, 0);
  // All 10 characters are passed, but the right operand is missing, so the parser meets the end of
  // input. The '=' in front of the chunk name does not appear in the message.
  EXPECT_EQ(kezaux_loadbytes(T, "return 1 +", 10, "=chunk", nullptr), KEZ_STATUS_SYNTAX_ERROR);
  EXPECT_EQ(text(-1), "chunk:1: unexpected symbol near <eof>");
  kez_settopindex(T, 0);
  EXPECT_EQ(kezaux_loadbytes(T, "", 0, "=empty", nullptr), KEZ_STATUS_OK) << "an empty chunk";
}
