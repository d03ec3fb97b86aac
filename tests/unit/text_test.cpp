/*
 * Checks the text helpers: trimming and stripping, Replicate, ASCII-only case conversion, the
 * display-case switch, thousands grouping with padding, and Pos and Compare. Results returned as
 * ShortText are cut at 255 bytes, while UpperCaseString and LowerCaseString keep the full length.
 * Most tests are tables of inputs and expected outputs, checked in a loop that labels each failure
 * with its input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/shorttext.h"
#include "lib/text.h"

namespace zepho {
namespace {

using TextFn = ShortText (*)(std::string_view);

struct TrimCase {
  // A function pointer prints as no readable name, so fn_name labels a failing case.
  const char* fn_name;
  TextFn fn;
  std::string input;
  std::string expected;
};

TEST(TextTest, TrimAndStrip) {
  // The length 7 is needed because the text starts with a NUL, which would otherwise end it at
  // once.
  const std::string controls_and_space("\0\x01\t\r\n\x1f ", 7);
  // Trim removes only spaces, so " \tx" keeps its tab. Strip removes control bytes and spaces too,
  // but not '!' (0x21) or bytes above 127 such as 0xc8.
  const TrimCase cases[] = {
      {"TrimLeft", TrimLeft, "   ", ""},
      {"TrimLeft", TrimLeft, "", ""},
      {"TrimLeft", TrimLeft, "  a b  ", "a b  "},
      {"TrimLeft", TrimLeft, "\tx", "\tx"},
      {"TrimLeft", TrimLeft, " \tx", "\tx"},
      {"TrimRight", TrimRight, "  a b  ", "  a b"},
      {"TrimRight", TrimRight, "x\r\n", "x\r\n"},
      {"TrimRight", TrimRight, "x \t ", "x \t"},
      {"StripLeft", StripLeft, controls_and_space, ""},
      {"StripLeft", StripLeft, controls_and_space + "a\x01", "a\x01"},
      {"StripLeft", StripLeft, "\xc8 x", "\xc8 x"},
      {"StripLeft", StripLeft, "\x21x", "\x21x"},
      {"StripRight", StripRight, "DIR /S\r\n", "DIR /S"},
      {"StripRight", StripRight, controls_and_space, ""},
      {"StripRight", StripRight, "x\xc8", "x\xc8"},
      {"StripRight", StripRight, std::string("a \0", 3), "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fn(c.input).str(), c.expected) << c.fn_name << " of \"" << c.input << "\"";
  }
}

TEST(TextTest, ReplicateRepeatsAndCutsAt255) {
  struct Case {
    int count;
    std::string text;
    std::string expected;
  };
  // 128 copies would be 256 bytes; the last "b" is dropped.
  std::string ab_cut;
  for (int i = 0; i < 127; ++i) ab_cut += "ab";
  ab_cut += 'a';
  // A count of zero or less, or empty text, gives "" even for a million copies, and 300 spaces are
  // cut to 255.
  const Case cases[] = {
      {3, "ab", "ababab"},
      {1, "xyz", "xyz"},
      {0, "ab", ""},
      {-5, "ab", ""},
      {1000000, "", ""},
      {300, " ", std::string(255, ' ')},
      {128, "ab", ab_cut},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Replicate(c.count, c.text).str(), c.expected) << c.count << " x \"" << c.text << "\"";
  }
}

TEST(TextTest, CaseConversionTouchesOnlyAsciiLetters) {
  // Every byte value is tried. Bytes 128 to 255 become negative chars here and must come back
  // unchanged, as must every non-letter.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool lower = b >= 'a' && b <= 'z';
    const bool upper = b >= 'A' && b <= 'Z';
    EXPECT_EQ(UpCase(c), lower ? static_cast<char>(b - 32) : c) << "byte " << b;
    EXPECT_EQ(LowCase(c), upper ? static_cast<char>(b + 32) : c) << "byte " << b;
  }
  // The punctuation ~@[`{ sits next to the ASCII letters and must not shift, nor may bytes above
  // 127.
  const std::string mixed = "Read.Me 1-2_\x84\x8e\xe1\xff~@[`{";
  EXPECT_EQ(UpperCase(mixed).str(), "READ.ME 1-2_\x84\x8e\xe1\xff~@[`{");
}

TEST(TextTest, CaseConversionOfLongText) {
  const std::string long_text(300, 'q');
  const ShortText cut = UpperCase(long_text);
  // UpperCase returns a ShortText and is cut at 255. The String variants below keep all 300 bytes.
  EXPECT_EQ(cut.str(), std::string(255, 'Q'));
  EXPECT_EQ(UpperCaseString(long_text), std::string(300, 'Q'));
  EXPECT_EQ(LowerCaseString(std::string(300, 'Q')), long_text);
}

TEST(TextTest, DisplayCaseFollowsTheLowerCaseSwitch) {
  // The switch is global state, so the test sets it back to false at the end for later tests.
  SetLowerCaseNames(false);
  EXPECT_EQ(DisplayCase("ReadMe.Txt"), "README.TXT");
  SetLowerCaseNames(true);
  EXPECT_EQ(DisplayCase("ReadMe.Txt"), "readme.txt");
  // Byte 0x8e is not an ASCII letter, so only the extension changes.
  EXPECT_EQ(DisplayCase("\x8e-1.TXT"), "\x8e-1.txt");
  SetLowerCaseNames(false);  // the default
}

TEST(TextTest, GroupThousands) {
  struct Case {
    std::uint64_t value;
    const char* expected;
  };
  // Commas go every three digits from the right, up to the largest uint64, 20 digits in 26
  // characters.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {100000, "100,000"},
      {999999, "999,999"},
      {1000000, "1,000,000"},
      {2147483647, "2,147,483,647"},
      {4294967295u, "4,294,967,295"},
      {4294967296u, "4,294,967,296"},
      {18446744073709551615u, "18,446,744,073,709,551,615"},
  };
  for (const auto& c : cases) EXPECT_EQ(GroupThousands(c.value), c.expected) << c.value;
}

TEST(TextTest, FormatCountPadsButNeverCuts) {
  struct Case {
    std::uint64_t value;
    int width;
    const char* expected;
  };
  // Spaces pad on the left to the width: 1,234 is 5 characters, so width 11 adds 6. Wider results
  // are not cut, and a zero or negative width adds nothing.
  const Case cases[] = {
      {1234, 11, "      1,234"},
      {0, 11, "          0"},
      {1234, 5, "1,234"},
      {1234, 4, "1,234"},
      {2147483647, 11, "2,147,483,647"},
      {18446744073709551615u, 11, "18,446,744,073,709,551,615"},
      {1234, 0, "1,234"},
      {1234, -3, "1,234"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatCountText(c.value, c.width), c.expected) << c.value << " in " << c.width;
  }
}

TEST(ShortTextTest, PosFindsTheFirstOccurrence) {
  struct Case {
    std::string needle, haystack;
    int expected;
  };
  // Positions count from 1, and 0 means not found. An empty needle, or one longer than the
  // haystack, also gives 0.
  const Case cases[] = {
      {"B", "ABCB", 2}, {"AB", "ABAB", 1}, {"CB", "ABCB", 3}, {"X", "ABC", 0},
      {"ABCD", "ABC", 0}, {"", "ABC", 0},  {"\xe1", "a\xe1", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pos(c.needle, c.haystack), c.expected) << "\"" << c.needle << "\" in \"" << c.haystack << "\"";
  }
}

TEST(ShortTextTest, CompareIsUnsignedBytewiseWithPrefixSmaller) {
  struct Case {
    std::string a, b;
    int sign;
  };
  const Case cases[] = {
      {"ABC", "ABC", 0}, {"ABC", "ABD", -1}, {"AB", "ABC", -1}, {"", "A", -1},
      {"B", "AZZ", 1},   {"\x80", "\x7f", 1}, {"a", "B", 1},     {"", "", 0},
  };
  for (const auto& c : cases) {
    const int r = Compare(std::string_view(c.a), std::string_view(c.b));
    // Only the sign of the result is specified, so it is reduced to -1, 0 or 1. The swapped call
    // uses the ShortText overload and must give the opposite sign; "\x80" above "\x7f" shows the
    // bytes compare unsigned.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << "\"" << c.a << "\" vs \"" << c.b << "\"";
    const int swapped = Compare(ShortText(c.b), ShortText(c.a));
    EXPECT_EQ((swapped > 0) - (swapped < 0), -c.sign) << "\"" << c.b << "\" vs \"" << c.a << "\"";
  }
}

}  // namespace
}  // namespace zepho
