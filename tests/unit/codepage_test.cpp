// The code page tables: every byte converts to UTF-8 and back, and the case
// table upper-cases as mtools does with the same code page (the expected
// bytes are what mcopy stored for each small letter).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dos/codepage.h"
#include "dos/dos.h"
#include "dos/names.h"

namespace zepho::dos {
namespace {

class CodePageTest : public testing::Test {
 protected:
  void Use(const char* cp) {
    setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_EQ(ConfigureCodePage(cp), "");
    ASSERT_TRUE(CodePageActive());
  }
  void TearDown() override {
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(ConfigureCodePage(nullptr), "");
    unsetenv("LC_ALL");
  }
};

TEST_F(CodePageTest, EveryByteConvertsToUtf8AndBack) {
  for (const char* cp : {"437", "850"}) {
    Use(cp);
    for (int b = 0x80; b < 0x100; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::string utf8 = InLocale(byte);
      EXPECT_GE(utf8.size(), 2u) << cp << " " << b;
      std::string back;
      EXPECT_TRUE(FromLocale(utf8, back)) << cp << " " << b;
      EXPECT_EQ(back, byte) << cp << " " << b;
    }
    EXPECT_EQ(InLocale("\x9a" "BER.TXT"), "\u00dcBER.TXT");
  }
}

TEST_F(CodePageTest, CapitalsAreThoseMtoolsStores) {
  struct Case {
    const char* cp;
    unsigned char small, capital;
  };
  const Case cases[] = {
      {"437", 0x81, 0x9A},  // u umlaut
      {"437", 0x83, 'A'},   // a circumflex: no capital in 437
      {"437", 0x98, 'Y'},   // y umlaut
      {"437", 0x9F, 'F'},   // f with hook
      {"437", 0xA4, 0xA5},  // n tilde
      {"437", 0xE5, 0xE4},  // sigma
      {"437", 0xE1, 0xE1},  // sharp s has no capital of its own
      {"850", 0x83, 0xB6},  // a circumflex
      {"850", 0x9B, 0x9D},  // o stroke
      {"850", 0xD5, 'I'},   // dotless i
      {"850", 0xEC, 0xED},  // y acute
      {"850", 'q', 'Q'},
  };
  for (const Case& c : cases) {
    Use(c.cp);
    EXPECT_EQ(UpperNameByte(c.small), c.capital) << c.cp << " " << int{c.small};
  }
  // Small letters with no capital at all in 437: no host name has them.
  Use("437");
  EXPECT_TRUE(HasNoCapital(0xE0));   // alpha
  EXPECT_FALSE(HasNoCapital(0x9A));  // U umlaut itself
}

TEST_F(CodePageTest, HostNamesInTheCodePageAreTheirOwn83Names) {
  Use("437");
  struct Case {
    const char* host;
    const char* name83;  // empty: needs an alias
  };
  const Case cases[] = {
      {"\u00fcber.txt", "\x81" "ber.txt"}, {"readme.txt", "readme.txt"},   {"\u20acuro.txt", ""},
      {"\u03b1.txt", ""},                  {"\xfc" "ber.txt", ""},          {"con.\u00fc", ""},
      {"\u00fcberlange.txt", ""}, {"\u00fcberlang.txt", "\x81" "berlang.txt"},
  };
  for (const Case& c : cases) {
    std::string name;
    const bool plain = PlainName(c.host, name);
    EXPECT_EQ(plain, *c.name83 != '\0') << c.host;
    if (plain) {
      EXPECT_EQ(name, c.name83) << c.host;
    }
  }
  EXPECT_EQ(AssignAliases({"\u00fcber.txt", "\u00dcBER.TXT"})[1], "\x9a" "BER.TXT");
}

TEST_F(CodePageTest, OnlyOneByteCodePagesAreAccepted) {
  for (const char* bad : {"0", "999", "abc", "65001", "1200"}) EXPECT_NE(ConfigureCodePage(bad), "") << bad;
  EXPECT_EQ(ConfigureCodePage("866"), "");
}

}  // namespace
}  // namespace zepho::dos
