// Mangled source text: every truncation of a few valid programs and
// seeded random byte edits of them. Each compile must end in a function or
// a syntax error that names a line of the input, the same whether the
// reader hands the text out whole or in small pieces, and whatever the
// compiler accepts must pass the binary loader's verifier.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "chunk/chunk.h"
#include "compiler/compile_support.h"
#include "kez.h"
#include "runtime/state.h"

namespace {

const char *const PROGRAMS[] = {
    // statements, scopes, goto and loops
    "local t, n = {}, 0\n"
    "for i = 1, 10, 2 do t[#t + 1] = i * 2 end\n"
    "for k, v in pairs(t) do n = n + k * v end\n"
    "while n > 0 do n = n - 7 if n % 3 == 0 then break end end\n"
    "repeat local z = n; n = n + 1 until z >= 3\n"
    "do local a = 1 end\n"
    "::top:: if n < 10 then n = n + 1 goto top elseif n == 11 then n = 0 else n = -1 end\n"
    "local function f(a, b, ...) local c = {...}; return a and b or #c, select('#', ...) end\n"
    "function t.m(self, x) return self[x] end\n"
    "function t:n(x) return self.m(self, x) end\n"
    "local a, b, c = f(1, nil, 3, 4), t:n(1), (f(2))\n"
    "return a, b, c, t.m and t:n(2)\n",

    // expressions, constructors and function bodies
    "local x = 1 + 2 * 3 ^ -2 ^ 2 .. 'cat' .. 4 % 1\n"
    "local y = not x == nil and x ~= 1 or x <= 2 and x >= 3 or x < 4 and x > 5\n"
    "local big = {1, 2, 3, [4] = 4, five = 5, ['six'] = 6; 7, 8, f = function(...) return ... end,\n"
    "  {nested = {deeper = {1, 2, {}}}}, -1, #'len', (1), x and y}\n"
    "local s = 'esc\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\'\\65\\x41\\z\n    more' .. \"dq\"\n"
    "local long = [==[ long ]] string ]=] here ]==] .. [[\nline]]\n"
    "local nums = {0x1F, 0xA.8p1, 1e10, 1E-3, .5, 3., 0x.1p4, 123456789012}\n"
    "local g = function(a) return function(b) return function(c) return a + b + c end end end\n"
    "return g(1)(2)(3), big.f(x, y), s:upper(), #long, nums[2], -x, - -x, y and {x} or {y}\n",

    // comments, upvalues, methods and nested functions
    "-- a comment\n"
    "--[[ a long\n comment ]] --[=[ another ]=]\n"
    "local Object = {} Object.__index = Object\n"
    "function Object.new(v) return setmetatable({v = v}, Object) end\n"
    "function Object:get() return self.v end\n"
    "local count = 0\n"
    "local function counter() count = count + 1; return function() return count end end\n"
    "local o = Object.new(5)\n"
    "local r = o:get() + counter()() + (function(...) local a, b = ... return a end)(1, 2)\n"
    "local _ENV = {print = print}\n"
    "x = r; y = x .. ''\n"
    "return r, o.v, count, y\n",
};

// Bytes that change how the lexer reads what follows.
const char SPECIAL_BYTES[] = {'\'', '"', '[', ']', '=', '-', '\\', '\n', '\r', '.', '(', ')', '{',
                              '}', ':', ',', ';', '0', 'x', 'e', 'p', '\0', '\xff', '\x1b', '~',
                              '<', '#', ' ', 'z'};
const char *const TOKENS[] = {"end",   "function", "local", "return", "goto", "::", "...",
                              "[[",    "]]",       "--[[",  "then",   "do",   "(",  "{",
                              "else",  "for",      "in",    "break",  "=",    ","};

int count_lines(const std::string &s) {
  int lines = 1;
  for (char c : s) lines += (c == '\n' || c == '\r');
  return lines;
}

struct Outcome {
  int status;
  std::string message;  // the error, or the dump of the compiled function
};

int append_writer(KezThread *, const void *bytes, size_t size, void *data) {
  static_cast<std::string *>(data)->append(static_cast<const char *>(bytes), size);
  return 0;
}

struct Chunk {
  const std::string *bytes;
  bool given;
};

const char *chunk_reader(KezThread *, void *data, size_t *size) {
  Chunk *c = static_cast<Chunk *>(data);
  *size = c->given ? 0 : c->bytes->size();
  c->given = true;
  return *size ? c->bytes->data() : nullptr;
}

// Compiles source (piece 0: in one block) and checks the outcome's shape.
// Leaves the stack empty.
Outcome compile_checked(CompilerState &state, const std::string &source, size_t piece) {
  KezThread *T = state.T;
  Outcome out{state.load(source, "=t", "t", piece), ""};
  if (out.status == KEZ_STATUS_OK) {
    dump_function(T, val_script_closure(T->top - 1)->proto, append_writer, &out.message, 0);
    Chunk chunk{&out.message, false};
    EXPECT_EQ(kez_load(T, chunk_reader, &chunk, "=dump", "b"), KEZ_STATUS_OK)
        << "the verifier rejects compiled code: " << state.top_text() << "\n" << source;
  } else {
    EXPECT_EQ(out.status, KEZ_STATUS_SYNTAX_ERROR) << state.top_text() << "\n" << source;
    out.message = state.top_text();
    int line = 0;
    if (out.message.rfind("attempt to load a binary chunk", 0) != 0) {
      EXPECT_EQ(std::sscanf(out.message.c_str(), "t:%d:", &line), 1) << out.message;
      EXPECT_GE(line, 1) << out.message;
      EXPECT_LE(line, count_lines(source)) << out.message;
    }
  }
  kez_settopindex(T, 0);
  return out;
}

// Returns the status of the compile in one block.
int check_source(CompilerState &state, const std::string &source, size_t piece) {
  Outcome whole = compile_checked(state, source, 0);
  Outcome pieces = compile_checked(state, source, piece);
  EXPECT_EQ(whole.status, pieces.status) << source;
  EXPECT_EQ(whole.message, pieces.message) << "piece size " << piece << "\n" << source;
  return whole.status;
}

std::string mutate(std::mt19937 &rng, std::string s) {
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; e++) {
    size_t at = rng() % (s.size() + 1);
    size_t in = at < s.size() ? at : s.size() - 1;  // an existing byte
    switch (rng() % 7) {
      case 0: s[in] = static_cast<char>(s[in] ^ (1 << (rng() % 8))); break;
      case 1: s[in] = static_cast<char>(rng()); break;
      case 2: s.insert(at, 1, static_cast<char>(rng())); break;
      case 3: s.insert(at, 1, SPECIAL_BYTES[rng() % sizeof(SPECIAL_BYTES)]); break;
      case 4: s.insert(at, TOKENS[rng() % (sizeof(TOKENS) / sizeof(TOKENS[0]))]); break;
      case 5: s.erase(in, 1 + rng() % 8); break;
      default: s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 16)); break;
    }
    if (s.empty()) s = " ";
  }
  return s;
}

}  // namespace

TEST(MangledSource, EveryTruncationCompilesOrFailsCleanly) {
  CompilerState state;
  ASSERT_NE(state.T, nullptr);
  for (const char *program : PROGRAMS) {
    std::string source = program;
    // The whole program is valid, so the truncations are the only failures.
    ASSERT_EQ(compile_checked(state, source, 0).status, KEZ_STATUS_OK);
    int failures = 0;
    for (size_t n = 0; n < source.size(); n++) {
      std::string cut = source.substr(0, n);
      failures += check_source(state, cut, 1 + n % 5) != KEZ_STATUS_OK;
    }
    EXPECT_GT(failures, 0);
  }
}

TEST(MangledSource, SeededByteEditsCompileOrFailCleanly) {
  CompilerState state;
  ASSERT_NE(state.T, nullptr);
  std::mt19937 rng(5202);
  int compiled = 0, failed = 0;
  for (const char *program : PROGRAMS) {
    for (int i = 0; i < 1500; i++) {
      std::string mutant = mutate(rng, program);
      (check_source(state, mutant, 1 + i % 7) == KEZ_STATUS_OK ? compiled : failed)++;
      if (i % 200 == 0) kez_collectgarbage(state.T, KEZ_GC_COLLECT, 0);
    }
  }
  // Edits inside strings and comments keep a program valid; most others
  // break it: both outcomes must have been exercised.
  EXPECT_GT(compiled, 0);
  EXPECT_GT(failed, 0);
}
