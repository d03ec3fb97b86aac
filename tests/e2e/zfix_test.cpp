// ZFIX on real trees: exact output and exit code, and the files left behind
// (contents and DOS attributes), for every option, question and failure.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace zepho::e2e {
namespace {

const std::string Z(1, '\x1a');  // the end marker

const std::string kHelp = DosLines({
    "ZFIX 1.0 -- ZEPHO Utilities",
    "",
    "",
    "ZFIX allows you to remove unwanted control-Z terminators from text files.",
    "",
    "The use of control-Z as a terminator dates to the days of CP/M, when dinosaurs",
    "roamed the land. Unfortunately, certain ill-designed MS-DOS programs still add",
    "control-Z to the end of text files, which can cause text to be lost under some",
    "circumstances. ZFIX circumvents this problem.",
    "",
    "Syntax:",
    "   ZFIX {options} [file(s)] {/E [exception file(s)]}",
    "",
    "Options:",
    "   /E   ZFix everything EXCEPT for the following files",
    "   /H   ZFix hidden, read-only, and system files too",
    "   /L   display filenames in lowercase",
    "   /N   don't actually ZFix anything (for testing ZFIX)",
    "   /P   prompt for confirmation before ZFixing each file",
    "   /Q   quiet: don't display filenames or summary",
    "   /S   recurse through subdirectories",
    "   /Y   assume YES to all requests for confirmation",
});

const std::string kNone = DosLines({"   0 files fixed out of 0 checked"});

// C:\WORK is the current directory.  Host names are valid 8.3 names, so
// they are the DOS names too.
class FixTree : public Fixture {
 public:
  FixTree()
      : Fixture({
            File("WORK/ONE.TXT", "line\r\n" + Z),
            File("WORK/THREE.TXT", "abc\r\n" + Z + Z + Z),
            File("WORK/ONLY.TXT", Z + Z + Z + Z),
            File("WORK/MIDDLE.TXT", "a" + Z + "b\r\n"),
            File("WORK/PLAIN", "plain" + Z + "\r\n"),
            File("WORK/EMPTY.TXT"),
            File("WORK/RO.TXT", "ro" + Z).Mode(0444),
            File("WORK/HIDDEN.TXT", "hidden" + Z),
            File("SEVEN/S1.TXT", "1"),
            File("SEVEN/S2.TXT", "2"),
            File("SEVEN/S3.TXT", "3"),
            File("SEVEN/S4.TXT", "4" + Z),
            File("SEVEN/S5.TXT", "5"),
            File("SEVEN/S6.TXT", "6"),
            File("SEVEN/S7.TXT", "7"),
        }) {
    SetDosAttr(Path("WORK/HIDDEN.TXT"), "0x22");
  }
};

// Host path below the fixture -> what the run writes for that file.
using FileLines = std::map<std::string, std::string>;

std::string DosName(const std::string& path) {
  std::string name = "C:\\" + path;
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

// One line per file: `format` with % standing for the file's DOS name.
FileLines Each(std::string_view format, const std::vector<std::string>& paths) {
  FileLines lines;
  for (const std::string& path : paths) {
    std::string line(format);
    line.replace(line.find('%'), 1, DosName(path));
    lines[path] = line + "\r\n";
  }
  return lines;
}

FileLines operator+(FileLines a, const FileLines& b) {
  for (const auto& [path, line] : b) a[path] += line;
  return a;
}

// The files' lines of one directory, in the order it is searched.
std::string InDirOrder(const Fixture& fx, const FileLines& lines) {
  if (lines.empty()) return {};
  const std::string dir = lines.begin()->first.substr(0, lines.begin()->first.rfind('/'));
  std::string out;
  for (const std::string& name : HostOrder(fx.Path(dir))) {
    auto it = lines.find(dir + "/" + name);
    if (it != lines.end()) out += it->second;
  }
  return out;
}

// The snapshot with some files' contents replaced.
Snapshot WithContents(Snapshot snap, const std::map<std::string, std::string>& contents) {
  for (const auto& [path, content] : contents) {
    snap.at(path).content = content;
    snap.at(path).size = content.size();
  }
  return snap;
}

const std::map<std::string, std::string> kAllFixed = {
    {"WORK/ONE.TXT", "line\r\n"}, {"WORK/THREE.TXT", "abc\r\n"}, {"WORK/ONLY.TXT", ""}};
const FileLines kAllReports = Each("ZFixed %", {"WORK/ONE.TXT", "WORK/THREE.TXT", "WORK/ONLY.TXT"}) +
                              Each("Checked %", {"WORK/MIDDLE.TXT", "WORK/PLAIN"});
// Everything the search finds without /H.
const std::vector<std::string> kVisible = {"WORK/ONE.TXT",  "WORK/THREE.TXT", "WORK/ONLY.TXT",
                                                     "WORK/MIDDLE.TXT", "WORK/PLAIN",   "WORK/EMPTY.TXT",
                                                     "WORK/RO.TXT"};

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string head;         // output before the files' lines
  FileLines lines = {};     // in directory order
  std::string tail = {};
  std::map<std::string, std::string> fixed = {};  // contents afterwards
  std::optional<std::string> input = std::nullopt;
  std::vector<std::pair<std::string, std::string>> env = {};
  int exit_code = 0;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Cases() {
  const std::string q = "C:\\WORK\\*.*   ZFix (Y/N)? ";
  return {
      // Help and option errors.
      {"NoParameters", {}, kHelp},
      {"NoParametersIgnoresVariables", {}, kHelp, {}, {}, {}, {}, {{"ZFIX", "X"}, {"ZEPHO", "L"}}},
      {"Help", {"/?", "ONE.TXT"}, kHelp},
      {"HelpAfterInvalidSwitch", {"/?", "/V"}, DosLines({"Invalid switch \"/V\""}) + kHelp},
      {"InvalidSwitch", {"/v", "*.*"}, DosLines({"Invalid switch \"/v\""}) + kNone},
      {"InvalidParameter", {"/PQ", "*.*"}, DosLines({"Invalid parameter \"/PQ\""}) + kNone},
      {"QuietBeforeTheError", {"/Q", "/V", "*.*"}, DosLines({"Invalid switch \"/V\""})},
      {"VariableSyntax", {"*.*"}, DosLines({"Syntax error in ZFIX env vbl"}) + kNone, {}, {}, {}, {},
       {{"ZFIX", "N"}}},
      {"RequiredParameterMissing", {"/Y"}, DosLines({"Required parameter missing"}) + kNone},
      {"MissingExceptions", {"*.*", "/E"}, DosLines({"Missing exception filename(s)"}) + kNone},

      // One file per file specification: the order is the command line's.
      {"EachKindOfFile",
       {"one.txt", "three.txt", "only.txt", "middle.txt", "empty.txt", "plain", "ro.txt", "hidden.txt"},
       DosLines({"", "ZFixed C:\\WORK\\ONE.TXT", "ZFixed C:\\WORK\\THREE.TXT", "ZFixed C:\\WORK\\ONLY.TXT",
                 "Checked C:\\WORK\\MIDDLE.TXT", "Checked C:\\WORK\\PLAIN", "   3 files fixed out of 5 checked"}),
       {}, {}, kAllFixed},
      {"HiddenOnlyWithH", {"/H", "ro.txt", "hidden.txt"},
       DosLines({"", "ZFixed C:\\WORK\\HIDDEN.TXT", "   1 file fixed out of 1 checked"}), {}, {},
       {{"WORK/HIDDEN.TXT", "hidden"}}},
      {"NameWithoutExtension", {"/H", "ONE"}, DosLines({""}) + kNone},
      {"LowerCase", {"/L", "ONE.TXT"},
       DosLines({"", "ZFixed c:\\work\\one.txt", "   1 file fixed out of 1 checked"}), {}, {},
       {{"WORK/ONE.TXT", "line\r\n"}}},
      {"TestOnlyFromTheVariable", {"one.txt", "middle.txt"},
       DosLines({"", "ZFixed C:\\WORK\\ONE.TXT (just kidding)", "ZFixed C:\\WORK\\MIDDLE.TXT (just kidding)",
                 "   2 files fixed out of 2 checked"}),
       {}, {}, {}, {}, {{"ZFIX", "/N"}}},

      // Whole directories.
      {"AssumeYes", {"/Y", "*.*"}, "\r\n", kAllReports, DosLines({"   3 files fixed out of 5 checked"}), kAllFixed},
      {"AssumeYesWithHidden", {"/Y", "/H", "*.*"}, "\r\n", kAllReports + Each("ZFixed %", {"WORK/HIDDEN.TXT"}),
       DosLines({"   4 files fixed out of 6 checked"}), [] {
         auto fixed = kAllFixed;
         fixed["WORK/HIDDEN.TXT"] = "hidden";
         return fixed;
       }()},
      // Nothing is opened: empty and read-only files are reported too.
      {"TestOnly", {"/N", "/Y", "/H", "*.*"}, "\r\n",
       Each("ZFixed % (just kidding)", kVisible) + Each("ZFixed % (just kidding)", {"WORK/HIDDEN.TXT"}),
       DosLines({"   8 files fixed out of 8 checked"})},
      {"Quiet", {"/Q", "/Y", "*.*"}, "", {}, "", kAllFixed},
      {"QuietFromZepho", {"/Y", "*.*"}, "", {}, "", kAllFixed, {}, {{"ZEPHO", "/Q"}}},
      {"SevenChecked", {"/Y", "\\seven"}, "\r\n",
       Each("Checked %", {"SEVEN/S1.TXT", "SEVEN/S2.TXT", "SEVEN/S3.TXT", "SEVEN/S5.TXT", "SEVEN/S6.TXT",
                          "SEVEN/S7.TXT"}) +
           Each("ZFixed %", {"SEVEN/S4.TXT"}),
       DosLines({"   1 file fixed out of 7 checked"}), {{"SEVEN/S4.TXT", "4"}}},

      // Questions, answered from a pipe.
      {"DirectoryYes", {"*.*"}, "\r\n" + q + "y\r\n", kAllReports, DosLines({"   3 files fixed out of 5 checked"}),
       kAllFixed, "y"},
      {"DirectoryNo", {"*.*"}, "\r\n" + q + "N\r\n" + kNone, {}, {}, {}, "N"},
      {"OtherKeysRepeat", {"*.*"}, "\r\n" + q + "x\r\n" + q + "?\r\n" + q + "Y\r\n", kAllReports,
       DosLines({"   3 files fixed out of 5 checked"}), kAllFixed, "x?Y"},
      {"EndOfInputAnswersNo", {"*.*"}, "\r\n" + q + "\r\n" + kNone, {}, {}, {}, ""},
      {"QuestionInLowerCase", {"*.*"}, "\r\nc:\\work\\*.*   ZFix (Y/N)? n\r\n" + kNone, {}, {}, {}, "n",
       {{"ZEPHO", "/L"}}},
      {"QuestionUnderQuiet", {"/Q", "*.*"}, q + "n\r\n", {}, {}, {}, "n"},
      {"BreakAtTheQuestion", {"*.*"}, "\r\n" + q, {}, {}, {}, "\x03", {}, 255},
      {"PerFile", {"/P", "one.txt", "three.txt", "middle.txt"},
       DosLines({"", "C:\\WORK\\ONE.TXT   ZFix (Y/N)? n", "C:\\WORK\\THREE.TXT   ZFix (Y/N)? y",
                 "ZFixed C:\\WORK\\THREE.TXT", "C:\\WORK\\MIDDLE.TXT   ZFix (Y/N)? Y", "Checked C:\\WORK\\MIDDLE.TXT",
                 "   1 file fixed out of 2 checked"}),
       {}, {}, {{"WORK/THREE.TXT", "abc\r\n"}}, "nyY"},
      // What was fixed before the break stays fixed.
      {"BreakAtAFileQuestion", {"/P", "one.txt", "three.txt"},
       DosLines({"", "C:\\WORK\\ONE.TXT   ZFix (Y/N)? y", "ZFixed C:\\WORK\\ONE.TXT"}) +
           "C:\\WORK\\THREE.TXT   ZFix (Y/N)? ",
       {}, {}, {{"WORK/ONE.TXT", "line\r\n"}}, "y\x03", {}, 255},
      {"DirectoryThenEachFile", {"/P", "*.*"}, "\r\n" + q + "y\r\n", Each("%   ZFix (Y/N)? n", kVisible), kNone, {},
       "y" + std::string(kVisible.size(), 'n')},
      {"LaterAssumeYesAnswersAll", {"/P", "/Y", "*.*"}, "\r\n", kAllReports,
       DosLines({"   3 files fixed out of 5 checked"}), kAllFixed},

      // Exceptions: never the directory question.
      {"ExceptAllText", {"*.*", "/E", "*.TXT"},
       DosLines({"", "Checked C:\\WORK\\PLAIN", "   0 files fixed out of 1 checked"})},
      {"ExceptSome", {"*.*", "/E", "one.txt", "pl*"}, "\r\n",
       Each("ZFixed %", {"WORK/THREE.TXT", "WORK/ONLY.TXT"}) + Each("Checked %", {"WORK/MIDDLE.TXT"}),
       DosLines({"   2 files fixed out of 3 checked"}), {{"WORK/THREE.TXT", "abc\r\n"}, {"WORK/ONLY.TXT", ""}}},
  };
}

class ZfixTest : public testing::TestWithParam<Case> {};

TEST_P(ZfixTest, OutputAndFiles) {
  const Case& c = GetParam();
  FixTree fx;
  const Snapshot before = fx.Snap();
  const RunResult r = fx.Run("zfix", {.args = c.args, .cwd = fx.Path("WORK"), .env = c.env, .input = c.input});
  EXPECT_EQ(r.exit_code, c.exit_code) << testing::PrintToString(r);
  EXPECT_EQ(r.out, c.head + InDirOrder(fx, c.lines) + c.tail);
  EXPECT_EQ(r.err, "");
  // Contents, modes and attributes: a hidden file that was fixed is hidden still.
  EXPECT_EQ(Changes(WithContents(before, c.fixed), fx.Snap()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ZfixTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

// R holds A and B and a hidden H; A holds C.  Every directory has an X.TXT
// to fix.
class WalkTree : public Fixture {
 public:
  WalkTree()
      : Fixture({File("R/X.TXT", "r" + Z), File("R/A/X.TXT", "a" + Z), File("R/A/C/X.TXT", "c" + Z),
                 File("R/B/X.TXT", "b" + Z), File("R/H/X.TXT", "h" + Z)}) {
    SetDosAttr(Path("R/H"), "0x12");
  }
  // The child directories of R in the order they are found.
  std::vector<std::string> Children(bool hidden) const {
    std::vector<std::string> children = HostOrder(Path("R"));
    std::erase(children, "X.TXT");
    if (!hidden) std::erase(children, "H");
    return children;
  }
};

TEST(Zfix, RecursionIsBreadthFirst) {
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "with /H" : "without /H");
    WalkTree fx;
    std::vector<std::string> args = {"/S", "R\\X.TXT"};
    if (hidden) args.push_back("/H");
    std::vector<std::string> order = {"R"};
    for (const std::string& child : fx.Children(hidden)) order.push_back("R\\" + child);
    order.push_back("R\\A\\C");
    std::string want = "\r\n";
    for (const std::string& dir : order) want += "ZFixed C:\\" + dir + "\\X.TXT\r\n";
    want += DosLines({"   " + std::to_string(order.size()) + " files fixed out of " + std::to_string(order.size()) +
                      " checked"});
    const RunResult r = fx.Run("zfix", {.args = args});
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(fx.Snap().at("R/H/X.TXT").size, hidden ? 1u : 2u);
  }
}

// Declining a directory leaves its files alone but still visits the
// directories below, each with its own question.
TEST(Zfix, DeclinedDirectoryIsStillWalked) {
  WalkTree fx;
  const RunResult r = fx.Run("zfix", {.args = {"/S", "R"}, .input = "nyyy"});
  std::string want = "\r\nC:\\R\\*.*   ZFix (Y/N)? n\r\n";
  for (const std::string& child : fx.Children(false))
    want += "C:\\R\\" + child + "\\*.*   ZFix (Y/N)? y\r\nZFixed C:\\R\\" + child + "\\X.TXT\r\n";
  want += "C:\\R\\A\\C\\*.*   ZFix (Y/N)? y\r\nZFixed C:\\R\\A\\C\\X.TXT\r\n";
  want += "   3 files fixed out of 3 checked\r\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(fx.Snap().at("R/X.TXT").content, "r" + Z);
  EXPECT_EQ(fx.Snap().at("R/A/C/X.TXT").content, "c");
}

// A file that refuses to be shortened, as on a failing device: the cut of
// FAILS.TXT fails in a preloaded shim.  Its failure ends the run after its
// own directory.
TEST(Zfix, FailedCutEndsTheRunAfterItsDirectory) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    Fixture fx({File("W1/FAILS.TXT", "abc" + Z + Z), File("W1/ONE.TXT", "1" + Z), File("W1/SUB/X.TXT", "x" + Z),
                File("W2/TWO.TXT", "2" + Z)});
    const Snapshot before = fx.Snap();
    std::vector<std::string> args = {"/Y", "/S", "W1", "W2"};
    if (quiet) args.push_back("/Q");
    const RunResult r = fx.Run("zfix", {.args = args,
                                        .env = {{"LD_PRELOAD", ProgramPath("libfailing_io.so")},
                                                {"ZEPHO_TEST_FAILING_TRUNCATE", "FAILS.TXT"},
                                                {"ASAN_OPTIONS", "verify_asan_link_order=0"}}});
    // The rest of the directory is still done; nothing after it, no summary.
    FileLines lines = Each("Can't ZFix %", {"W1/FAILS.TXT"});
    if (!quiet) lines = lines + Each("ZFixed %", {"W1/ONE.TXT"});
    EXPECT_EQ(r.out, (quiet ? "" : "\r\n") + InDirOrder(fx, lines));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Changes(WithContents(before, {{"W1/ONE.TXT", "1"}}), fx.Snap()), std::vector<std::string>{});
  }
}

// The attributes of a hidden file cannot be set back after its cut (they
// cannot be stored at all, in a preloaded shim): the cut is reported as
// done, and the attributes' loss is said on standard error.
TEST(Zfix, AttributesThatCannotBeSetBackAreSaid) {
  FixTree fx;
  const RunResult r = fx.Run("zfix", {.args = {"HIDDEN.TXT", "/H", "/Y"},
                                      .cwd = fx.Path("WORK"),
                                      .env = {{"LD_PRELOAD", ProgramPath("libfailing_io.so")},
                                              {"ZEPHO_TEST_FAILING_SETATTR", "HIDDEN.TXT"},
                                              {"ASAN_OPTIONS", "verify_asan_link_order=0"}}});
  EXPECT_EQ(r.out, "\r\nZFixed C:\\WORK\\HIDDEN.TXT\r\n   1 file fixed out of 1 checked\r\n");
  EXPECT_EQ(r.err, "zfix: the attributes of C:\\WORK\\HIDDEN.TXT could not be set back\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(fx.Snap().at("WORK/HIDDEN.TXT").content, "hidden");
}

TEST(Zfix, AnswerTypedAtTerminal) {
  FixTree fx;
  PtySession s("zfix", fx.Options({.args = {"ONE.TXT", "/P"}, .cwd = fx.Path("WORK")}));
  ASSERT_TRUE(s.WaitFor("C:\\WORK\\ONE.TXT   ZFix (Y/N)? "));
  // Typed once the key read has the terminal in raw mode, so only the
  // program echoes it.
  ASSERT_TRUE(s.WaitForRaw());
  s.Send("y");
  const RunResult r = s.Wait();
  EXPECT_EQ(r.exit_code, 0);
  // The terminal turns each line feed into CR LF on its way out.
  EXPECT_EQ(s.output(), "\r\r\nC:\\WORK\\ONE.TXT   ZFix (Y/N)? y\r\r\nZFixed C:\\WORK\\ONE.TXT\r\r\n"
                        "   1 file fixed out of 1 checked\r\r\n");
  EXPECT_TRUE(s.SettingsRestored());
  EXPECT_EQ(fx.Snap().at("WORK/ONE.TXT").content, "line\r\n");
}

}  // namespace
}  // namespace zepho::e2e
