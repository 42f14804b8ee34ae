// string.format writes the common conversions itself: every result must be
// byte for byte what the host formatter gives for the same specification.
#include <climits>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "api/api_fixture.h"

namespace {

// Runs one specification through the interpreter with format() and through snprintf with host(),
// so that the tests can compare the two texts.
class StringFormatTest : public ApiLibTest {
 protected:
  void SetUp() override {
    ApiLibTest::SetUp();
    // The global serves both the format() helper, which fetches it by name, and the script in the
    // last test.
    ok("format = string.format");
  }

  // string.format(spec, value) through the API; value is pushed by push.
  template <typename Push>
  std::string format(const std::string &spec, Push push) {
    kez_readglobal(T, "format");
    kez_pushbytes(T, spec.data(), spec.size());
    push();
    // Two arguments, the specification and the one value that push must leave, and one result. On
    // failure the error message takes the result's place, so the lines below read and pop one
    // value either way and the stack stays level over many calls.
    int status = kez_pcall(T, 2, 1, 0, 0, nullptr);
    std::string result = text(-1);
    kez_pop(T, 1);
    EXPECT_EQ(status, KEZ_STATUS_OK) << spec << ": " << result;
    return result;
  }

  // The value goes through a variadic call, so V must be the type the conversion reads: double for
  // %f, int for %d, unsigned for %x, const char * for %s.
  template <typename V>
  static std::string host(const std::string &spec, V value) {
    // The longest text here is 1e300 with "%.99f": 301 digits, a point and 99 decimals, 401 in
    // all. New specifications must stay below 600, because snprintf returns the full length even
    // when it cuts the text.
    char buffer[600];
    int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
    return std::string(buffer, static_cast<size_t>(n));
  }
};

// Doubles of every magnitude the fixed-point writer handles and beyond,
// with exact ties (binary fractions) and values next to them.
std::vector<double> sample_doubles() {
  std::vector<double> v = {0.0,     -0.0,   0.5,      1.5,       2.5,        -2.5,
                           0.125,   0.375,  1234.5625, 0.0625,   -0.0001,    1e-5,
                           0.05,    0.15,   0.25,     0.35,      999.9995,   9.9999999,
                           1e15,    1e15 - 0.5, 1e17, 1e18,      1e19,       123456789012345678.0,
                           5e-324,  2.2250738585072014e-308, 1e-300, 4503599627370495.5,
                           9007199254740993.0, 1.0 / 3, 2.0 / 3, 1e300, HUGE_VAL, -HUGE_VAL,
                           std::nan("")};
  // The fixed seed makes a failure repeat on the next run.
  std::mt19937_64 random(12345);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 20);
  for (int i = 0; i < 3000; i++) {
    double x = unit(random) * std::pow(10.0, exponent(random));
    if (i % 2) x = -x;
    v.push_back(x);
    // Binary fractions land on exact ties for short precisions.
    v.push_back(std::ldexp(std::floor(x * 1024), -10));
    // The neighbour one step nearer zero must round down where the tie itself may go up: 1.5 gives
    // 2 with "%.0f", but the double just below it gives 1.
    v.push_back(std::nextafter(std::ldexp(std::floor(x * 1024), -10), 0.0));
  }
  return v;
}

// About 9000 doubles meet 21 specifications. Flags are also combined where one overrides another,
// as "-" does "0" in "%0-8.1f|".
TEST_F(StringFormatTest, FixedPointAgreesWithHostFormatter) {
  const char *specs[] = {"%f",     "%.0f",   "%.1f",     "%.2f",  "%.3f", "%9.3f",
                         "%-12.4f|", "%012.5f", "%+.2f",  "% .2f", "%+-10.3f|", "%.17f",
                         "%.15f",  "%5.2f",  "%#.0f",    "%0-8.1f|", "%+08.2f", "%.18f",
                         "%99.2f", "%-99.0f|", "%.99f"};
  for (double x : sample_doubles())
    for (const char *spec : specs) {
      std::string got = format(spec, [&] { kez_pushnumber(T, x); });
      // Comparing text rather than numbers covers NaN and the sign of -0.0 as well. The assertion
      // ends the test at the first mismatch instead of reporting thousands.
      ASSERT_EQ(got, host(spec, x)) << spec << " of " << x;
    }
}

TEST_F(StringFormatTest, IntegersAgreeWithHostFormatter) {
  std::vector<int64_t> values = {0, 1, -1, 7, -7, 42, 255, 256, 4095, 65535, INT_MAX, INT_MIN,
                                 INT_MAX - 1, 1000000000, -1000000000};
  std::mt19937 random(99);
  // Shifting by 0 to 30 bits spreads the values over all magnitudes, from the full 32-bit range
  // down to -2..1.
  for (int i = 0; i < 300; i++) values.push_back(static_cast<int32_t>(random()) >> (i % 31));
  const char *signed_specs[] = {"%d",  "%5d",   "%-5d|", "%05d", "%+d",  "% d",  "%+05d",
                                "%-+6d|", "% 06d", "%.3d", "%i",  "%12i", "%-012d|", "%99d"};
  const char *unsigned_specs[] = {"%x",  "%8X",  "%-8x|", "%08x",  "%o",  "%u", "%+x",
                                  "% u", "%#x",  "%.4x",  "%#o",   "%011o", "%X", "%-99u|"};
  for (int64_t v : values) {
    for (const char *spec : signed_specs) {
      // Every value fits in 32 bits, so the conversion to double is exact.
      std::string got = format(spec, [&] { kez_pushnumber(T, static_cast<double>(v)); });
      ASSERT_EQ(got, host(spec, static_cast<int>(v))) << spec << " of " << v;
    }
    // Negative values wrap modulo 2^32, so -1 is tested as 4294967295. The wrapped value is what
    // gets pushed, so format never sees a negative number here.
    unsigned u = static_cast<unsigned>(v);
    for (const char *spec : unsigned_specs) {
      std::string got = format(spec, [&] { kez_pushnumber(T, static_cast<double>(u)); });
      ASSERT_EQ(got, host(spec, u)) << spec << " of " << u;
    }
  }
  // Fractions are cut toward zero first.
  EXPECT_EQ(format("%05d", [&] { kez_pushnumber(T, -41.9); }), "-0041");
  // 255.99 becomes 255, hence "ff"; rounding would give 256 and "100".
  EXPECT_EQ(format("%x", [&] { kez_pushnumber(T, 255.99); }), "ff");
}

TEST_F(StringFormatTest, StringsAgreeWithHostFormatter) {
  // The lengths 99, 100 and 150 sit at and beyond the largest width and precision below: "%99s"
  // adds no padding to any of them, and "%.99s" cuts only the last two.
  std::vector<std::string> values = {"", "a", "abc", "hello world", std::string(99, 'x'),
                                     std::string(100, 'y'), std::string(150, 'z')};
  const char *specs[] = {"%s", "%10s", "%-10s|", "%.3s", "%5.2s", "%-5.1s|", "%.0s",
                         "%.99s", "%99s", "%-99s|", "[%s]"};
  for (const std::string &s : values)
    for (const char *spec : specs) {
      std::string got = format(spec, [&] { kez_pushbytes(T, s.data(), s.size()); });
      ASSERT_EQ(got, host(spec, s.c_str())) << spec << " of " << s.size() << " bytes";
    }
  // Short strings stop at a zero byte, as the host formatter sees them:
  // for each length up to 20, a zero at each place, or none.
  for (size_t length = 1; length <= 20; length++)
    for (size_t at = 0; at <= length; at++) {
      std::string s(length, 'w');
      // Distinct letters make a shifted or repeated byte visible. The longest string has 20 bytes,
      // so "%21s|" pads every one.
      for (size_t i = 0; i < length; i++) s[i] = static_cast<char>('a' + i);
      if (at < length) s[at] = '\0';
      for (const char *spec : {"%s|", "%-9s|", "%21s|"}) {
        std::string got = format(spec, [&] { kez_pushbytes(T, s.data(), s.size()); });
        ASSERT_EQ(got, host(spec, s.c_str())) << spec << " of " << length << " bytes, zero at " << at;
      }
    }
  // The explicit length keeps the bytes after the zero, which a plain literal would lose. Padding
  // then counts only the visible "ab", giving two spaces at width 4.
  std::string zero("ab\0cd", 5);
  EXPECT_EQ(format("%-4s|", [&] { kez_pushbytes(T, zero.data(), zero.size()); }), "ab  |");
  EXPECT_EQ(format("%.4s", [&] { kez_pushbytes(T, zero.data(), zero.size()); }), "ab");
}

// Many items in one format, with the converted values of "%s" on the stack
// while the result buffer outgrows its inline area.
TEST_F(StringFormatTest, ManyItemsAcrossBufferGrowth) {
  // Each of the 300 items takes four arguments, so 1200 values are unpacked onto the stack. An
  // item is 5 + 6 + 8 padded characters, four separators and the hex digits, hence 300 * 23 + hex
  // in the last check, which also catches text that gmatch passed over. The tolerance 0.00051 sits
  // just above the 0.0005 that rounding to three decimals can cost.
  ok("local parts, args = {}, {} "
     "for i = 1, 300 do "
     "  parts[i] = '%5d|%-6s|%8.3f|%x;' "
     "  args[#args + 1] = i; args[#args + 1] = 'n' .. i; "
     "  args[#args + 1] = i / 7; args[#args + 1] = i * 13 "
     "end "
     "local s = format(table.concat(parts), table.unpack(args)) "
     "local j, hex = 0, 0 "
     "for a, b, c, d in s:gmatch('( *%d+)|(n%d+ *)|( *[%d.]+)|(%x+);') do "
     "  j = j + 1 "
     "  assert(#a == 5 and tonumber(a) == j, a) "
     "  assert(#b == 6 and b:match('^n%d+') == 'n' .. j, b) "
     "  assert(#c == 8 and math.abs(tonumber(c) - j / 7) < 0.00051, c) "
     "  assert(tonumber(d, 16) == j * 13, d) "
     "  hex = hex + #d "
     "end "
     "assert(j == 300 and #s == 300 * 23 + hex, #s)");
}

}  // namespace
