// ZLIST on real trees: every byte of every layout, the option errors, the
// walk of /S, paging, colours and descriptions.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace zepho::e2e {
namespace {

constexpr std::int64_t kOld = 731495108;     // 1993-03-07 09:05:08 UTC
constexpr std::int64_t kEve = 1136039408;    // 2005-12-31 14:30:08 UTC
constexpr std::int64_t kTen = 1286705410;    // 2010-10-10 10:10:10 UTC
constexpr std::int64_t kLate = 2348395200;   // 2044-06-01 12:00:00 UTC

void SetDosAttr(const std::string& path, const char* value) {
  ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", value, std::strlen(value), 0), 0) << path;
}

void SetTime(const std::string& path, std::int64_t t) {
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The tree most cases list: C:\WORK is the current directory.
class ListTree : public Fixture {
 public:
  ListTree()
      : Fixture({
            Dir("WORK").MTime(kTen),
            File("WORK/README.TXT", std::string(1234, 'r')).MTime(kOld),
            File("WORK/PROG.EXE", std::string(100000, 'p')).MTime(kEve),
            File("WORK/NOTES").MTime(kTen),
            File("WORK/ARCHIVE.ZIP", "zip").MTime(kTen),
            File("WORK/SECRET.DAT", "hidden").MTime(kTen),
            File("WORK/SYSTEM.SYS", "system").MTime(kTen),
            File("WORK/RO.TXT", "ro").Mode(0444).MTime(kTen),
            File("WORK/DESCRIPT.ION",
                 "readme.txt Read me first\r\n"
                 "prog.exe The main program, with a description far longer than any column can hold\x04"
                 "private data\r\n"
                 "README.TXT upper-case keys belong to no file\r\n"
                 "notes \r\n"
                 "ro.txt first line wins\r\n"
                 "ro.txt second line\r\n")
                .MTime(kTen),
            Dir("WORK/SUB").MTime(kTen),
            File("WORK/SUB/INNER.TXT", "inner").MTime(kTen),
        }) {
    SetDosAttr(Path("WORK/SECRET.DAT"), "0x22");
    SetDosAttr(Path("WORK/SYSTEM.SYS"), "0x24");
    SetDosAttr(Path("WORK/DESCRIPT.ION"), "0x22");
    SetTime(Path("WORK"), kTen);
    SetTime(root(), kTen);
  }
  RunResult List(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                 std::optional<std::string> input = std::nullopt) const {
    return Run("zlist", {.args = std::move(args), .cwd = Path("WORK"), .env = std::move(env), .input = input});
  }
};

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  std::vector<std::pair<std::string, std::string>> env = {};
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Layouts();
class ZlistLayout : public testing::TestWithParam<Case> {};

TEST_P(ZlistLayout, ExactOutput) {
  ListTree fx;
  const Case& c = GetParam();
  RunResult r = fx.List(c.args, c.env);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

std::string CaseName(const testing::TestParamInfo<Case>& param) { return param.param.name; }
INSTANTIATE_TEST_SUITE_P(Cases, ZlistLayout, testing::ValuesIn(Layouts()), CaseName);

std::vector<Case> Layouts() {
  return {
      {"SortedByName", {"/ON"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "PROG.EXE        100,000  12-31-05  14:30",
       "README.TXT        1,234   3-07-93   9:05",
       "RO.TXT                2  10-10-10  10:10",
       "SUB            <DIR>     10-10-10  10:10",
       "   8 files (101,239 bytes)"})},
      {"DirectoriesFirst", {"/O"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "SUB            <DIR>     10-10-10  10:10",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "PROG.EXE        100,000  12-31-05  14:30",
       "README.TXT        1,234   3-07-93   9:05",
       "RO.TXT                2  10-10-10  10:10",
       "   8 files (101,239 bytes)"})},
      {"LargestFirstThenNameDescending", {"/O-S-N"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       "PROG.EXE        100,000  12-31-05  14:30",
       "README.TXT        1,234   3-07-93   9:05",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "RO.TXT                2  10-10-10  10:10",
       "SUB            <DIR>     10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       ".              <DIR>     10-10-10  10:10",
       "   8 files (101,239 bytes)"})},
      {"NewestFirstThenName", {"/O-DN"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "RO.TXT                2  10-10-10  10:10",
       "SUB            <DIR>     10-10-10  10:10",
       "PROG.EXE        100,000  12-31-05  14:30",
       "README.TXT        1,234   3-07-93   9:05",
       "   8 files (101,239 bytes)"})},
      {"GroupingGoesFrontWhereverWritten", {"/ON-G"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "PROG.EXE        100,000  12-31-05  14:30",
       "README.TXT        1,234   3-07-93   9:05",
       "RO.TXT                2  10-10-10  10:10",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "SUB            <DIR>     10-10-10  10:10",
       "   8 files (101,239 bytes)"})},
      {"Attributes", {"/ON", "/T"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10  ____",
       "..             <DIR>     10-10-10  10:10  ____",
       "ARCHIVE.ZIP           3  10-10-10  10:10  A___",
       "NOTES                 0  10-10-10  10:10  A___",
       "PROG.EXE        100,000  12-31-05  14:30  A___",
       "README.TXT        1,234   3-07-93   9:05  A___",
       "RO.TXT                2  10-10-10  10:10  A__R",
       "SUB            <DIR>     10-10-10  10:10  ____",
       "   8 files (101,239 bytes)"})},
      {"ExtraWide", {"/ON", "/X"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10:10  ____",
       "..             <DIR>     10-10-10  10:10:10  ____",
       "ARCHIVE.ZIP           3  10-10-10  10:10:10  A___",
       "NOTES                 0  10-10-10  10:10:10  A___",
       "PROG.EXE        100,000  12-31-05  14:30:08  A___",
       "README.TXT        1,234   3-07-93   9:05:08  A___",
       "RO.TXT                2  10-10-10  10:10:10  A__R",
       "SUB            <DIR>     10-10-10  10:10:10  ____",
       "   8 files (101,239 bytes)"})},
      {"Descriptions", {"/ON", "/Y"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "PROG.EXE        100,000  12-31-05  14:30 The main program, with a description ",
       "README.TXT        1,234   3-07-93   9:05 Read me first",
       "RO.TXT                2  10-10-10  10:10 first line wins",
       "SUB            <DIR>     10-10-10  10:10",
       "   8 files (101,239 bytes)"})},
      {"DescriptionsWithAttributes", {"/ON", "/Y", "/T"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10  ____",
       "..             <DIR>     10-10-10  10:10  ____",
       "ARCHIVE.ZIP           3  10-10-10  10:10  A___",
       "NOTES                 0  10-10-10  10:10  A___",
       "PROG.EXE        100,000  12-31-05  14:30  A___ The main program, with a descri",
       "README.TXT        1,234   3-07-93   9:05  A___ Read me first",
       "RO.TXT                2  10-10-10  10:10  A__R first line wins",
       "SUB            <DIR>     10-10-10  10:10  ____",
       "   8 files (101,239 bytes)"})},
      {"DescriptionsExtraWide", {"/ON", "/Y", "/X"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10:10  ____",
       "..             <DIR>     10-10-10  10:10:10  ____",
       "ARCHIVE.ZIP           3  10-10-10  10:10:10  A___",
       "NOTES                 0  10-10-10  10:10:10  A___",
       "PROG.EXE        100,000  12-31-05  14:30:08  A___  The main program, with a description far longer than any column can hold",
       "README.TXT        1,234   3-07-93   9:05:08  A___  Read me first",
       "RO.TXT                2  10-10-10  10:10:10  A__R  first line wins",
       "SUB            <DIR>     10-10-10  10:10:10  ____",
       "   8 files (101,239 bytes)"})},
      {"LowerCase", {"/ON", "/L"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "archive.zip           3  10-10-10  10:10",
       "notes                 0  10-10-10  10:10",
       "prog.exe        100,000  12-31-05  14:30",
       "readme.txt        1,234   3-07-93   9:05",
       "ro.txt                2  10-10-10  10:10",
       "sub            <DIR>     10-10-10  10:10",
       "   8 files (101,239 bytes)"})},
      {"NoDotDirectories", {"/ON", "/D"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "PROG.EXE        100,000  12-31-05  14:30",
       "README.TXT        1,234   3-07-93   9:05",
       "RO.TXT                2  10-10-10  10:10",
       "SUB            <DIR>     10-10-10  10:10",
       "   6 files (101,239 bytes)"})},
      {"AllAttributes", {"/ON", "/A"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "DESCRIPT.ION        220  10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "PROG.EXE        100,000  12-31-05  14:30",
       "README.TXT        1,234   3-07-93   9:05",
       "RO.TXT                2  10-10-10  10:10",
       "SECRET.DAT            6  10-10-10  10:10",
       "SUB            <DIR>     10-10-10  10:10",
       "SYSTEM.SYS            6  10-10-10  10:10",
       "   11 files (101,471 bytes)"})},
      {"FilesOnlyHiddenIncluded", {"/ON", "/A-D"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "DESCRIPT.ION        220  10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "PROG.EXE        100,000  12-31-05  14:30",
       "README.TXT        1,234   3-07-93   9:05",
       "RO.TXT                2  10-10-10  10:10",
       "SECRET.DAT            6  10-10-10  10:10",
       "SYSTEM.SYS            6  10-10-10  10:10",
       "   8 files (101,471 bytes)"})},
      {"EverythingButHidden", {"/ON", "/A-H"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "PROG.EXE        100,000  12-31-05  14:30",
       "README.TXT        1,234   3-07-93   9:05",
       "RO.TXT                2  10-10-10  10:10",
       "SUB            <DIR>     10-10-10  10:10",
       "SYSTEM.SYS            6  10-10-10  10:10",
       "   9 files (101,245 bytes)"})},
      {"OnlyNamedAttributesHiddenArchive", {"/ON", "/AHA"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "DESCRIPT.ION        220  10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "PROG.EXE        100,000  12-31-05  14:30",
       "README.TXT        1,234   3-07-93   9:05",
       "SECRET.DAT            6  10-10-10  10:10",
       "   6 files (101,463 bytes)"})},
      {"OnlyHiddenWithoutOthers", {"/ON", "/AH"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       "   0 files (0 bytes)"})},
      {"ToolVariable", {}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10  ____",
       "..             <DIR>     10-10-10  10:10  ____",
       "ARCHIVE.ZIP           3  10-10-10  10:10  A___",
       "NOTES                 0  10-10-10  10:10  A___",
       "PROG.EXE        100,000  12-31-05  14:30  A___",
       "README.TXT        1,234   3-07-93   9:05  A___",
       "RO.TXT                2  10-10-10  10:10  A__R",
       "SUB            <DIR>     10-10-10  10:10  ____",
       "   8 files (101,239 bytes)"}), {{"ZLIST", "  /ON   /T  "}}},
      {"SuiteVariableLowerCaseOnly", {"/ON"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "archive.zip           3  10-10-10  10:10",
       "notes                 0  10-10-10  10:10",
       "prog.exe        100,000  12-31-05  14:30",
       "readme.txt        1,234   3-07-93   9:05",
       "ro.txt                2  10-10-10  10:10",
       "sub            <DIR>     10-10-10  10:10",
       "   8 files (101,239 bytes)"}), {{"ZEPHO", "/L /X"}}},
      {"ExceptionsOfFilesAndDirectories", {"/ON", "/E", "*.TXT", "s*"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "PROG.EXE        100,000  12-31-05  14:30",
       "   5 files (100,003 bytes)"})},
      {"Bare", {"/ON", "/B"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".",
       "..",
       "ARCHIVE.ZIP",
       "NOTES",
       "PROG.EXE",
       "README.TXT",
       "RO.TXT",
       "SUB",
       "   8 files (101,239 bytes)"})},
      {"Wide", {"/ON", "/W"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       "[.]             [..]            ARCHIVE.ZIP     NOTES           PROG.EXE",
       "README.TXT      RO.TXT          [SUB]",
       "   8 files (101,239 bytes)"})},
      {"WideExtra", {"/ON", "/W", "/X"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       "[.]             [..]            ARCHIVE.ZIP     NOTES           PROG.EXE        README.TXT      RO.TXT          [SUB]",
       "   8 files (101,239 bytes)"})},
      {"WideSixthStartsRow", {"/ON", "/W", "/A-H"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       "[.]             [..]            ARCHIVE.ZIP     NOTES           PROG.EXE",
       "README.TXT      RO.TXT          [SUB]           SYSTEM.SYS",
       "   9 files (101,245 bytes)"})},
      {"SummaryOnly", {"/ON", "/U"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       "   8 files (101,239 bytes)"})},
      {"NoHeader", {"/ON", "/K"}, DosLines({"",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "PROG.EXE        100,000  12-31-05  14:30",
       "README.TXT        1,234   3-07-93   9:05",
       "RO.TXT                2  10-10-10  10:10",
       "SUB            <DIR>     10-10-10  10:10",
       "   8 files (101,239 bytes)"})},
      {"NoFooter", {"/ON", "/M"}, DosLines({"",
       " Directory of C:\\WORK\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "ARCHIVE.ZIP           3  10-10-10  10:10",
       "NOTES                 0  10-10-10  10:10",
       "PROG.EXE        100,000  12-31-05  14:30",
       "README.TXT        1,234   3-07-93   9:05",
       "RO.TXT                2  10-10-10  10:10",
       "SUB            <DIR>     10-10-10  10:10",
       ""})},
      {"TwoSpecificationsGrandTotals", {"/ON", "*.TXT", "SUB"}, DosLines({"",
       " Directory of C:\\WORK\\*.TXT",
       "",
       "README.TXT        1,234   3-07-93   9:05",
       "RO.TXT                2  10-10-10  10:10",
       "   2 files (1,236 bytes)",
       "",
       " Directory of C:\\WORK\\SUB\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "INNER.TXT             5  10-10-10  10:10",
       "   3 files (5 bytes)",
       "------------------------------",
       "   5 files (1,241 bytes)"})},
      {"NameWithoutExtensionMeansAny", {"README"}, DosLines({"",
       " Directory of C:\\WORK\\README.*",
       "",
       "README.TXT        1,234   3-07-93   9:05",
       "   1 file (1,234 bytes)"})},
      {"TrailingBackslashListsDirectory", {"/ON", "C:\\WORK\\SUB\\"}, DosLines({"",
       " Directory of C:\\WORK\\SUB\\*.*",
       "",
       ".              <DIR>     10-10-10  10:10",
       "..             <DIR>     10-10-10  10:10",
       "INNER.TXT             5  10-10-10  10:10",
       "   3 files (5 bytes)"})},
      {"NothingMatches", {"NOSUCH.*"}, DosLines({"",
       " Directory of C:\\WORK\\NOSUCH.*",
       "",
       "   0 files (0 bytes)"})},

  };
}

}  // namespace
}  // namespace zepho::e2e
