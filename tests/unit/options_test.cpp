// Switch scanning of ZLIST, ZWIPE and ZFIX from their three sources, and
// ZLIST's start-up settings and /A and /O arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lib/action_options.h"
#include "lib/options.h"
#include "lib/text.h"
#include "zlist/options.h"

namespace zepho {
namespace {

using Lines = std::vector<std::string>;
using zlist::ListOptions;

// Routes every message line into lines while the object lives and puts back the sink that was
// there before; each case declares one so it sees only its own messages.
class MessageCapture {
 public:
  MessageCapture() {
    previous_ = SetMessageSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~MessageCapture() { SetMessageSink(std::move(previous_)); }
  Lines lines;

 private:
  MessageSink previous_;
};

// The settled state as words: flags sorted, names in command-line order.
std::string Normalize(std::vector<std::string> words) {
  // Moves every word not starting with "F:" or "X:" to the front, keeping the file and exception
  // names behind in their order, so only the flags get sorted.
  auto names = std::stable_partition(words.begin(), words.end(), [](const std::string& w) {
    return w.rfind("F:", 0) != 0 && w.rfind("X:", 0) != 0;
  });
  std::sort(words.begin(), names);
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Splits on single spaces and skips empty pieces, so "L  F:*.*" with two blanks still gives the
// two words "L" and "F:*.*".
std::string Normalize(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    // When no blank is left, end is text.size(), so start passes the end and the loop stops.
    start = end + 1;
  }
  return Normalize(words);
}

// Every field away from its default, as one word each.
std::string Describe(const ListOptions& o) {
  std::vector<std::string> words;
  auto flag = [&](bool on, const char* word) {
    if (on) words.emplace_back(word);
  };
  flag(o.OptionError, "err");
  flag(o.ShowHelp, "?");
  flag(o.ExceptMode, "E");
  flag(o.Recurse, "S");
  flag(o.LowerCaseNames, "L");
  // Header, footer and dot directories are on by default, so their words appear, with a leading
  // '-', only when switched off.
  flag(!o.ShowHeader, "-K");
  flag(!o.ShowFooter, "-M");
  flag(!o.ShowDotDirs, "-D");
  flag(o.ShowDescriptions, "Y");
  flag(o.PauseEachScreen, "P");
  flag(o.BareList, "B");
  flag(o.WideList, "W");
  flag(o.ExtraWide, "X");
  flag(o.Colorize, "Z");
  flag(o.SummaryOnly, "U");
  flag(o.ShowAttributes, "T");
  // The order string holds one letter per key; a letter given after '-' shows in lower case, as in
  // "O:s" for /O-S.
  if (o.SortEnabled) words.push_back("O:" + o.SortOrder.str());
  // A fresh record holds 49/0 (every StartupProbes case describes to ""), so the A: word shows
  // only after an /A argument changed it; a bare /A gives 55/0, which does show.
  if (o.SearchAttributes != 49 || o.ExcludeAttributes != 0)
    words.push_back("A:" + std::to_string(o.SearchAttributes) + "/" + std::to_string(o.ExcludeAttributes));
  for (const std::string& s : o.FileSpecList) words.push_back("F:" + s);
  for (const std::string& s : o.ExceptionList) words.push_back("X:" + s);
  return Normalize(words);
}

// The action tools have no sort or attribute arguments, so only flags and names are described.
std::string Describe(const ActionOptions& o) {
  std::vector<std::string> words;
  auto flag = [&](bool on, const char* word) {
    if (on) words.emplace_back(word);
  };
  flag(o.OptionError, "err");
  flag(o.ShowHelp, "?");
  flag(o.ExceptMode, "E");
  flag(o.IncludeHidden, "H");
  flag(o.LowerCaseNames, "L");
  flag(o.TestOnly, "N");
  flag(o.ConfirmEach, "P");
  flag(o.Quiet, "Q");
  flag(o.Recurse, "S");
  flag(o.AssumeYes, "Y");
  for (const std::string& s : o.FileSpecList) words.push_back("F:" + s);
  for (const std::string& s : o.ExceptionList) words.push_back("X:" + s);
  return Normalize(words);
}

// Screen flag false with 25 rows, date order 0 with '-' and ':', and both variables empty.
const zlist::StartupFacts kPlainStart{{false, 25}, {0, '-', ':'}, "", ""};

// InitOptions, then the command line unless the variables gave an error.
ListOptions RunList(std::string_view zepho, std::string_view zlist, const Lines& params) {
  ListOptions options;
  zlist::StartupFacts facts = kPlainStart;
  facts.zepho_variable = zepho;
  facts.zlist_variable = zlist;
  zlist::InitOptionsFrom(options, facts);
  // After a variable error the command line is not scanned, so those cases expect no names at all,
  // not even the "*.*" the scan adds when no file is given.
  if (!options.OptionError) zlist::ScanCommandLineFrom(options, params);
  return options;
}

struct ListCase {
  std::string zepho;
  std::string zlist;
  Lines params;
  // Compared after Normalize, so flags may be listed in any order; messages must match in full and
  // in order.
  std::string expected;  // see Describe
  Lines messages;
};

void CheckList(const ListCase& c) {
  MessageCapture capture;
  ListOptions options = RunList(c.zepho, c.zlist, c.params);
  std::string where = "ZEPHO=\"" + c.zepho + "\" ZLIST=\"" + c.zlist + "\" params:";
  for (const std::string& p : c.params) where += " \"" + p + "\"";
  EXPECT_EQ(Describe(options), Normalize(c.expected)) << where;
  EXPECT_EQ(capture.lines, c.messages) << where;
}

// In ZEPHO only L is acted on: other pairs such as /X, /Q, /P, /W, /? and /1 are passed over, and
// tabs and control bytes separate pairs; a letter standing alone, or a second letter after a pair
// as in "/LQ", is a syntax error, but an L read before it is kept.
TEST(ListOptionsTest, SuiteVariableTakesOnlyPairsAndActsOnLAlone) {
  const Lines zepho_error = {"Syntax error in ZEPHO variable"};
  const ListCase cases[] = {
      {"/L /X", "", {}, "L F:*.*", {}},
      {"/l", "", {}, "L F:*.*", {}},
      {"/Q/P/W/?", "", {}, "F:*.*", {}},
      {"\t/L\x01 ", "", {}, "L F:*.*", {}},
      {"/1/L", "", {}, "L F:*.*", {}},
      // A blank after the slash is a letter that is passed over; the "L"
      // left alone is then an error.
      {"/ L", "", {}, "err", zepho_error},
      {"L", "/P", {}, "err", zepho_error},
      {"/", "/P", {}, "err", zepho_error},
      {"/LQ", "/P", {}, "L err", zepho_error},
      {"  /L  /", "", {}, "L err", zepho_error},
  };
  for (const ListCase& c : cases) CheckList(c);
}

TEST(ListOptionsTest, ToolVariableTokens) {
  // The tool variable takes several switches in one token; /A:HS gives 6 with exclude 65529, the
  // 16-bit complement of 6.
  const Lines syntax = {"Syntax error in ZLIST env vbl"};
  const ListCase cases[] = {
      {"", "/A:HS/P", {}, "A:6/65529 P F:*.*", {}},
      {"", "/A:HS /P", {}, "A:6/65529 P F:*.*", {}},
      {"", "   /A:HS    /P   ", {}, "A:6/65529 P F:*.*", {}},
      {"", "/A:HS   /P", {}, "A:6/65529 P F:*.*", {}},
      {"", "/O-S/Z", {}, "O:s Z F:*.*", {}},
      {"", "/PX", {}, "P F:*.*", {}},
      {"", "/d/k/m/t/x/y/z/l", {}, "-D -K -M T X Y Z L F:*.*", {}},
      {"", "\t/P", {}, "P F:*.*", {}},
      // Only a space ends a token: the tab belongs to the /A argument.
      {"", "/A:H\tS", {}, "err A:2/65533", {"Invalid search attribute \"\t\""}},
      {"", "P", {}, "err", syntax},
      {"", "/P x", {}, "P err", syntax},
      {"", "/", {}, "err", syntax},
      // A slash that stands alone is passed over; what follows is scanned on.
      {"", "/ P", {}, "err", syntax},
      {"", "//P", {}, "P F:*.*", {}},
      {"", "/P/W/K", {}, "P err", {"Invalid switch \"/W\""}},
      {"", "/w", {}, "err", {"Invalid switch \"/w\""}},
      {"", "/B", {}, "err", {"Invalid switch \"/B\""}},
      {"", "/E", {}, "err", {"Invalid switch \"/E\""}},
      {"", "/S", {}, "err", {"Invalid switch \"/S\""}},
      {"", "/U", {}, "err", {"Invalid switch \"/U\""}},
      {"", "/?", {}, "err", {"Invalid switch \"/?\""}},
      {"", "/O-", {}, "err", {"Missing letter in sort order"}},
  };
  // /W, /B, /E, /S, /U and /? are refused in ZLIST, in either case; scanning stops at the first
  // refused switch, so in "/P/W/K" P stays and K is never applied.
  for (const ListCase& c : cases) CheckList(c);
}

// On the command line each parameter holds one switch, so "/PW" and "/P/W" are invalid; "HS" after
// "/A" is a file name, not the argument.
TEST(ListOptionsTest, CommandLineSwitchesAndNames) {
  const ListCase cases[] = {
      {"", "", {}, "F:*.*", {}},
      {"", "", {"/w"}, "W F:*.*", {}},
      {"", "", {"/a:h"}, "A:2/65533 F:*.*", {}},
      {"", "", {"/PW"}, "err", {"Invalid parameter \"/PW\""}},
      {"", "", {"/P/W"}, "err", {"Invalid parameter \"/P/W\""}},
      {"", "", {"/"}, "err", {"Invalid parameter \"/\""}},
      {"", "", {"/A", "HS"}, "A:55/0 F:HS", {}},
      {"", "", {"/B", "/Z"}, "B Z F:*.*", {}},
      {"", "", {"/Z", "/B"}, "B F:*.*", {}},
      {"", "", {"/W", "/B"}, "B F:*.*", {}},
      {"", "", {"/B", "/W"}, "W F:*.*", {}},
      {"", "", {"/?", "/V"}, "? err", {"Invalid switch \"/V\""}},
      {"", "", {"/K", "/v", "/M"}, "-K err", {"Invalid switch \"/v\""}},
      {"", "", {"/o"}, "O:GN F:*.*", {}},
      {"", "", {"/S", "/U", "/E", "*.BAK"}, "S U E F:*.* X:*.BAK", {}},
      {"", "", {"A*", "/E", "B*", "/S", "c*"}, "E S F:A* X:B* X:c*", {}},
      // Every /A and /O replaces the earlier one, whatever its source.
      {"", "/A-D", {"/AH"}, "A:2/65533 F:*.*", {}},
      {"", "/ON", {"/OS", "/O"}, "O:GN F:*.*", {}},
      {"", "", {"/OS", "/OX"}, "O:S err", {"Invalid letter in sort order \"X\""}},
      {"/L", "/Y", {"/L"}, "L Y F:*.*", {}},
  };
  for (const ListCase& c : cases) CheckList(c);
}

// ApplyAttributeArgument is fed one token directly; the colon is optional and letters are
// case-blind.
TEST(ListOptionsTest, AttributeArgument) {
  struct Case {
    std::string token;
    std::uint16_t search;
    std::uint16_t exclude;
    std::string message;  // empty: none
  };
  // Plain letters OR into search and set exclude to its 16-bit complement (/AH gives 2 and
  // 0xFFFD); a letter after '-' leaves search and goes into exclude instead, so /A-D turns 55 into
  // 39 with exclude 16, and /AH-R gives 2 with exclude 1.
  const Case cases[] = {
      {"/A", 55, 0, ""},
      {"/A:", 55, 0, ""},
      {"/A-D", 39, 16, ""},
      {"/A-H", 53, 2, ""},
      {"/A-D-H", 37, 18, ""},
      {"/AD", 16, 0xFFEF, ""},
      {"/AH", 2, 0xFFFD, ""},
      {"/AHA", 34, 0xFFDD, ""},
      {"/a:rs", 5, 0xFFFA, ""},
      {"/AH-R", 2, 1, ""},
      {"/AHS-S", 2, 4, ""},
      {"/A:-a", 23, 32, ""},
      {"/A-", 55, 0, "Missing search attribute"},
      {"/AH-", 2, 0xFFFD, "Missing search attribute"},
      {"/A--H", 55, 0, "Invalid search attribute \"-\""},
      {"/A::H", 55, 0, "Invalid search attribute \":\""},
      {"/AHX", 2, 0xFFFD, "Invalid search attribute \"X\""},
      {"/AHx", 2, 0xFFFD, "Invalid search attribute \"x\""},
      {"/A-HX", 53, 2, "Invalid search attribute \"X\""},
      {"/A H", 55, 0, "Invalid search attribute \" \""},
  };
  for (const Case& c : cases) {
    MessageCapture capture;
    ListOptions options;
    zlist::ApplyAttributeArgument(options, c.token);
    EXPECT_EQ(options.SearchAttributes, c.search) << c.token;
    EXPECT_EQ(options.ExcludeAttributes, c.exclude) << c.token;
    EXPECT_EQ(options.OptionError, !c.message.empty()) << c.token;
    EXPECT_EQ(capture.lines, c.message.empty() ? Lines{} : Lines{c.message}) << c.token;
  }
}

// Each letter is one key, a '-' turns the next letter into lower case, G is always moved to the
// front, and at most eight keys are kept: nine N give eight, and eight D then G give G and seven
// D.
TEST(ListOptionsTest, SortArgument) {
  struct Case {
    std::string token;
    std::string order;  // empty: sorting stays off
    std::string message;
  };
  const Case cases[] = {
      {"/O", "GN", ""},
      {"/O:", "GN", ""},
      {"/ON", "N", ""},
      {"/OSG", "GS", ""},
      {"/ONG", "GN", ""},
      {"/O-S", "s", ""},
      {"/OD-N", "Dn", ""},
      {"/OS-G", "gS", ""},
      {"/o:d-s", "Ds", ""},
      {"/OGg", "GG", ""},
      {"/OG-g", "gG", ""},
      {"/ONNNNNNNNN", "NNNNNNNN", ""},
      {"/ODDDDDDDDG", "GDDDDDDD", ""},
      {"/ONSDNSDN-G", "gNSDNSDN", ""},
      {"/O-", "", "Missing letter in sort order"},
      {"/OX", "", "Invalid letter in sort order \"X\""},
      {"/O:X", "", "Invalid letter in sort order \"X\""},
      {"/O--N", "", "Invalid letter in sort order \"-\""},
      {"/O-x", "", "Invalid letter in sort order \"x\""},
      {"/O::N", "", "Invalid letter in sort order \":\""},
      // Keys taken before the error stay.
      {"/ON-", "N", "Missing letter in sort order"},
      {"/OSx", "S", "Invalid letter in sort order \"x\""},
  };
  for (const Case& c : cases) {
    MessageCapture capture;
    ListOptions options;
    zlist::ApplySortArgument(options, c.token);
    // Sorting is on exactly when at least one key was taken, even if an error followed.
    EXPECT_EQ(options.SortEnabled, !c.order.empty()) << c.token;
    EXPECT_EQ(options.SortOrder.str(), c.order) << c.token;
    EXPECT_EQ(options.OptionError, !c.message.empty()) << c.token;
    EXPECT_EQ(capture.lines, c.message.empty() ? Lines{} : Lines{c.message}) << c.token;
  }
}

// Rows come from the screen only when its flag is set, otherwise 25; the country's date order and
// separators are copied as given.
TEST(ListOptionsTest, StartupProbes) {
  struct Case {
    dos::ScreenInfo screen;
    dos::CountryInfo country;
    std::uint16_t rows;
    std::uint16_t date_order;
    char date_separator;
    char time_separator;
  };
  const Case cases[] = {
      {{false, 25}, {0, '-', ':'}, 25, 0, '-', ':'},
      {{false, 50}, {0, '-', ':'}, 25, 0, '-', ':'},
      {{true, 50}, {0, '-', ':'}, 50, 0, '-', ':'},
      {{true, 43}, {1, '.', '.'}, 43, 1, '.', '.'},
      {{false, 25}, {2, '/', '.'}, 25, 2, '/', '.'},
      {{false, 25}, {7, '.', '.'}, 25, 7, '.', '.'},
  };
  for (const Case& c : cases) {
    ListOptions options;
    options.Recurse = true;  // a record used before is settled afresh
    zlist::InitOptionsFrom(options, {c.screen, c.country, "", ""});
    std::string where =
        "rows " + std::to_string(c.screen.rows) + " order " + std::to_string(c.country.date_order);
    EXPECT_EQ(options.ScreenRows, c.rows) << where;
    EXPECT_EQ(options.DateOrder, c.date_order) << where;
    EXPECT_EQ(options.DateSeparator, c.date_separator) << where;
    EXPECT_EQ(options.TimeSeparator, c.time_separator) << where;
    // InitOptionsFrom resets the whole record: Recurse set beforehand must be gone, and
    // LinesOnScreen starts at zero.
    EXPECT_EQ(Describe(options), "") << where;
    EXPECT_EQ(options.LinesOnScreen, 0) << where;
  }
}

// DisplayCase takes no options, so it follows whichever settling ran last, of either tool; an
// action tool's settling with empty variables turns lower case off again.
TEST(ListOptionsTest, DisplayCaseFollowsTheLastSettledOptions) {
  ListOptions options;
  zlist::InitOptionsFrom(options, {{false, 25}, {0, '-', ':'}, "/L", ""});
  EXPECT_EQ(DisplayCase("README.TXT"), "readme.txt");
  zlist::InitOptionsFrom(options, kPlainStart);
  EXPECT_EQ(DisplayCase("README.TXT"), "README.TXT");
  zlist::ScanCommandLineFrom(options, Lines{"/l"});
  EXPECT_EQ(DisplayCase("README.TXT"), "readme.txt");
  ActionOptions action;
  InitOptionsFrom(action, ActionTool::kWipe, "", "");
  EXPECT_EQ(DisplayCase("README.TXT"), "README.TXT");
}

struct ActionCase {
  ActionTool tool;
  std::string zepho;
  std::string variable;
  Lines params;
  std::string expected;  // see Describe
  Lines messages;
};

// ZWIPE refuses /N and /S in its variable where ZFIX takes them, and in ZEPHO these tools act on Q
// as well as L; error messages name the tool's own variable.
TEST(ActionOptionsTest, SourcesOfZwipeAndZfix) {
  const auto wipe = ActionTool::kWipe;
  const auto fix = ActionTool::kFix;
  const ActionCase cases[] = {
      {wipe, "/L /X", "", {"*.*"}, "L F:*.*", {}},
      {fix, "/Q", "", {"*.*"}, "Q F:*.*", {}},
      {wipe, "/q/H/N/P/S/Y", "", {}, "Q", {}},
      {wipe, "/LQ", "/P", {"*.*"}, "L err", {"Syntax error in ZEPHO variable"}},
      {fix, "L", "/P", {"*.*"}, "err", {"Syntax error in ZEPHO variable"}},
      {wipe, "", "/N", {"*.*"}, "err", {"Invalid switch \"/N\""}},
      {wipe, "", "/s", {"*.*"}, "err", {"Invalid switch \"/s\""}},
      {fix, "", "/N /S", {"*.*"}, "N S F:*.*", {}},
      {fix, "", "/h/l", {}, "H L", {}},
      {wipe, "", "/P/Q", {}, "P Q", {}},
      {wipe, "", "\x01/P\t/Q ", {}, "P Q", {}},
      {wipe, "", "/PQ", {"*.*"}, "P err", {"Syntax error in ZWIPE env vbl"}},
      {fix, "", "/PQ", {"*.*"}, "P err", {"Syntax error in ZFIX env vbl"}},
      {fix, "", "/", {}, "err", {"Syntax error in ZFIX env vbl"}},
      {wipe, "", "/E", {}, "err", {"Invalid switch \"/E\""}},
      {fix, "", "/?", {}, "err", {"Invalid switch \"/?\""}},
      // /P and /Y undo each other across sources, the last one winning.
      {wipe, "", "/Y", {"/P"}, "P", {}},
      {fix, "", "/P", {"/y"}, "Y", {}},
      {wipe, "", "/Y/P/Y", {}, "Y", {}},
      {wipe, "", "", {"/", "/Q"}, "err", {"Invalid parameter \"/\""}},
      {wipe, "", "", {"/PQ"}, "err", {"Invalid parameter \"/PQ\""}},
      {fix, "", "", {"/A:H"}, "err", {"Invalid parameter \"/A:H\""}},
      {wipe, "", "", {"/?", "/V"}, "? err", {"Invalid switch \"/V\""}},
      {fix, "", "", {"/e", "*.BAK"}, "E X:*.BAK", {}},
      {wipe, "", "", {"*.*", "/E"}, "E F:*.*", {}},
      {wipe, "", "", {"A*", "/E", "B*", "/n", "c*"}, "E N F:A* X:B* X:c*", {}},
  };
  for (const ActionCase& c : cases) {
    MessageCapture capture;
    ActionOptions options;
    InitOptionsFrom(options, c.tool, c.zepho, c.variable);
    // As in RunList, a variable error skips the command line.
    if (!options.OptionError) ScanCommandLineFrom(options, c.tool, c.params);
    std::string where = std::string(c.tool == wipe ? "ZWIPE" : "ZFIX") + " ZEPHO=\"" + c.zepho +
                        "\" variable=\"" + c.variable + "\" params:";
    for (const std::string& p : c.params) where += " \"" + p + "\"";
    EXPECT_EQ(Describe(options), Normalize(c.expected)) << where;
    EXPECT_EQ(capture.lines, c.messages) << where;
  }
}

}  // namespace
}  // namespace zepho
