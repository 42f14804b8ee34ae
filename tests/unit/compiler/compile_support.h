// Helpers for the compiler tests: a state on the test allocator, loading
// source text, an instruction listing and a token dump.
#ifndef KEZ_TEST_COMPILE_SUPPORT_H
#define KEZ_TEST_COMPILE_SUPPORT_H

#include <string>
#include <vector>

#include "core/object.h"
#include "support/test_alloc.h"

// One state per fixture object; closed (and checked for leaks) at the end.
struct CompilerState {
  TestAllocator alloc;
  KezThread *T = nullptr;
  CompilerState();
  ~CompilerState();

  // Loads source with kez_load; returns the status and leaves the closure
  // or the error message on the stack. piece > 0 makes the reader hand out
  // the text in blocks of that many bytes.
  int load(const std::string &source, const char *name = "=t", const char *mode = nullptr,
           size_t piece = 0);
  // Compiles source and returns the main prototype (the closure stays on
  // the stack); fails the test when compilation fails.
  Proto *compile(const std::string &source);
  // Compiles source, expecting failure; returns the error message.
  std::string error(const std::string &source);
  // The string on top of the stack.
  std::string top_text() const;
};

// The instruction listing of a prototype, one line per instruction:
// the opcode name followed by its used operands (A, then B/Bx/sBx/Ax and C
// as the opcode's format and mode say), separated by single spaces.
std::vector<std::string> disassemble(const Proto *p);
// The listing as one text, lines separated by '\n'.
std::string listing(const Proto *p);

// A token read by the lexer: the code, its line, and its value printed
// ("%.14g" for numbers, the raw bytes for names and strings).
struct TokenRecord {
  int token;
  int line;
  std::string text;
};
// Runs the lexer over source up to the end of input. On a lexical error
// returns the tokens read so far and sets *error to the message.
std::vector<TokenRecord> tokenize(CompilerState &state, const std::string &source,
                                  std::string *error = nullptr);

// Source-building helpers: text repeated n times, and names a1,...,an.
inline std::string repeat(const std::string &text, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += text;
  return out;
}
inline std::string names(int n, const char *prefix = "a") {
  std::string out;
  for (int i = 1; i <= n; i++) out += (i > 1 ? "," : "") + std::string(prefix) + std::to_string(i);
  return out;
}

#endif
