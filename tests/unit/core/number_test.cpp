/*
 * Checks conversions between numbers and text, arithmetic, compact integer encodings, character
 * classes, chunk names and formatted messages. Many of the tests are tables of inputs and expected
 * results passed straight to core functions without a state. The formatting tests do need one,
 * because text_pushformat leaves its result on the thread's stack and reports a bad directive by
 * raising an error. The last two tests compare the number conversions with snprintf and strtod
 * over edge cases and seeded random values, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/number.h"
#include "core/text.h"
#include "core/chartype.h"
#include "core_fixture.h"

// The size is passed along with the pointer, so a text with a zero byte inside its length, such as
// "1\0", is refused and not read as 1.
static bool convert(const std::string &text, double *out) {
  return num_string_to_number(text.c_str(), text.size(), out);
}

// The whole text must form one number, with white space allowed on both sides. In hexadecimal an e
// is a digit, so "0x1e1" is 256 + 224 + 1 = 481, and a p scales by a power of two: "0xA.8p1" is
// 10.5 * 2 = 21.
TEST(NumberTextTest, Conversions) {
  const struct {
    const char *text;
    double value;
  } good[] = {
      {" 10 ", 10},      {"10", 10},          {"\t\n10\r\v\f", 10}, {"1e1", 10},      {"0x10", 16},
      {"0x1P4", 16},     {"0x.8", 0.5},       {"0xA.8p1", 21},      {"0x1e1", 481},   {"-0x10", -16},
      {"  +0XfF  ", 255}, {"0x1p-2", 0.25},   {".5", 0.5},          {"5.", 5},        {"-2.5e-3", -0.0025},
      {"0x8.", 8},       {"0x1P+1", 2},       {"1E+2", 100},
  };
  for (const auto &c : good) {
    double v = -12345;
    EXPECT_TRUE(convert(c.text, &v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  // Some of these, such as "inf" and "nan", would be accepted by strtod and must still be refused.
  // Others stop halfway, with a prefix or an exponent mark that no digit follows.
  const std::string bad[] = {
      "10x", "inf", "nan", "-NaN", "0xn", "", "   ", "0x", "0x.", "0x1p", "0x1p+", "1e",
      std::string("1\0", 2), "1 2", "0x1g", "--1", "infinity", "0x1.8p1x", "e5",
  };
  for (const auto &text : bad) {
    double v = -12345;
    EXPECT_FALSE(convert(text, &v)) << '"' << text << '"';
    EXPECT_EQ(v, -12345) << "untouched on failure";
  }
}

// Unlike the full conversion, this routine accepts a valid prefix and reports through end where it
// stopped. With no digits at all, end goes back to the start of the text. For "  0x10 rest" the
// two blanks count, so end is 6 characters in.
TEST(NumberTextTest, HexRoutineStopsWhereValid) {
  char *end;
  const char *t1 = "0x1p";
  EXPECT_EQ(num_hex_string_to_number(t1, &end), 1);
  EXPECT_EQ(end, t1 + 3) << "the p without digits is not consumed";
  const char *t2 = "0x";
  EXPECT_EQ(num_hex_string_to_number(t2, &end), 0);
  EXPECT_EQ(end, t2);
  const char *t3 = "  0x10 rest";
  EXPECT_EQ(num_hex_string_to_number(t3, &end), 16);
  EXPECT_EQ(end, t3 + 6);
  const char *t4 = "0x1p99999999999999999999";  // saturated exponent
  EXPECT_TRUE(std::isinf(num_hex_string_to_number(t4, &end)));
  EXPECT_EQ(*end, '\0');
  const struct {
    int c, v;
  } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'c', 12}};
  for (auto &d : digits) EXPECT_EQ(num_hex_digit_value(d.c), d.v);
}

// Text carries 14 significant digits: 123456789012345678 is rounded to 1.2345678901235e+17.
// Negative zero keeps its sign, and the returned length leaves out the terminator.
TEST(NumberTextTest, NumberToText) {
  const struct {
    double n;
    const char *text;
  } cases[] = {{10, "10"},        {-0.5, "-0.5"}, {1e100, "1e+100"}, {1.0 / 3, "0.33333333333333"},
               {123456789012345678.0, "1.2345678901235e+17"}, {-0.0, "-0"}};
  for (auto &c : cases) {
    char buffer[NUMBER_BUFFER_SIZE];
    int l = num_to_text(c.n, buffer);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(l, static_cast<int>(std::strlen(c.text)));
  }
}

// The modulo is a - floor(a / b) * b, so its sign follows the divisor: for -5.5 and 2 the floor is
// -3 and the result 0.5; for 5.5 and -2 it is -0.5. Negation ignores the second operand, and an
// unknown operation gives 0.
TEST(ArithTest, Operations) {
  const struct {
    int op;
    double a, b, r;
  } cases[] = {
      {ARITH_ADD, 1, 2, 3},     {ARITH_SUB, 1, 2, -1},     {ARITH_MUL, 3, -2, -6},
      {ARITH_DIV, 1, 4, 0.25},  {ARITH_MOD, 5.5, 2, 1.5},  {ARITH_MOD, -5.5, 2, 0.5},
      {ARITH_MOD, 5.5, -2, -0.5}, {ARITH_MOD, -6, 3, 0},   {ARITH_POW, 2, 10, 1024},
      {ARITH_POW, 4, 0.5, 2},   {ARITH_UNM, 3, 99, -3},    {ARITH_DIV, 1, 0, INFINITY},
      {ARITH_DIV, -1, 0, -INFINITY}, {42, 1, 2, 0},
  };
  for (auto &c : cases) EXPECT_EQ(num_arith(c.op, c.a, c.b), c.r) << c.op << " " << c.a << " " << c.b;
  EXPECT_TRUE(std::isnan(num_arith(ARITH_MOD, 5, 0)));
  EXPECT_TRUE(std::isnan(num_arith(ARITH_MOD, 5, INFINITY)));
  EXPECT_TRUE(std::isnan(num_arith(ARITH_DIV, 0, 0)));
}

// Values below 8 stand for themselves. Above that the low three bits m and the higher bits e
// decode to (m + 8) * 2^(e - 1): 100 becomes byte 37, which is e = 4 and m = 5, and decodes to 13
// * 8 = 104.
TEST(FloatByteTest, EncodeRoundsUp) {
  const struct {
    unsigned x;
    int byte;
    int decoded;
  } cases[] = {{0, 0, 0},   {7, 7, 7},       {8, 8, 8},       {15, 15, 15},
               {16, 16, 16}, {17, 17, 18},   {100, 37, 104},  {1000, 64, 1024}};
  for (auto &c : cases) {
    EXPECT_EQ(num_int_to_float_byte(c.x), c.byte) << c.x;
    EXPECT_EQ(num_float_byte_to_int(c.byte), c.decoded) << c.x;
  }
  // The decoded value may exceed x but must not fall below it, or a size stored this way would
  // come back too small.
  for (unsigned x = 0; x < 100000; x += 7) {
    int d = num_float_byte_to_int(num_int_to_float_byte(x));
    EXPECT_GE(d, static_cast<int>(x));
    EXPECT_LE(d, static_cast<int>(x + x / 8 + 1)) << "error stays within one mantissa step";
  }
  // Even the largest 32-bit input has to fit in one byte.
  int top = num_int_to_float_byte(0xFFFFFFFFu);
  EXPECT_GE(top, 0);
  EXPECT_LE(top, 255);
}

// The result is the smallest l for which 2^l is at least x, so 256 gives 8 and 257 gives 9. The
// largest unsigned value gives 32, one more than the highest bit number.
TEST(CeilLog2Test, Values) {
  const struct {
    unsigned x;
    int l;
  } cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {255, 8}, {256, 8}, {257, 9},
               {65536, 16}, {65537, 17}, {1u << 30, 30}, {(1u << 30) + 1, 31}, {0xFFFFFFFFu, 32}};
  for (auto &c : cases) EXPECT_EQ(num_ceil_log2(c.x), c.l) << c.x;
}

// Ties go to the even neighbour: 2.5 gives 2, but 3.5 gives 4. The unsigned conversion wraps
// modulo 2^32, so -1 gives 4294967295.
TEST(NumberToIntTest, RoundsToNearestEven) {
  const struct {
    double n;
    int32_t i;
  } cases[] = {{0, 0},   {-0.0, 0}, {3, 3},    {-7, -7},   {2.5, 2},   {3.5, 4},
               {-1.5, -2}, {0.4, 0}, {2147483647.0, 2147483647}, {-2147483648.0, INT32_MIN}};
  for (auto &c : cases) EXPECT_EQ(num_to_int(c.n), c.i) << c.n;
  EXPECT_EQ(num_to_uint32(4294967295.0), 4294967295u);
  EXPECT_EQ(num_to_uint32(-1.0), 4294967295u);
}

// The expected number is the sum of the class bits: 'a' has 16 + 4 + 1 = 21, while 'g' lacks the
// 16 because it is no hexadecimal digit. The lookup must also accept -1, which belongs to no
// class.
TEST(CharClassTest, TellingRows) {
  const struct {
    int c;
    int classes;
  } cases[] = {{'a', 21}, {'g', 5},  {'0', 22}, {'_', 5}, {' ', 12}, {'\t', 8}, {'.', 4},
               {'F', 21}, {'Z', 5},  {'~', 4},  {127, 0}, {128, 0},  {255, 0},  {0, 0},
               {'\r', 8}, {14, 0},   {-1, 0}};
  for (auto &c : cases) {
    int k = 0;
    for (int bit = 1; bit <= 16; bit <<= 1)
      if (char_has_class(c.c, static_cast<uint8_t>(bit))) k |= bit;
    EXPECT_EQ(k, c.classes) << c.c;
  }
  EXPECT_TRUE(char_is_alnum('7'));
  EXPECT_TRUE(char_is_alnum('q'));
  EXPECT_FALSE(char_is_alnum('-'));
  EXPECT_FALSE(char_is_alpha(static_cast<char>(0xE9))) << "no locale letters";
}

// An id has at most 59 characters plus the terminator. A long "@" name keeps its end, "..." and 56
// characters, while a long "=" name keeps its first 59. Other sources show only their first line
// in a wrapper, and 44 characters is the longest line shown without dots.
TEST(ChunkIdTest, Shapes) {
  std::string file70(70, 'f');
  file70[0] = 'A';
  file70[69] = 'Z';
  std::string line45(45, 'x');
  std::string line44(44, 'y');
  std::string name80(80, 'n');
  const struct {
    std::string source;
    std::string id;
  } cases[] = {
      {"=stdin", "stdin"},
      {"@script.kez", "script.kez"},
      {"x = 1", "[string \"x = 1\"]"},
      {"first line\nsecond", "[string \"first line...\"]"},
      {line44, "[string \"" + line44 + "\"]"},
      {line45, "[string \"" + line45 + "...\"]"},
      {"@" + file70, "..." + file70.substr(70 - 56)},
      {"=" + name80, name80.substr(0, 59)},
      {"=" + std::string(59, 'e'), std::string(59, 'e')},
      {"\nafter", "[string \"...\"]"},
      {"", "[string \"\"]"},
  };
  for (auto &c : cases) {
    char out[KEZ_CHUNK_ID_SIZE];
    // With the buffer filled beforehand, a terminator found in it must have been written by the
    // call.
    std::memset(out, '#', sizeof out);
    text_chunkid(out, c.source.c_str(), KEZ_CHUNK_ID_SIZE);
    EXPECT_EQ(std::string(out), c.id) << c.source;
    EXPECT_LE(std::strlen(out), 59u);
  }
}

using FormatTest = CoreTest;

TEST_F(FormatTest, Directives) {
  Value *top = T->top;
  int x = 0;
  const char *text = text_pushformat(T, "a%sb%dc%fd%ce%%f", "S", 42, 2.5, 'Z');
  EXPECT_STREQ(text, "aSb42c2.5dZe%f");
  EXPECT_EQ(T->top, top + 1) << "one string is left";
  EXPECT_TRUE(val_is_string(T->top - 1));
  // The text belongs to the pushed string, so it is compared before the pop. Popping after each
  // call brings the stack back to the level checked at the end.
  T->top--;
  EXPECT_STREQ(text_pushformat(T, "no directives"), "no directives");
  T->top--;
  EXPECT_STREQ(text_pushformat(T, "%s|%s", static_cast<const char *>(nullptr), ""), "(null)|");
  T->top--;
  EXPECT_STREQ(text_pushformat(T, "%f %f %d", 1e100, 1.0 / 3, -7), "1e+100 0.33333333333333 -7");
  T->top--;
  char expected[64];
  std::snprintf(expected, sizeof expected, "<%p>", static_cast<void *>(&x));
  EXPECT_STREQ(text_pushformat(T, "<%p>", static_cast<void *>(&x)), expected);
  T->top--;
  std::string long_arg(200, 'w');
  EXPECT_EQ(std::string(text_pushformat(T, "[%s]", long_arg.c_str())), "[" + long_arg + "]");
  T->top--;
  // %c with a zero byte keeps it in the string.
  text_pushformat(T, "%c", 0);
  EXPECT_EQ(val_string(T->top - 1)->length, 1u);
  T->top--;
  EXPECT_EQ(T->top, top);
}

TEST_F(FormatTest, ManyDirectivesGrowTheStack) {
  std::string format;
  for (int i = 0; i < 40; i++) format += "%d,";
  // 40 directives need 81 slots, more than a native frame is promised.
  ProtectedResult r = run_protected(T, [&](KezThread *L) {
    // Each directive pushes the literal text before it and then its value, and the tail adds one
    // more piece: 2 * 40 + 1 = 81.
    const char *s = text_pushformat(L, format.c_str(), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                    14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                    30, 31, 32, 33, 34, 35, 36, 37, 38, 39);
    std::string expected;
    for (int i = 0; i < 40; i++) expected += std::to_string(i) + ",";
    EXPECT_EQ(std::string(s), expected);
  });
  EXPECT_EQ(r.status, KEZ_STATUS_OK);
}

TEST_F(FormatTest, UnknownDirectiveRaises) {
  ProtectedResult r = run_protected(T, [](KezThread *L) { text_pushformat(L, "value %q here", 1); });
  EXPECT_EQ(r.status, KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(r.message, "invalid option '%q' to 'kez_pushfstring'");
}

// Whole numbers are written without the host formatter; the text must be
// exactly what NUMBER_FORMAT gives, at the edges of the 14-digit range too.
TEST(NumberTextTest, WholeNumbersAgreeWithTheNumberFormat) {
  // 1e14 - 1 is the largest whole number that fits in 14 digits; 1e14 needs 15 and switches to the
  // exponent form.
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 9.0, 10.0, 99.0, 100.0, 1e14 - 1, -(1e14 - 1),
                                1e14, -1e14, 1e14 + 1, 1e15, 9007199254740992.0, 0.5, -0.5, 1e-300,
                                123456.75, 4294967296.0, -2147483648.0, 1e300, HUGE_VAL, -HUGE_VAL,
                                std::nan("")};
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; i++) {
    // Choosing the power of ten first spreads the values over all lengths up to 15 digits. Power 0
    // yields only zeros, which are negative for even i.
    double magnitude = std::pow(10.0, static_cast<double>(random() % 16));
    double v = std::floor(static_cast<double>(random() % 1000000007) / 1000000007.0 * magnitude);
    values.push_back(i % 2 ? v : -v);
  }
  for (double v : values) {
    char expected[NUMBER_BUFFER_SIZE];
    int expected_length = std::snprintf(expected, sizeof expected, NUMBER_FORMAT, v);
    char got[NUMBER_BUFFER_SIZE];
    std::memset(got, 'x', sizeof got);
    int length = num_to_text(v, got);
    ASSERT_EQ(length, expected_length) << v;
    ASSERT_STREQ(got, expected) << "terminated text of " << v;
  }
}

// Whole decimal texts are read without the host conversion; they must give
// what it gives, sign of zero included, and the same refusals.
TEST(NumberTextTest, DecimalTextsAgreeWithTheHostConversion) {
  // The samples include texts of 15 and 16 digits, signs without digits, doubled signs, leading
  // zeros and every kind of white space on either side.
  std::vector<std::string> texts = {"0", "-0", "+0", "12", " 12", "12 ", "\t-42\n", "+7", "-",
                                    "+", "", " ", "1 2", "--1", "+-1", "00012", "999999999999999",
                                    "1000000000000000", "-123456789012345", "12a", "a12",
                                    std::string("12\0", 3), "\v\f\r 5 \v\f\r"};
  std::mt19937_64 random(11);
  for (int i = 0; i < 2000; i++) {
    std::string t = std::to_string(random() % 1000000000000000ull);
    if (i % 3 == 0) t = "-" + t;
    if (i % 5 == 0) t = " " + t + "  ";
    texts.push_back(t);
  }
  for (const std::string &t : texts) {
    double got = 12345.0;
    bool ok = num_string_to_number(t.c_str(), t.size(), &got);
    char *end;
    double want = std::strtod(t.c_str(), &end);
    bool converted = end != t.c_str();
    while (*end != '\0' && std::strchr(" \t\n\v\f\r", *end) != nullptr) end++;
    // strtod stops at a zero byte, so for "12\0" with size 3 end is one short of the full size and
    // a refusal is expected.
    bool want_ok = converted && end == t.c_str() + t.size();
    ASSERT_EQ(ok, want_ok) << "\"" << t << "\"";
    if (ok) {
      ASSERT_EQ(got, want) << t;
      // Equality treats 0 and -0 as the same value, so the sign needs its own check.
      ASSERT_EQ(std::signbit(got), std::signbit(want)) << t;
    }
  }
}
