/*
 * Checks that ExpandPath turns typed DOS paths into full upper-case paths, and that SplitPath cuts
 * a path into directory, name and extension. ExpandPath takes its current drive and directories
 * from a FakeDirs. The shared kWorkDirs serves most cases, while some tests build their own
 * FakeDirs for a drive at its root or a missing drive. Each table of typed and expected pairs goes
 * through ExpectExpansions.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "dos/paths.h"

namespace zepho {
namespace {

// A chosen current drive and current directories; a drive missing from the
// map is not there.  Drive number 0 means the current drive, so a caller
// that wrongly passes 0 gets a directory back and the test sees it.
class FakeDirs : public CurrentDirSource {
 public:
  // current_drive counts from 0 (2 is C:) but the map keys count from 1 (3 is C:), so kWorkDirs(2,
  // {{3, "WORK"}}) makes C: current in \WORK.
  FakeDirs(int current_drive, std::map<int, std::string> dirs)
      : current_drive_(current_drive), dirs_(std::move(dirs)) {}
  int CurrentDrive() const override { return current_drive_; }
  bool CurrentDir(int drive_number, std::string& dir) const override {
    // With current_drive_ 2 this looks up key 3, the entry for C:.
    if (drive_number == 0) drive_number = current_drive_ + 1;
    auto it = dirs_.find(drive_number);
    // A false here is the missing-drive case; InvalidDriveGetsNoDirectory then expects a bare root
    // such as Q:\.
    if (it == dirs_.end()) return false;
    // Entries hold the directory without drive or leading backslash, e.g. "WORK" for C:\WORK and
    // "" for a root.
    dir = it->second;
    return true;
  }

 private:
  int current_drive_;
  std::map<int, std::string> dirs_;
};

struct ExpandCase {
  const char* typed;
  const char* expected;
};

// Runs the half-open range [begin, end). EXPECT_EQ keeps going after a mismatch, so every failing
// case shows, each labelled with its typed text.
void ExpectExpansions(const CurrentDirSource& dirs, const ExpandCase* begin, const ExpandCase* end) {
  for (const ExpandCase* c = begin; c != end; ++c) {
    EXPECT_EQ(ExpandPath(c->typed, dirs), c->expected) << "typed \"" << c->typed << "\"";
  }
}

// C: is current, in \WORK; D: is in \Games\Old; E: is at its root.
const FakeDirs kWorkDirs(2, {{3, "WORK"}, {4, "Games\\Old"}, {5, ""}});

TEST(ExpandPathTest, InsideASubdirectory) {
  const ExpandCase cases[] = {
      {"sub", "C:\\WORK\\SUB"},
      {"..\\x", "C:\\X"},
      {"d:new", "D:\\GAMES\\OLD\\NEW"},
      {"\\dos", "C:\\DOS"},
      {"", "C:\\WORK\\"},
      {"c:", "C:\\WORK\\"},
      {"C:\\", "C:\\"},
      {"d:\\Dos\\", "D:\\DOS\\"},
      {"sub\\", "C:\\WORK\\SUB\\"},
      {"e:", "E:\\"},
      {"e:x", "E:\\X"},
      {"..", "C:\\"},
      {".", "C:\\WORK"},
      {".\\", "C:\\WORK\\"},
      {"..\\..\\..\\x", "C:\\X"},
      {"a\\..\\..\\..\\", "C:\\"},
      {".\\a\\.\\b\\.", "C:\\WORK\\A\\B"},
      {"d:..\\..\\new", "D:\\NEW"},
      {"...", "C:\\WORK\\..."},
      {"a.\\.b\\..c", "C:\\WORK\\A.\\.B\\..C"},
      {"Mixed\\caf\xe9\\\x84x", "C:\\WORK\\MIXED\\CAF\xe9\\\x84X"},
  };
  ExpectExpansions(kWorkDirs, std::begin(cases), std::end(cases));
}

TEST(ExpandPathTest, DotComponentsStopAtTheDrive) {
  // For C:\A\B\..\..\..\C\. the first two ".." drop B and A, and the third stays at C:\. C is then
  // added and the final "." dropped, giving C:\C.
  const ExpandCase cases[] = {
      {"C:\\..", "C:\\"},
      {"C:\\.", "C:\\"},
      {"C:\\A\\..", "C:\\"},
      {"C:\\..\\..\\A", "C:\\A"},
      {"C:\\A\\B\\..\\..\\..\\C\\.", "C:\\C"},
      // A colon inside a component is no drive: the whole component goes.
      {"C:\\A:B\\..", "C:\\"},
  };
  ExpectExpansions(kWorkDirs, std::begin(cases), std::end(cases));
}

TEST(ExpandPathTest, AtTheRoot) {
  // C: is current and its directory is the root, so "", ".." and "\" all give C:\.
  const FakeDirs root(2, {{3, ""}});
  const ExpandCase cases[] = {
      {"c:", "C:\\"},
      {"x", "C:\\X"},
      {"", "C:\\"},
      {"..", "C:\\"},
      {"\\", "C:\\"},
      {"..\\x\\", "C:\\X\\"},
  };
  ExpectExpansions(root, std::begin(cases), std::end(cases));
}

TEST(ExpandPathTest, InvalidDriveGetsNoDirectory) {
  // Q: is not there, and neither is the current drive F:.
  const FakeDirs dirs(5, {{3, "WORK"}});
  // A drive with no directory expands as if it were at its root, whether named or current.
  const ExpandCase cases[] = {
      {"q:foo", "Q:\\FOO"},
      {"q:", "Q:\\"},
      {"q:..\\a", "Q:\\A"},
      {"x", "F:\\X"},
      {"", "F:\\"},
  };
  ExpectExpansions(dirs, std::begin(cases), std::end(cases));

  // Bytes that are no drive letter name no drive, not the current one.
  const ExpandCase no_letter[] = {
      {"@:x", "@:\\X"},
      {"1:x", "1:\\X"},
  };
  // kWorkDirs is used so that a wrong fallback to the current drive would show up as C:\WORK.
  ExpectExpansions(kWorkDirs, std::begin(no_letter), std::end(no_letter));
}

TEST(ExpandPathTest, LongResultIsKeptWhole) {
  const std::string deep = std::string(120, 'D') + "\\" + std::string(120, 'E');
  // Drive 0 is A:, key 1, whose 241-byte directory pushes the result past 255 bytes.
  const FakeDirs dirs(0, {{1, deep}});
  const std::string typed = std::string(40, 'f') + "\\.\\" + std::string(30, 'g') + "\\..\\h";
  const std::string expected = "A:\\" + deep + "\\" + std::string(40, 'F') + "\\H";
  // 3 + 241 + 1 + 40 + 2 = 287 bytes, once "." and the 30 g's with their ".." are gone, so the
  // length check proves no cut at 255.
  ASSERT_GT(expected.size(), 255u);
  EXPECT_EQ(ExpandPath(typed, dirs), expected);

  // B: is absent from the map, but the path is absolute, so all 300 bytes come back upper-cased.
  const std::string long_typed = "b:\\" + std::string(300, 'x');
  EXPECT_EQ(ExpandPath(long_typed, dirs), "B:\\" + std::string(300, 'X'));
}

TEST(SplitPathTest, DirectoryNameAndExtension) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  };
  // The name is cut to 8 bytes and the extension to 4 including its dot. The extension starts at
  // the first dot of the last component, so A.B.C gives ".B.C" and a dot in a directory is
  // ignored. Case is kept.
  const Case cases[] = {
      {"C:\\DOS\\README.TXT", "C:\\DOS\\", "README", ".TXT"},
      {"C:FILE", "C:", "FILE", ""},
      {"A.B.C", "", "A", ".B.C"},
      {"NAME.HTML", "", "NAME", ".HTM"},
      {"C:\\DOS\\", "C:\\DOS\\", "", ""},
      {"LONGFILENAME.TXT", "", "LONGFILE", ".TXT"},
      {"LONGFILENAME", "", "LONGFILE", ""},
      {".PROFILE", "", "", ".PRO"},
      {"C:\\A.B\\C", "C:\\A.B\\", "C", ""},
      {"C:\\*.*", "C:\\", "*", ".*"},
      {"read.me", "", "read", ".me"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.dir, c.dir) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.ext, c.ext) << c.path;
  }
}

TEST(SplitPathTest, LongDirectoryIsKeptWhole) {
  // 3 + 100 + 1 + 200 + 1 = 305 bytes of directory, returned whole, unlike name and extension.
  const std::string dir = "C:\\" + std::string(100, 'A') + "\\" + std::string(200, 'B') + "\\";
  const PathParts parts = SplitPath(dir + "FILE.EXT");
  EXPECT_EQ(parts.dir, dir);
  EXPECT_EQ(parts.name, "FILE");
  EXPECT_EQ(parts.ext, ".EXT");
}

}  // namespace
}  // namespace zepho
