// COLORDIR values and the colour each kind of entry gets from them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "tests/unit/temp_drive.h"
#include "zlist/color.h"

namespace zepho::zlist {
namespace {

// Entry attribute bits as NameColor receives them; kFile has no bit set, so a probe using it is a
// plain file with no class to match.
constexpr std::uint8_t kFile = 0x00;
constexpr std::uint8_t kRdOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kDir = 0x10;
constexpr std::uint8_t kArch = 0x20;

// The messages ParseColorDir appends, one per problem; a case lists them in order, so two dropped
// keys give the same text twice.
const std::string kError = "Error in COLORDIR variable";
const std::string kTooMany = "Too many colors to handle";

// Wraps the parameters as a complete escape sequence, e.g. Sgr("1;32") gives ESC, '[', "1;32" and
// 'm'.
std::string Sgr(const std::string& params) { return "\x1b[" + params + "m"; }

// One NameColor call and the exact string it must return.
struct Probe {
  std::string name;
  std::uint8_t attr;
  std::string sequence;  // empty: no colour
};

// One COLORDIR value, the messages parsing must produce, and the entries checked against the
// resulting scheme.
struct ParseCase {
  std::string label;
  std::string value;
  std::vector<std::string> messages;
  std::vector<Probe> probes;
};

// Distinct extension keys, short enough that more than a hundred of them
// fit in one 255-character variable: 64 of one character, then two.
std::string ManyKeys(int count) {
  const std::string singles = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&'()-@^_`{}~+,/<=>?[]|\"*";
  std::string keys;
  for (int i = 0; i < count; ++i) {
    if (i > 0) keys += ' ';
    if (i < static_cast<int>(singles.size())) {
      keys += singles[static_cast<std::size_t>(i)];
    } else {
      // Past the singles, index j gives a digit j/26 and a letter j%26: i = 64 gives "0A", and i =
      // 99 (j = 35) gives "1J", the 100th key.
      int j = i - static_cast<int>(singles.size());
      keys += static_cast<char>('0' + j / 26);
      keys += static_cast<char>('A' + j % 26);
    }
  }
  return keys;
}

std::vector<ParseCase> Cases() {
  // What an unset or blank COLORDIR must give: the built-in extension table, with directories the
  // only class coloured, so a hidden directory still gets the directory colour and a file without
  // an extension gets nothing.
  std::vector<Probe> defaults = {
      {"DOS", kDir, Sgr("32")},
      {"DOS", kDir | kHidden, Sgr("32")},
      {"GAME.EXE", kArch, Sgr("31")},
      {"PACK.ZIP", kArch, Sgr("1;32")},
      {"README", kArch, ""},
      {"MAIN.C", kFile, Sgr("36")},
      {"READ.ME", kFile, Sgr("33")},
      {"TEMP.$$$", kFile, Sgr("1;33")},
      {"PIC.DGI", kFile, Sgr("35")},
      {"CODE.OBJ", kFile, Sgr("1;34")},
      {"SYS.EXE", kSystem | kHidden | kRdOnly, Sgr("31")},  // no class is defined but DIRS
      {"game.exe", kFile, ""},                              // extensions compare case-sensitively
      {"ARCHIVE.EX", kFile, ""},
  };
  // Worked truncation: "A:BLI BRI BLA R" yields ESC[1;5;30;31m, exactly twelve characters. Adding
  // G would make ESC[1;5;30;31;32m, which is cut to its first twelve characters, ESC[1;5;30;31;
  // with no final m. ManyKeys(102) plus ":R;DIRS:G" is 140 key characters, 101 spaces and 9 more,
  // 250 in all, so the limit tested there is the key count, not the length.
  return {
      {"unset", "", {}, defaults},
      {"only spaces", "    ", {}, defaults},
      {"lower case, defaults not used",
       "exe com:bri red",
       {},
       {{"GAME.EXE", kArch, Sgr("1;31")},
        {"X.COM", kFile, Sgr("1;31")},
        {"DOS", kDir, ""},
        {"PACK.ZIP", kFile, ""}}},
      {"space after the semicolon makes an empty extension",
       "DIRS:BLU; TXT:Y",
       {},
       {{"DOS", kDir, Sgr("34")},
        {"README", kFile, Sgr("33")},
        {"A.TXT", kFile, Sgr("33")},
        {"A.DOC", kFile, ""}}},
      {"two spaces between keys make an empty extension",
       "EXE  COM:R",
       {},
       {{"README", kFile, Sgr("31")}, {"X.COM", kFile, Sgr("31")}}},
      {"blanks around the whole value are not keys",
       "   EXE:R   ",
       {},
       {{"README", kFile, ""}, {"X.EXE", kFile, Sgr("31")}}},
      {"class names by their first four letters; class beats extension",
       "ARCHIVE:W;EXE:R",
       {},
       {{"X.EXE", kArch, Sgr("37")}, {"X.EXE", kFile, Sgr("31")}, {"X.TXT", kArch | kRdOnly, Sgr("37")}}},
      {"class precedence read-only, hidden, system, dirs, archive",
       "RDON:R;HIDD:G;SYST:Y;DIRS:BLU;ARCH:W",
       {},
       {{"A", kArch | kHidden | kRdOnly, Sgr("31")},
        {"A", kArch | kSystem | kHidden, Sgr("32")},
        {"A", kArch | kSystem, Sgr("33")},
        {"A", kArch | kDir, Sgr("34")},
        {"A", kArch, Sgr("37")},
        {"A", kFile, ""}}},
      {"a later item replaces a class, the first extension entry wins",
       "DIRS:R;EXE:G;DIRS:BLU;EXE:C",
       {},
       {{"DOS", kDir, Sgr("34")}, {"X.EXE", kFile, Sgr("32")}}},
      {"words by their first letters",
       "A:BRO;B:ROSE;C:GR;D:YEL;E:BLUE;F:MAG;G:CY;H:WHITE;I:BLACK",
       {},
       {{"X.A", kFile, Sgr("33")},
        {"X.B", kFile, Sgr("31")},
        {"X.C", kFile, Sgr("32")},
        {"X.D", kFile, Sgr("33")},
        {"X.E", kFile, Sgr("34")},
        {"X.F", kFile, Sgr("35")},
        {"X.G", kFile, Sgr("36")},
        {"X.H", kFile, Sgr("37")},
        {"X.I", kFile, Sgr("30")}}},
      {"blink and bright go in front, colours in order",
       "A:R BRI;B:BRI R;C:R   G;D:BLI BRI R;E:G BLINK C BRIGHT;F:BRI",
       {},
       {{"X.A", kFile, Sgr("1;31")},
        {"X.B", kFile, Sgr("1;31")},
        {"X.C", kFile, Sgr("31;32")},
        {"X.D", kFile, Sgr("1;5;31")},
        {"X.E", kFile, Sgr("1;5;32;36")},
        {"X.F", kFile, Sgr("1")}}},
      {"twelve characters fit, a longer sequence loses its end",
       "A:BLI BRI BLA R;B:BLI BRI BLA R G;DIRS:BLI BRI BLA R G",
       {},
       {{"X.A", kFile, "\x1b[1;5;30;31m"},
        {"X.B", kFile, "\x1b[1;5;30;31;"},
        {"DOS", kDir, "\x1b[1;5;30;31;"}}},
      {"a final semicolon is no error", "EXE:R;", {}, {{"X.EXE", kFile, Sgr("31")}}},
      {"key longer than three letters", "TEXT:R", {kError}, {{"X.TXT", kFile, ""}, {"DOS", kDir, ""}}},
      {"item without colon keeps what came before",
       "DIRS:BLU;EXE",
       {kError},
       {{"DOS", kDir, Sgr("34")}, {"X.EXE", kFile, ""}}},
      {"empty item stops parsing",
       "EXE:R;;COM:G",
       {kError},
       {{"X.EXE", kFile, Sgr("31")}, {"X.COM", kFile, ""}}},
      {"empty key part", "EXE:R; :G;COM:G", {kError}, {{"X.EXE", kFile, Sgr("31")}, {"X.COM", kFile, ""}}},
      {"empty colour part", "EXE:   ;COM:G", {kError}, {{"X.EXE", kFile, ""}, {"X.COM", kFile, ""}}},
      {"unknown colour word stores no key of its item",
       "EXE:R;COM BAT:R PINK;DIRS:G",
       {kError},
       {{"X.EXE", kFile, Sgr("31")}, {"X.COM", kFile, ""}, {"DOS", kDir, ""}}},
      {"colour word too short to tell", "EXE:BL", {kError}, {{"X.EXE", kFile, ""}}},
      {"bad key keeps the keys of its item before it",
       "EXE LONG COM:R",
       {kError},
       {{"X.EXE", kFile, Sgr("31")}, {"X.COM", kFile, ""}}},
      {"keys beyond a hundred are dropped, parsing goes on",
       ManyKeys(102) + ":R;DIRS:G",
       {kTooMany, kTooMany},
       {{"X.0", kFile, Sgr("31")},
        {"X.1J", kFile, Sgr("31")},  // the 100th
        {"X.1K", kFile, ""},
        {"X.1L", kFile, ""},
        {"DOS", kDir, Sgr("32")}}},
  };
}

// Each case gets a fresh scheme and message list, so nothing carries over between cases;
// SCOPED_TRACE names the case in any failure.
TEST(ColorScheme, ParseColorDirColoursEachEntry) {
  for (const ParseCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    ColorScheme scheme;
    std::vector<std::string> messages;
    ParseColorDir(c.value, scheme, messages);
    EXPECT_EQ(messages, c.messages);
    // The attribute is printed through int because a uint8_t would print as a character.
    for (const Probe& p : c.probes)
      EXPECT_EQ(NameColor(scheme, p.name, p.attr), p.sequence) << p.name << " attr " << int(p.attr);
  }
}

// Loading the defaults fills fifty extension entries; class slots 0, 2, 3 and 4 must stay
// undefined, and slot 1 is not checked here.
TEST(ColorScheme, DefaultTableHasFiftyEntriesAndNoOtherClass) {
  ColorScheme scheme;
  std::vector<std::string> messages;
  ParseColorDir("", scheme, messages);
  EXPECT_EQ(scheme.Table.size(), 50u);
  for (int c : {0, 2, 3, 4}) EXPECT_FALSE(scheme.Classes[c].Defined) << c;
}

// A second parse on the same scheme must drop the first parse's defaults: only COM stays in the
// table, and directories and EXE lose their colours.
TEST(ColorScheme, ParsingAgainStartsFromNothing) {
  ColorScheme scheme;
  std::vector<std::string> messages;
  ParseColorDir("", scheme, messages);
  ParseColorDir("COM:R", scheme, messages);
  EXPECT_EQ(NameColor(scheme, "DOS", kDir), "");
  EXPECT_EQ(NameColor(scheme, "X.EXE", kFile), "");
  EXPECT_EQ(scheme.Table.size(), 1u);
}

// Console output of the scheme: what reaches standard output, and when.
class ColorOutputTest : public ::testing::Test {
 protected:
  // Flushing before the capture keeps earlier buffered output out of the result; flushing after it
  // makes sure everything write produced reaches standard output while it is still captured.
  template <typename F>
  std::string Output(F&& write) {
    dos::Flush();
    testing::internal::CaptureStdout();
    write();
    dos::Flush();
    return testing::internal::GetCapturedStdout();
  }
  // Gives each case control of COLORDIR through Set, with nullptr meaning unset.
  test::SavedEnvVar colordir_{"COLORDIR"};
};

// LoadColorScheme reads COLORDIR, records colorize in the scheme and prints parse messages with CR
// LF only when colorize is true; an error still leaves the earlier items in force, so exe:r keeps
// X.EXE coloured.
TEST_F(ColorOutputTest, LoadWritesMessagesOnlyWhenColouring) {
  struct Case {
    const char* colordir;  // nullptr: unset
    bool colorize;
    std::string output;
    bool colors_exe;
  };
  // 101 keys plus EXE make 102, so two keys are dropped with a message each, and EXE is one of
  // them, which is why X.EXE stays uncoloured.
  const std::string too_many = ManyKeys(101) + " EXE:G";
  const Case cases[] = {
      {"TEXT:R", false, "", false},
      {nullptr, false, "", false},
      {nullptr, true, "", true},
      {"exe:r;text:g", true, "Error in COLORDIR variable\r\n", true},
      {too_many.c_str(), true, "Too many colors to handle\r\nToo many colors to handle\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colordir ? c.colordir : "(unset)");
    colordir_.Set(c.colordir);
    ColorScheme scheme;
    EXPECT_EQ(Output([&] { LoadColorScheme(scheme, c.colorize); }), c.output);
    EXPECT_EQ(scheme.Colorize, c.colorize);
    EXPECT_EQ(!NameColor(scheme, "X.EXE", kFile).empty(), c.colors_exe);
  }
}

// With the default scheme and Colorize off, nothing is written; with it on, X.EXE writes its
// sequence, README writes none and ResetColor writes ESC[0m.
TEST_F(ColorOutputTest, SequencesAreWrittenOnlyWithColorize) {
  ColorScheme scheme;
  std::vector<std::string> messages;
  ParseColorDir("", scheme, messages);
  auto entry = [&] {
    WriteNameColor(scheme, "X.EXE", kFile);
    WriteNameColor(scheme, "README", kFile);
    ResetColor(scheme);
  };
  EXPECT_EQ(Output(entry), "");
  scheme.Colorize = true;
  EXPECT_EQ(Output(entry), "\x1b[31m\x1b[0m");
}

}  // namespace
}  // namespace zepho::zlist
