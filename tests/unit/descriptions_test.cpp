// DESCRIPT.ION files in a temporary tree mapped as drive C:, read through
// the platform layer as a listing pass reads them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib/descriptions.h"
#include "tests/unit/temp_drive.h"

namespace zepho {
namespace {

namespace fs = std::filesystem;

// Keys are the name with ASCII letters lowered and one trailing space, so a description line
// matches only when the name is followed by a space; bytes above 0x7F pass through unchanged.
TEST(DescriptionKey, LowersOnlyAsciiLettersAndAddsOneSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"README.TXT", "readme.txt "},     {".", ". "}, {"..", ".. "}, {"A$B~1.{_}", "a$b~1.{_} "},
      {"\x8e\x99.TXT", "\x8e\x99.txt "},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(DescriptionKey(name), key) << name;
}

using DescriptionIndexTest = test::TempDriveTest;

// One DESCRIPT.ION content and the description each name must give; an empty description means
// none was found.
struct LookupCase {
  std::string label;
  std::string content;
  std::vector<std::pair<std::string, std::string>> lookups;  // name, description
};

// long_text is 130 characters, so the cut to 120 shows; long_line is 306 characters, past the 255
// line limit, so the Ctrl-D and the name after it fall in the skipped rest.
std::vector<LookupCase> LookupCases() {
  const std::string long_text(130, 'x');
  const std::string long_line = "w.txt " + std::string(300, 'y');
  return {
      {"keys are case-sensitive",
       "README.TXT Shouting\r\nreadme.txt Read me first\r\nOther.doc Mixed\r\n",
       {{"README.TXT", "Read me first"}, {"OTHER.DOC", ""}}},
      {"the name and its space, nothing less",
       "empty.txt \r\nempty.txt later\r\nbare.txt\r\nbare.txt second\r\nreadme.tx short\r\n",
       {{"EMPTY.TXT", ""}, {"BARE.TXT", "second"}, {"README.TXT", ""}, {"README.TX", "short"}}},
      {"first of two lines wins", "a.txt first\r\nb.txt other\r\na.txt second\r\n", {{"A.TXT", "first"}}},
      {"spaces after the first belong to the text", "a.txt   indented \r\n", {{"A.TXT", "  indented "}}},
      {"leading blank or a tab is no key", " a.txt blank\r\nb.txt\ttab\r\n", {{"A.TXT", ""}, {"B.TXT", ""}}},
      {"Ctrl-D ends the shown text",
       "a.txt shown\x04hidden\x04more\r\nb.txt \x04"
       "all hidden\r\n",
       {{"A.TXT", "shown"}, {"B.TXT", ""}}},
      {"Ctrl-Z ends the data",
       "a.txt one\r\nc.txt tail\x1a"
       "b.txt two\r\n",
       {{"A.TXT", "one"}, {"C.TXT", "tail"}, {"B.TXT", ""}}},
      {"CR alone ends a line, the last line needs no end",
       "a.txt one\rb.txt two\r\rc.txt three",
       {{"A.TXT", "one"}, {"B.TXT", "two"}, {"C.TXT", "three"}}},
      {"LF alone and CR alone end lines",
       "a.txt first\nb.txt second\rc.txt third\r\n",
       {{"A.TXT", "first"}, {"B.TXT", "second"}, {"C.TXT", "third"}}},
      {"descriptions are cut to 120",
       "long.txt " + long_text + "\r\n",
       {{"LONG.TXT", std::string(120, 'x')}}},
      {"the rest of a line over 255 is skipped, not a new line",
       long_line + "\x04 rest.txt hidden\r\nnext.txt after\r\n",
       {{"W.TXT", std::string(120, 'y')}, {"REST.TXT", ""}, {"NEXT.TXT", "after"}}},
      {"dot directories have keys of their own",
       ". this one\r\n.. the parent\r\n",
       {{".", "this one"}, {"..", "the parent"}, {"A.TXT", ""}}},
      {"a name with a blank matches its whole key",
       "my other\r\nmy file.txt spaced\r\n",
       {{"MY FILE.TXT", "spaced"}, {"MY", "other"}}},
      {"empty file", "", {{"A.TXT", ""}}},
  };
}

// Every case gets its own directory, D0, D1 and so on, under one mapped drive, and each lookup
// uses a fresh index loaded from that directory's path with a trailing backslash.
TEST_F(DescriptionIndexTest, LookupGivesTheFirstLineOfTheName) {
  const std::vector<LookupCase> cases = LookupCases();
  for (std::size_t i = 0; i < cases.size(); ++i)
    Put("D" + std::to_string(i) + "/DESCRIPT.ION", cases[i].content);
  // The drive is mapped once, after all files are written, so it sees the whole tree.
  Map();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    DescriptionIndex index;
    index.Load("C:\\D" + std::to_string(i) + "\\");
    // Lookups use upper-case listing names, and the index matches them against the lowered keys.
    for (const auto& [name, text] : cases[i].lookups) EXPECT_EQ(index.Lookup(name).view(), text) << name;
  }
}

// Four ways to fail: a directory named DESCRIPT.ION, a dangling symbolic link, no directory at
// all, and a file with no permissions. Each must leave an index that finds nothing.
TEST_F(DescriptionIndexTest, UnreadableOrMissingFileGivesNoDescriptions) {
  Put("GOOD/DESCRIPT.ION", "a.txt here\r\n");
  Put("ISDIR/DESCRIPT.ION/a.txt", "a.txt here\r\n");
  fs::create_directories(fs::path(root_) / "NONE");
  fs::create_symlink("nowhere", fs::path(root_) / "NONE" / "DESCRIPT.ION");
  Put("LOCKED/DESCRIPT.ION", "a.txt here\r\n");
  chmod((root_ + "/LOCKED/DESCRIPT.ION").c_str(), 0);
  // Permissions do not stop the root user, so the locked case is skipped there.
  const bool can_lock = geteuid() != 0;
  Map();
  DescriptionIndex index;
  index.Load("C:\\GOOD\\");
  ASSERT_EQ(index.Lookup("A.TXT").view(), "here");
  for (const char* dir : {"C:\\ISDIR\\", "C:\\NONE\\", "C:\\MISSING\\", "C:\\LOCKED\\"}) {
    if (!can_lock && std::string(dir) == "C:\\LOCKED\\") continue;
    SCOPED_TRACE(dir);
    index.Load(dir);  // also forgets the directory loaded before
    EXPECT_EQ(index.Lookup("A.TXT").view(), "");
  }
}

// Fifty thousand distinct lines, each looked up once; every name must find its own text.
TEST_F(DescriptionIndexTest, ManyEntriesAndLinesStayLinear) {
  constexpr int kCount = 50000;
  std::string content;
  for (int i = 0; i < kCount; ++i)
    content += "f" + std::to_string(i) + ".txt text " + std::to_string(i) + "\r\n";
  Put("BIG/DESCRIPT.ION", content);
  Map();
  DescriptionIndex index;
  index.Load("C:\\BIG\\");
  int found = 0;
  // The bool comparison adds 1 per match, so found equals kCount only if every lookup succeeds.
  for (int i = 0; i < kCount; ++i)
    found += index.Lookup("F" + std::to_string(i) + ".TXT").view() == "text " + std::to_string(i);
  EXPECT_EQ(found, kCount);  // a read per lookup would take minutes here
}

}  // namespace
}  // namespace zepho
