// The lexer: tokens, numerals, escapes, long brackets, line counting and
// the lexical error messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compile_support.h"
#include "compiler/lex.h"

namespace {

// Reduces token records to their codes so that a whole sequence can be compared in one
// expectation. Lines and texts are left to the tests that need them.
std::vector<int> codes(const std::vector<TokenRecord> &tokens) {
  std::vector<int> out;
  for (const TokenRecord &t : tokens) out.push_back(t.token);
  return out;
}

// Each source is read in a fresh state and only the codes are compared. The dot cases pin longest
// match: "..." is one token, not a concatenation and a dot. A lone '[' stands for itself when no
// long bracket follows, a comment leaves no token, and a byte above 127 comes out as its unsigned
// value, 195 for \xC3.
TEST(Lexer, TokenSequences) {
  struct Case {
    const char *source;
    std::vector<int> tokens;
  } cases[] = {
      {"a.b", {TOKEN_NAME, '.', TOKEN_NAME}},
      {"a..b", {TOKEN_NAME, TOKEN_CONCAT, TOKEN_NAME}},
      {"a...b", {TOKEN_NAME, TOKEN_DOTS, TOKEN_NAME}},
      {". 5", {'.', TOKEN_NUMBER}},
      {"== ~= <= >= < > = ~ :: :", {TOKEN_EQ, TOKEN_NE, TOKEN_LE, TOKEN_GE, '<', '>', '=', '~',
                                    TOKEN_DBCOLON, ':'}},
      {"[a", {'[', TOKEN_NAME}},
      {"x-y --comment\nz", {TOKEN_NAME, '-', TOKEN_NAME, TOKEN_NAME}},
      {"$ \xC3", {'$', 195}},
      {"_x9 x_ X", {TOKEN_NAME, TOKEN_NAME, TOKEN_NAME}},
      {"{}()#^%;,", {'{', '}', '(', ')', '#', '^', '%', ';', ','}},
  };
  for (const Case &c : cases) {
    CompilerState s;
    EXPECT_EQ(codes(tokenize(s, c.source)), c.tokens) << c.source;
  }
}

TEST(Lexer, ZeroByteIsAToken) {
  CompilerState s;
  // The explicit length keeps the text after the zero byte; without it the string would end at
  // "a". The zero comes back as token code 0 and doesn't end the input.
  std::vector<TokenRecord> t = tokenize(s, std::string("a\0b", 3));
  EXPECT_EQ(codes(t), (std::vector<int>{TOKEN_NAME, 0, TOKEN_NAME}));
}

TEST(Lexer, ReservedWordsAreNumberedInOrder) {
  std::string source;
  // Joins the reserved words in table order, each followed by a space so that two neighbours can't
  // merge into one name.
  for (int i = 0; i < RESERVED_WORD_COUNT; i++) source += std::string(TOKEN_TEXTS[i]) + " ";
  source += "andx While";  // neither is reserved
  CompilerState s;
  std::vector<TokenRecord> t = tokenize(s, source);
  ASSERT_EQ(t.size(), static_cast<size_t>(RESERVED_WORD_COUNT + 2));
  // Word i of the table must have code FIRST_RESERVED + i, so the table and the token codes have
  // to be changed together.
  for (int i = 0; i < RESERVED_WORD_COUNT; i++) EXPECT_EQ(t[i].token, FIRST_RESERVED + i);
  EXPECT_EQ(t[RESERVED_WORD_COUNT].token, TOKEN_NAME);
  EXPECT_EQ(t[RESERVED_WORD_COUNT + 1].token, TOKEN_NAME);
  // Fixed numbers catch a shift that the relative check above would miss, such as a moved
  // FIRST_RESERVED.
  EXPECT_EQ(TOKEN_WHILE, 278);
  EXPECT_EQ(TOKEN_STRING, 289);
}

// Values are compared as printed text. In hexadecimal, 'e' is a digit and 'p' starts a binary
// exponent: 0x1e1 is 256 + 224 + 1 = 481, 0xA.8p1 is 10.5 * 2 = 21, and 0xffP-4 is 255 / 16 =
// 15.9375. A leading zero doesn't mean octal, so 007 is 7.
TEST(Lexer, Numerals) {
  struct Case {
    const char *source;
    const char *value;
  } cases[] = {
      {"0x10", "16"},   {"0xA.8p1", "21"}, {"1e-2", "0.01"}, {".5", "0.5"},
      {"3.", "3"},      {"0x1e1", "481"},  {"1E+2", "100"},  {"0X1P4", "16"},
      {"0x.8", "0.5"},  {"007", "7"},      {"2.5e1", "25"},  {"0xffP-4", "15.9375"},
  };
  for (const Case &c : cases) {
    CompilerState s;
    std::vector<TokenRecord> t = tokenize(s, c.source);
    // A count of one shows that no part of the numeral was left over as a second token, and it
    // guards the index below.
    ASSERT_EQ(t.size(), 1u) << c.source;
    EXPECT_EQ(t[0].token, TOKEN_NUMBER) << c.source;
    EXPECT_EQ(t[0].text, c.value) << c.source;
  }
}

TEST(Lexer, MalformedNumbers) {
  // Each numeral is read whole, hexadecimal letters and dots included.
  const char *cases[] = {"0x", "1e", "12abc", "3..2", "0x1p", "1.2.3", "0xg"};
  for (const char *source : cases) {
    CompilerState s;
    std::string error;
    tokenize(s, source, &error);
    // 'g' can't belong to a numeral, so reading stops before it and the message quotes only "0x".
    // The other cases are quoted in full.
    std::string numeral = std::string(source) == "0xg" ? "0x" : source;
    EXPECT_EQ(error, "t:1: malformed number near '" + numeral + "'") << source;
  }
}

TEST(Lexer, ShortStringEscapes) {
  struct Case {
    const char *source;
    // A std::string rather than a C string, because the value for '\0' holds a zero byte that a
    // plain pointer would lose.
    std::string value;
  } cases[] = {
      {"'\\65\\066\\0067'", "AB\0067"},
      {"'\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\''", "\a\b\f\n\r\t\v\\\"'"},
      {"'\\x41\\x7a\\xFF'", "Az\xFF"},
      {"\"it's\"", "it's"},
      {"'a\\z  \n\n  b'", "ab"},
      {"'a\\z'", "a"},
      {"'a\\\nb'", "a\nb"},
      {"'a\\\r\nb'", "a\nb"},
      {"'\\0'", std::string("\0", 1)},
      {"'\\255'", "\xFF"},
      {"''", ""},
  };
  // A decimal escape takes at most three digits, so \0067 is byte 6 followed by the character '7'.
  // \z drops all the white space after it, line breaks included, and may also stand right before
  // the closing quote. An escaped line break becomes a single '\n' even when the source has
  // "\r\n".
  for (const Case &c : cases) {
    CompilerState s;
    std::vector<TokenRecord> t = tokenize(s, c.source);
    ASSERT_EQ(t.size(), 1u) << c.source;
    EXPECT_EQ(t[0].token, TOKEN_STRING);
    EXPECT_EQ(t[0].text, c.value) << c.source;
  }
}

TEST(Lexer, EscapesCountLines) {
  CompilerState s;
  std::vector<TokenRecord> t = tokenize(s, "'a\\z \n\r\n  \r b' x '\\\n' y");
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].text, "ab");
  // A string that spans lines carries the line it ends on, not the one it starts on.
  EXPECT_EQ(t[0].line, 4);
  EXPECT_EQ(t[1].line, 4);
  EXPECT_EQ(t[3].line, 5);
}

// Only a closing bracket with the same number of '=' ends the string, so "]=]" and "]]" are plain
// text inside "[==[". In "[=[]]]=]" the first two brackets are content and the third opens the
// closer. Every form of line break is stored as one '\n', and a break right after the opening
// bracket is dropped.
TEST(Lexer, LongStrings) {
  struct Case {
    const char *source;
    const char *value;
  } cases[] = {
      {"[[abc]]", "abc"},
      {"[==[\nx]=]y]]z]==]", "x]=]y]]z"},  // first line break dropped
      {"[[\n\nx]]", "\nx"},
      {"[[a\r\nb\n\rc\r\rd]]", "a\nb\nc\n\nd"},
      {"[=[]]]=]", "]]"},
      {"[[]]", ""},
  };
  for (const Case &c : cases) {
    CompilerState s;
    std::vector<TokenRecord> t = tokenize(s, c.source);
    ASSERT_EQ(t.size(), 1u) << c.source;
    EXPECT_EQ(t[0].token, TOKEN_STRING);
    EXPECT_EQ(t[0].text, c.value) << c.source;
  }
}

TEST(Lexer, Comments) {
  CompilerState s;
  std::vector<TokenRecord> t =
      tokenize(s, "--[==[ x\n ]] ]=] \n ]==] a --[= \n b --[[x]] c -- [[\n d --");
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].text, "a");
  EXPECT_EQ(t[0].line, 3);
  EXPECT_EQ(t[1].text, "b");
  EXPECT_EQ(t[1].line, 4);
  EXPECT_EQ(t[2].text, "c");
  EXPECT_EQ(t[3].text, "d");
  EXPECT_EQ(t[3].line, 5);
}

TEST(Lexer, LineBreakForms) {
  // "\r\n" and "\n\r" are one break each; "\n\n" and "\r\r" are two.
  CompilerState s;
  std::vector<TokenRecord> t = tokenize(s, "a\r\nb\n\rc\n\nd\r\re\nf\rg");
  std::vector<int> lines;
  for (const TokenRecord &r : t) lines.push_back(r.line);
  // Traced: b and c each follow one paired break (2, 3), d and e each follow two breaks (5, 7),
  // and f and g each follow a single '\n' or '\r' (8, 9).
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 3, 5, 7, 8, 9}));
}

TEST(Lexer, LongNameGrowsTheBuffer) {
  CompilerState s;
  // Long enough that the name can't fit the buffer's first size. The x behind it shows that
  // reading goes on at the right byte afterwards.
  std::string name(5000, 'n');
  std::vector<TokenRecord> t = tokenize(s, name + " x");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text, name);
}

TEST(Lexer, ErrorMessages) {
  struct Case {
    const char *source;
    const char *message;
  } cases[] = {
      {"'\\256'", "t:1: decimal escape too large near '\\256'"},
      {"'\\x4g'", "t:1: hexadecimal digit expected near '\\x4g'"},
      {"'\\xg'", "t:1: hexadecimal digit expected near '\\xg'"},
      {"'\\x", "t:1: hexadecimal digit expected near '\\x'"},
      {"'\\q'", "t:1: invalid escape sequence near '\\q'"},
      {"'abc", "t:1: unfinished string near <eof>"},
      {"'abc\\", "t:1: unfinished string near <eof>"},
      {"\n'abc\nx'", "t:2: unfinished string near ''abc'"},
      {"[=a", "t:1: invalid long string delimiter near '[='"},
      {"[==x", "t:1: invalid long string delimiter near '[=='"},
      {"x [[abc\n", "t:2: unfinished long string near <eof>"},
      {"--[[abc\n\n", "t:3: unfinished long comment near <eof>"},
      {"[==[ ]=] ]]", "t:1: unfinished long string near <eof>"},
  };
  for (const Case &c : cases) {
    CompilerState s;
    // Stays empty when the source is read without an error, so a case that is wrongly accepted
    // fails the comparison too.
    std::string error;
    tokenize(s, c.source, &error);
    EXPECT_EQ(error, c.message) << c.source;
  }
}

TEST(Lexer, LexicalErrorsThroughTheLoader) {
  // The same messages reach kez_load, with the chunk id of the name.
  CompilerState s;
  // A name that starts with '@' is shown without that sign. The second load below passes the
  // source text itself as the name, which is shown as [string "..."].
  EXPECT_EQ(s.load("x = '\\q'", "@dir/file.kez"), KEZ_STATUS_SYNTAX_ERROR);
  EXPECT_EQ(s.top_text(), "dir/file.kez:1: invalid escape sequence near '\\q'");
  EXPECT_EQ(s.load("x = 1e", "x = 1e"), KEZ_STATUS_SYNTAX_ERROR);
  EXPECT_EQ(s.top_text(), "[string \"x = 1e\"]:1: malformed number near '1e'");
}

}  // namespace
