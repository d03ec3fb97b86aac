// ZMAKE run against real trees: exact output, exit code and the
// directories it leaves behind on drives C: and D:.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace zepho::e2e {
namespace {

const std::string kHelp = DosLines({
    "ZMAKE 1.0 -- ZEPHO Utilities",
    "",
    "",
    "ZMAKE is a drop-in replacement for the DOS command \"MD\" (or \"MKDIR\").",
    "",
    "Syntax:",
    "   ZMAKE [directory(s)]",
});

std::string Failed(std::string_view typed) { return DosLines({"Unable to create \"" + std::string(typed) + "\""}); }

// A chain of directories D\D\...\D whose DOS path C:\D\...\D is 246
// characters long: one more component of 8 fills the 255 exactly.
std::vector<Node> DeepChain(std::string& path) {
  std::vector<Node> nodes;
  path = "D";
  for (int i = 1; i < 122; ++i) path += "/D";
  nodes.push_back(Dir(path));
  return nodes;
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string out;                       // exact standard output
  std::vector<std::string> created_c;    // new directories below C:'s root
  std::vector<std::string> created_d = {};  // ... and below D:'s root
  std::string cwd = "";                  // below C:'s root; "deep": the long chain
  std::string err = "";                  // why, once per cause
};

// The line that says why, after the program's name.
std::string Why(std::string_view text) { return "zmake: " + std::string(text) + "\n"; }

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"NoParametersShowsHelp", {}, kHelp, {}},
    {"HelpAlone", {"/?"}, kHelp, {}},
    {"HelpFirstIgnoresTheRest", {"/?", "new"}, kHelp, {}},
    {"HelpLaterIsAName", {"new", "/?"}, Failed("/?"), {"NEW"}, {}, "",
     Why("C:\\/? could not be created: /? is not a valid 8.3 name")},
    {"SecondOfThreeFails", {"one", "old", "two"}, Failed("old"), {"ONE", "TWO"}, {}, "",
     Why("C:\\OLD could not be created: an entry of that name exists")},
    {"SameNameTwiceInOtherCase", {"new", "NEW"}, Failed("NEW"), {"NEW"}, {}, "",
     Why("C:\\NEW could not be created: an entry of that name exists")},
    {"RelativeFromCurrentDir", {"sub"}, "", {"WORK/SUB"}, {}, "WORK"},
    {"DriveRelativeRootedAndFull", {"c:one", "\\two", "C:\\WORK\\three"}, "",
     {"TWO", "WORK/ONE", "WORK/THREE"}, {}, "WORK"},
    {"ParentStep", {"..\\x"}, "", {"X"}, {}, "WORK"},
    {"ParentStepsStopAtTheRoot", {"..\\..\\..\\up"}, "", {"UP"}, {}, "WORK"},
    // One line per cause, not per name.
    {"DotAndDotDotExist", {".", "..", "..\\.."}, Failed(".") + Failed("..") + Failed("..\\.."), {}, {},
     "WORK", Why("C:\\WORK could not be created: an entry of that name exists")},
    {"RootExists", {"\\"}, Failed("\\"), {}, {}, "WORK",
     Why("C:\\ could not be created: it is the root directory, which always exists")},
    {"ExistingFileOrDirectory", {"file.txt", "work", "C:\\WORK", "Old"},
     Failed("file.txt") + Failed("work") + Failed("C:\\WORK") + Failed("Old"), {}, {}, "",
     Why("C:\\FILE.TXT could not be created: an entry of that name exists")},
    {"MissingParent", {"none\\sub"}, Failed("none\\sub"), {}, {}, "",
     Why("C:\\NONE\\SUB could not be created: C:\\ has no directory NONE")},
    {"UnmappedDrive", {"q:new", "Q:\\"}, Failed("q:new") + Failed("Q:\\"), {}, {}, "",
     Why("Q:\\NEW could not be created: drive Q: is not mapped; C: and D: are mapped by ZEPHO_DRIVES")},
    {"SecondDriveFromItsRoot", {"d:new", "d:new\\in"}, "", {}, {"NEW", "NEW/IN"}, "WORK"},
    {"TrailingBackslash", {"new\\"}, "", {"NEW"}},
    {"Wildcards", {"new?", "a*", "*.*"}, Failed("new?") + Failed("a*") + Failed("*.*"), {}, {}, "",
     Why("C:\\NEW? could not be created: NEW? is not a valid 8.3 name")},
    // 255 characters after expansion are made; 256 are refused, never cut.
    {"LongestPath", {"NEWDIR12", "NEWDIR1.X"}, Failed("NEWDIR1.X"), {"<deep>/NEWDIR12"}, {}, "deep", "<deep>"},
};

class ZmakeTest : public testing::TestWithParam<Case> {};

std::vector<std::string> Created(std::vector<std::string> paths, const std::string& deep,
                                 const std::string& prefix) {
  for (auto& path : paths) {
    if (path.starts_with("<deep>")) path.replace(0, 6, deep);
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> lines;
  for (const auto& path : paths) lines.push_back(prefix + "+ d 0755 " + path);
  return lines;
}

TEST_P(ZmakeTest, OutputAndTree) {
  const Case& c = GetParam();
  std::string deep;
  // Host "old" is seen as OLD: lookups go by the DOS view, not host case.
  Fixture drive_c({Dir("WORK"), Dir("old"), File("FILE.TXT", "x\r\n")});
  if (c.cwd == "deep") drive_c.Add(DeepChain(deep));
  Fixture drive_d({File("README", "")});
  const Snapshot c_before = drive_c.Snap();
  const Snapshot d_before = drive_d.Snap();

  const RunResult r = drive_c.Run(
      "zmake", {.args = c.args,
                .cwd = drive_c.Path(c.cwd == "deep" ? deep : c.cwd),
                .env = {{"ZEPHO_DRIVES", "C=" + drive_c.root() + ";d=" + drive_d.root()}}});
  EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
  EXPECT_EQ(r.out, c.out);
  if (c.err == "<deep>") {
    EXPECT_TRUE(r.err.starts_with("zmake: C:\\D\\D\\") &&
                r.err.ends_with("\\NEWDIR1.X could not be created: the path is longer than 255 characters\n"))
        << r.err;
  } else {
    EXPECT_EQ(r.err, c.err);
  }

  std::vector<std::string> changes = Changes(c_before, drive_c.Snap());
  for (const auto& line : Changes(d_before, drive_d.Snap())) changes.push_back("D: " + line);
  std::vector<std::string> expected = Created(c.created_c, deep, "");
  for (const auto& line : Created(c.created_d, deep, "D: ")) expected.push_back(line);
  EXPECT_EQ(changes, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZmakeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

// A wrong drive mapping must stop the program before it touches anything.
TEST(ZmakeDrives, MalformedMappingIsRefusedBeforeAnyChange) {
  Fixture fx({Dir("WORK"), File("DISK.IMG", std::string(4096, '\0'))});
  const std::string root = fx.root();
  const std::string mappings[] = {
      "C",                               // no '='
      "=" + root,                        // no letter
      "C=" + root + ";c=" + root,        // a letter twice
      "C=" + root + "/missing",          // no such target
      "C=/dev/null",                     // neither a directory nor a file
      "C=" + root + "@1",                // a partition of a directory
      "C=" + root + "/DISK.IMG@5",       // no such partition number
      "C=" + root + "/DISK.IMG@",        // no partition number
  };
  for (const std::string& mapping : mappings) {
    SCOPED_TRACE(mapping);
    const Snapshot before = fx.Snap();
    const RunResult r = fx.Run("zmake", {.args = {"new", "C:\\NEW2"}, .env = {{"ZEPHO_DRIVES", mapping}}});
    EXPECT_EQ(r.exit_code, 255) << testing::PrintToString(r);
    const std::string said = r.out + r.err;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(said.ends_with("\n")) << said;
    EXPECT_EQ(Changes(before, fx.Snap()), std::vector<std::string>{});
  }
}

// Without a mapping drive C: is the host's root, and the working
// directory is the current directory on it.
TEST(ZmakeDrives, NoMappingMeansTheHostRoot) {
  Fixture fx({Dir("WORK")});
  const Snapshot before = fx.Snap();
  const RunResult r = RunProgram("zmake", {.args = {"sub", "..\\two"}, .cwd = fx.Path("WORK")});
  EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Changes(before, fx.Snap()), (std::vector<std::string>{"+ d 0755 TWO", "+ d 0755 WORK/SUB"}));
}

// At a terminal the help arrives whole, and the terminal is left as found.
TEST(ZmakeTerminal, HelpOnATerminal) {
  Fixture fx;
  PtySession pty("zmake", fx.Options({.args = {"/?"}}));
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.WaitFor("ZMAKE [directory(s)]")) << pty.output();
  const RunResult r = pty.Wait(5s);
  EXPECT_EQ(r.exit_code, 0);
  // The terminal adds its own CR before each LF; compare the text itself.
  EXPECT_EQ(Seen(r.out), Seen(kHelp));
  EXPECT_TRUE(pty.SettingsRestored());
}

}  // namespace
}  // namespace zepho::e2e
