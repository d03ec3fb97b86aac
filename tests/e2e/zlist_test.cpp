// ZLIST on real trees: every byte of every layout, the option errors, the
// walk of /S, paging, colours and descriptions.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace zepho::e2e {
namespace {

constexpr std::int64_t kOld = 731495108;     // 1993-03-07 09:05:08 UTC
constexpr std::int64_t kEve = 1136039408;    // 2005-12-31 14:30:08 UTC
constexpr std::int64_t kTen = 1286705410;    // 2010-10-10 10:10:10 UTC
constexpr std::int64_t kLate = 2348395200;   // 2044-06-01 12:00:00 UTC

// The tree most cases list: C:\WORK is the current directory.
class ListTree : public Fixture {
 public:
  // The tree spans every column the layouts print: three timestamps, sizes that need thousands
  // separators, a zero-length file, a read-only file, two files kept out of default listings and a
  // subdirectory. DESCRIPT.ION holds the descriptions. Only its lower-case keys match: the
  // README.TXT line attaches to nothing. The first ro.txt line wins, "notes " yields no text, and
  // the \x04 byte ends prog.exe's text before "private data". Its lines come to 26 + 96 + 46 + 8 +
  // 24 + 20 = 220 bytes, which is the size /A prints.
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
    // These attribute values decide what the layouts show. SECRET.DAT and DESCRIPT.ION appear only
    // when /A asks for them. SYSTEM.SYS is also absent by default, but it returns under /A-H, so
    // it is not excluded as hidden.
    SetDosAttr(Path("WORK/SECRET.DAT"), "0x22");
    SetDosAttr(Path("WORK/SYSTEM.SYS"), "0x24");
    SetDosAttr(Path("WORK/DESCRIPT.ION"), "0x22");
    // Creating the children updates the directories' modification times, so WORK and the root are
    // stamped again last. That way "." and ".." print the same time as every other kTen entry.
    SetMTime(Path("WORK"), kTen);
    SetMTime(root(), kTen);
  }
  // Every listing runs with C:\WORK as the current directory, so relative file specs and the "*.*"
  // default resolve there. The env pairs are added for that run only, and input, when given,
  // becomes zlist's standard input.
  RunResult List(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                 std::optional<std::string> input = std::nullopt) const {
    return Run("zlist", {.args = std::move(args), .cwd = Path("WORK"), .env = std::move(env), .input = input});
  }
};

// One expected run. name labels the instance, and out is the exact standard output compared byte
// for byte. env holds the extra environment variables, for cases that take their options from
// ZLIST, ZEPHO or COLORDIR.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  std::vector<std::pair<std::string, std::string>> env = {};
};
// Google Test calls this to print a parameter, so failure messages show only the case name and not
// the whole expected listing.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Declared ahead because the instantiation below calls Layouts() before its definition.
std::vector<Case> Layouts();
class ZlistLayout : public testing::TestWithParam<Case> {};

// Each layout must print exactly its listing, write nothing to standard error and exit with 0.
TEST_P(ZlistLayout, ExactOutput) {
  ListTree fx;
  const Case& c = GetParam();
  RunResult r = fx.List(c.args, c.env);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

// Gives each instance its case name as a test-name suffix, so the names in Layouts() must be
// unique and valid as test identifiers.
std::string CaseName(const testing::TestParamInfo<Case>& param) { return param.param.name; }
INSTANTIATE_TEST_SUITE_P(Cases, ZlistLayout, testing::ValuesIn(Layouts()), CaseName);

// Totals count directories as files but add only file bytes. For example, 8 files means 5 files
// plus ".", ".." and SUB, and 101,239 = 1,234 + 100,000 + 0 + 3 + 2. Sorting by size treats
// directories as zero and breaks ties by the next letter. G goes first wherever it is written. In
// 80 columns a description is cut so the line ends at character 78: 40 + 1 + 37 without /T and 46
// + 1 + 31 with it. /X adds seconds and attributes and shows the whole text. /W uses 16-character
// cells, five per row, or eight with /X. The ZEPHO case changes only the case of names. /E matches
// without regard to case, so "s*" drops SUB.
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
      {"TwoFileSpecsGrandTotals", {"/ON", "*.TXT", "SUB"}, DosLines({"",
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

// The full /? text, compared byte for byte, including the blank lines and the quoted switch names.
const std::string kHelp = DosLines({
    "ZLIST 1.0 -- ZEPHO Utilities",
    "",
    "ZLIST is a drop-in replacement for the DOS command \"DIR\".",
    "",
    "Syntax:  ZLIST {options} [file(s)] {/E [exception file(s)]}",
    "",
    "Options:",
    "   /A   attributes (any of ADHRS: Arc Dir Hid R/O Sys)",
    "   /B   bare list: filenames only, single column",
    "   /D   don't show dot directories (\".\" and \"..\")",
    "   /E   dir of everything EXCEPT for the following files",
    "   /K   suppress header (pathname, etc)",
    "   /L   display filenames in lowercase",
    "   /M   suppress footer (totals, etc)",
    "   /O   sorting order (any of DGNS: Date GroupDirs Name Size)",
    "   /P   prompt to continue at end of each full screen",
    "   /S   recurse through subdirectories",
    "   /T   display file attributes",
    "   /U   display only summary info",
    "   /W   wide list: filenames only, multiple columns",
    "   /X   extra wide output (132-column mode)",
    "   /Y   display file descriptions",
    "   /Z   colorize (defaults may be changed with COLORDIR variable)",
});

// Builds n identical "*.*" specs. Twenty-one is enough to be refused as too many.
std::vector<std::string> ManySpecs(int n) { return std::vector<std::string>(static_cast<std::size_t>(n), "*.*"); }

// Option errors list nothing and still end with exit code 0.
TEST(Zlist, OptionErrorsAndHelp) {
  ListTree fx;
  const Case cases[] = {
      {"Help", {"/?"}, kHelp},
      {"HelpThenError", {"/?", "/Q"}, DosLines({"Invalid switch \"/Q\""}) + kHelp},
      {"ErrorStopsBeforeHelp", {"/Q", "/?"}, DosLines({"Invalid switch \"/Q\""})},
      {"HelpIsNotColoured", {"/Z", "/?"}, kHelp},
      {"ErrorThenColourReset", {"/Z", "/V"}, DosLines({"Invalid switch \"/V\""}) + "\x1b[0m"},
      {"MissingExceptions", {"*.*", "/E"}, DosLines({"Missing exception filename(s)"})},
      {"MalformedSwitches", {"/PW"}, DosLines({"Invalid parameter \"/PW\""})},
      {"LoneSlash", {"/"}, DosLines({"Invalid parameter \"/\""})},
      {"SwitchesRunTogether", {"/P/W"}, DosLines({"Invalid parameter \"/P/W\""})},
      {"AttributeEndsInDash", {"/A-"}, DosLines({"Missing search attribute"})},
      {"AttributeDoubleDash", {"/A--H"}, DosLines({"Invalid search attribute \"-\""})},
      {"AttributeSecondColon", {"/A::H"}, DosLines({"Invalid search attribute \":\""})},
      {"AttributeUnknownLetter", {"/AHx"}, DosLines({"Invalid search attribute \"x\""})},
      {"SortEndsInDash", {"/O-"}, DosLines({"Missing letter in sort order"})},
      {"SortUnknownLetter", {"/O:x"}, DosLines({"Invalid letter in sort order \"x\""})},
      {"SortDoubleDash", {"/O--N"}, DosLines({"Invalid letter in sort order \"-\""})},
      {"TwentyOneFileSpecs", ManySpecs(21), DosLines({"Too many filespecs"})},
      {"ExceptionWithDrive", {"/E", "C:*.BAK"}, DosLines({"Drive/path not allowed in exception spec"})},
      {"ExceptionWithPath", {"/E", "SUB\\X.BAK"}, DosLines({"Drive/path not allowed in exception spec"})},
      {"SuiteVariableNotASwitch", {}, DosLines({"Syntax error in ZEPHO variable"}), {{"ZEPHO", "L"}}},
      {"SuiteVariablePairOnly", {}, DosLines({"Syntax error in ZEPHO variable"}), {{"ZEPHO", "/LQ"}, {"ZLIST", "/W"}}},
      {"ToolVariableRefusesCommandLineOnlySwitch", {}, DosLines({"Invalid switch \"/w\""}), {{"ZLIST", "/w"}}},
      {"ToolVariableNotASwitch", {}, DosLines({"Syntax error in ZLIST env vbl"}), {{"ZLIST", "/T P"}}},
  };
  for (const Case& c : cases) {
    RunResult r = fx.List(c.args, c.env);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.exit_code, 0) << c.name;
  }
}

TEST(Zlist, Colours) {
  ListTree fx;
  // The header is preceded by a reset even though no colour was set yet. The totals line after the
  // entries gets no codes at all.
  const std::string head = "\r\n\x1b[0m Directory of C:\\WORK\\*.*\r\n\r\n";
  // A listing row in colour is its sequence, the text, a reset and then CR LF. An empty sequence
  // leaves only the trailing reset.
  auto line = [](std::string_view seq, std::string_view text) {
    return std::string(seq) + std::string(text) + "\x1b[0m\r\n";
  };
  const std::string dot = ".              <DIR>     10-10-10  10:10";
  const std::string dotdot = "..             <DIR>     10-10-10  10:10";
  const std::string zip = "ARCHIVE.ZIP           3  10-10-10  10:10";
  const std::string notes = "NOTES                 0  10-10-10  10:10";
  const std::string prog = "PROG.EXE        100,000  12-31-05  14:30";
  const std::string readme = "README.TXT        1,234   3-07-93   9:05";
  const std::string ro = "RO.TXT                2  10-10-10  10:10";
  const std::string sub = "SUB            <DIR>     10-10-10  10:10";
  const std::string total = "   8 files (101,239 bytes)\r\n";
  const Case cases[] = {
      {"Defaults", {"/ON", "/Z"},
       head + line("\x1b[32m", dot) + line("\x1b[32m", dotdot) + line("\x1b[1;32m", zip) + line("", notes) +
           line("\x1b[31m", prog) + line("\x1b[33m", readme) + line("\x1b[33m", ro) + line("\x1b[32m", sub) + total},
      {"OwnSchemeOnly", {"/ON", "/Z"},
       head + line("", dot) + line("", dotdot) + line("", zip) + line("", notes) + line("\x1b[1;31m", prog) +
           line("", readme) + line("", ro) + line("", sub) + total,
       {{"COLORDIR", "exe com:bri red"}}},
      {"ClassesWinAndEmptyExtension", {"/ON", "/Z"},
       head + line("\x1b[34m", dot) + line("\x1b[34m", dotdot) + line("", zip) + line("\x1b[33m", notes) +
           line("", prog) + line("\x1b[33m", readme) + line("\x1b[5;35m", ro) + line("\x1b[34m", sub) + total,
       {{"COLORDIR", "dirs:blu; txt:y;rdon:m bli"}}},
      {"ErrorKeepsEarlierItems", {"/ON", "/Z"},
       "Error in COLORDIR variable\r\n" + head + line("\x1b[34m", dot) + line("\x1b[34m", dotdot) + line("", zip) +
           line("", notes) + line("", prog) + line("", readme) + line("", ro) + line("\x1b[34m", sub) + total,
       {{"COLORDIR", "DIRS:BLU;EXE"}}},
      {"BareColouredWhenZComesLater", {"/ON", "/B", "/Z", "*.TXT"},
       "\r\n\x1b[0m Directory of C:\\WORK\\*.TXT\r\n\r\n\x1b[33mREADME.TXT\r\n\x1b[0m\x1b[33mRO.TXT\r\n\x1b[0m"
       "   2 files (1,236 bytes)\r\n"},
      {"BareClearsColour", {"/ON", "/Z", "/B", "*.TXT"},
       DosLines({"", " Directory of C:\\WORK\\*.TXT", "", "README.TXT", "RO.TXT", "   2 files (1,236 bytes)"})},
      {"WideColoursTheCellOnly", {"/ON", "/Z", "/W", "/X", "R*"},
       "\r\n\x1b[0m Directory of C:\\WORK\\R*.*\r\n\r\n\x1b[33mREADME.TXT\x1b[0m      \x1b[33mRO.TXT\x1b[0m\r\n"
       "   2 files (1,236 bytes)\r\n"},
  };
  for (const Case& c : cases) {
    RunResult r = fx.List(c.args, c.env);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.exit_code, 0) << c.name;
  }
}

// Thirty files: with 25 rows the pause comes after 24 counted lines.
class PageTree : public Fixture {
 public:
  PageTree() {
    std::vector<Node> nodes;
    for (int i = 1; i <= 30; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%02d", i);
      nodes.push_back(File(name).MTime(kTen));
    }
    Add(nodes);
  }
};

// The prompt is placed after the row whose first three characters equal prompt_after. With 30
// files there is only one such point before the totals.
std::string PagedListing(const std::string& prompt_after) {
  std::string out = DosLines({"", " Directory of C:\\*.*", ""});
  for (int i = 1; i <= 30; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "F%02d                   0  10-10-10  10:10", i);
    out += DosLines({line});
    if (std::string(line, 3) == prompt_after) out += "Press any key when ready...\r\n";
  }
  return out + DosLines({"   30 files (0 bytes)"});
}

// The empty input ends at once and the listing still completes. The three-byte escape sequence is
// taken at the single pause without leaving further prompts.
TEST(Zlist, PagingFromRedirectedInput) {
  PageTree fx;
  // A key per pause from the pipe; at the end of input the listing goes on.
  for (std::string input : {"x", "", "\x1b[B"}) {
    RunResult r = fx.Run("zlist", {.args = {"/ON", "/P", "/D"}, .input = input});
    EXPECT_EQ(r.out, PagedListing("F22")) << input;
    EXPECT_EQ(r.exit_code, 0);
  }
  // Ctrl-C at the pause ends the run: nothing after the prompt.
  RunResult r = fx.Run("zlist", {.args = {"/ON", "/P", "/D"}, .input = "\x03"});
  std::string full = PagedListing("F22");
  EXPECT_EQ(r.out, full.substr(0, full.find("...") + 3));
  EXPECT_EQ(r.exit_code, 255);
}

// Under a ten-row terminal the first pause must show F09 but not F10. Each space then reveals the
// next nine rows, F18 and then F27, and the last space lets F30 print. The session's settings
// check must pass after a normal end and after both kinds of break.
TEST(Zlist, PagingAtTerminal) {
  PageTree fx;
  {
    // Ten rows: the pause comes after nine counted lines and waits for a key.
    PtySession s("zlist", fx.Options({.args = {"/ON", "/P", "/D", "/K", "/M"}}), 10);
    ASSERT_TRUE(s.WaitFor("Press any key when ready..."));
    std::string seen = s.output();
    EXPECT_NE(seen.find("F09"), std::string::npos);
    EXPECT_EQ(seen.find("F10"), std::string::npos);
    for (const char* next : {"F18", "F27"}) {
      ASSERT_TRUE(s.WaitForRaw());
      s.Send(" ");
      ASSERT_TRUE(s.WaitFor(next));
    }
    ASSERT_TRUE(s.WaitForRaw());
    s.Send(" ");
    RunResult r = s.Wait();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(s.output().find("F30"), std::string::npos);
    EXPECT_TRUE(s.SettingsRestored());
  }
  // Both breaks, the Ctrl-C byte as a key and an interrupt sent to the session, must end with 255
  // and print no totals line.
  for (bool by_signal : {false, true}) {
    PtySession s("zlist", fx.Options({.args = {"/ON", "/P", "/D"}}), 10);
    ASSERT_TRUE(s.WaitFor("Press any key when ready..."));
    if (by_signal) {
      ASSERT_TRUE(s.WaitForRaw());
      s.Interrupt();
    } else {
      s.Send("\x03");
    }
    RunResult r = s.Wait();
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(s.output().find("files"), std::string::npos) << "no totals after a break";
    EXPECT_TRUE(s.SettingsRestored());
  }
}

// Collects the path after each " Directory of ", whose 14 characters are skipped, up to the next
// CR. For example, " Directory of C:\A\*.*\r\n" yields "C:\A\*.*". The ++p step moves past the
// current match so the search goes on.
std::vector<std::string> Headers(const std::string& out) {
  std::vector<std::string> headers;
  for (std::size_t p = 0; (p = out.find(" Directory of ", p)) != std::string::npos; ++p)
    headers.push_back(out.substr(p + 14, out.find('\r', p) - p - 14));
  return headers;
}

// Without /O the rows follow the host's directory order, after "." and "..". /A includes the
// hidden entries so HostOrder's full list matches. /K and /M still leave the opening and closing
// empty lines.
TEST(Zlist, UnsortedListingKeepsDirectoryOrder) {
  ListTree fx;
  RunResult r = fx.List({"/B", "/K", "/M", "/A"});
  std::string want = "\r\n.\r\n..\r\n";
  for (const std::string& n : HostOrder(fx.Path("WORK"))) want += n + "\r\n";
  EXPECT_EQ(r.out, want + "\r\n");
}

// A's children appear in host order before B\D, so the walk is breadth-first. .hid is left out of
// the default walk. The grand total comes to 13 = 4 (A: ".", "..", B, C) + 4 (B: ".", "..", D,
// X.TXT) + 3 (C) + 2 (B\D) entries, and 6 = 5 + 1 bytes.
TEST(Zlist, RecursionIsBreadthFirstInDirectoryOrder) {
  Fixture fx({Dir("A/B/D"), Dir("A/C"), Dir("A/.hid/E"), File("A/B/X.TXT", "12345"), File("A/C/Y.TXT", "1")});
  std::vector<std::string> children = HostOrder(fx.Path("A"));
  std::erase(children, ".hid");
  std::vector<std::string> want = {"C:\\A\\*.*"};
  for (const std::string& c : children) want.push_back("C:\\A\\" + c + "\\*.*");
  want.push_back("C:\\A\\B\\D\\*.*");
  RunResult r = fx.Run("zlist", {.args = {"/S", "/ON", "A"}});
  EXPECT_EQ(Headers(r.out), want);
  EXPECT_NE(r.out.find("------------------------------\r\n   13 files (6 bytes)\r\n"), std::string::npos) << r.out;
  // Excluding directories never keeps them from being walked, hidden ones included.
  RunResult all = fx.Run("zlist", {.args = {"/S", "/A-D", "A"}});
  EXPECT_EQ(Headers(all.out).size(), 6u) << all.out;
  EXPECT_EQ(all.out.find("<DIR>"), std::string::npos);
  // One file specification with /S always gets grand totals.
  Fixture lone({File("ONLY.TXT", "x").MTime(kTen)});
  // The root lists only ONLY.TXT, with no dot entries. The dashed line and grand total still
  // follow the single block.
  RunResult one = lone.Run("zlist", {.args = {"/S", "/K"}});
  EXPECT_EQ(one.out, DosLines({"", "ONLY.TXT              1  10-10-10  10:10", "   1 file (1 byte)",
                               "------------------------------", "   1 file (1 byte)"}));
}

// With 1,252 subdirectories and a queue of 1,250, the entries from position 1,250 on in host order
// each get a "Queue full" line on standard output. A summary line goes to standard error.
TEST(Zlist, QueueLimit) {
  Fixture fx;
  std::vector<Node> dirs;
  for (int i = 0; i < 1252; ++i) dirs.push_back(Dir("Q/D" + std::to_string(i)));
  fx.Add(dirs);
  RunResult r = fx.Run("zlist", {.args = {"/S", "/U", "/K", "/M", "/L", "Q"}});
  std::vector<std::string> order = HostOrder(fx.Path("Q"));
  std::string want_full;
  for (std::size_t i = 1250; i < order.size(); ++i) want_full += "Queue full, ignoring dir c:\\q\\" + order[i] + "\r\n";
  std::string full;
  // Each match is copied through its '\n', and the search resumes from that newline.
  for (std::size_t p = 0; (p = r.out.find("Queue full", p)) != std::string::npos; p = r.out.find('\n', p))
    full += r.out.substr(p, r.out.find('\n', p) + 1 - p);
  // /L and the expected "c:\q" make the case of the names differ, so both sides are lower-cased
  // before comparing.
  std::transform(want_full.begin(), want_full.end(), want_full.begin(), ::tolower);
  std::transform(full.begin(), full.end(), full.begin(), ::tolower);
  EXPECT_EQ(full, want_full);
  EXPECT_EQ(r.exit_code, 0);
  // At the end, one line says how much was left out and how to walk it all.
  EXPECT_EQ(r.err, "zlist: 2 directories were left out of the walk with everything below (the queue holds 1,250); "
                   "set ZEPHO_QUEUE_MAX to raise the limit\n");
  // Raised on request: every directory is walked.
  RunResult raised =
      fx.Run("zlist", {.args = {"/S", "/U", "/K", "/M", "Q"}, .env = {{"ZEPHO_QUEUE_MAX", "5000"}}});
  EXPECT_EQ(raised.out.find("Queue full"), std::string::npos);
  EXPECT_EQ(raised.err, "");
  // The newline count must cover all 1,252 subdirectories, so with the raised limit none were
  // dropped.
  EXPECT_EQ(std::count(raised.out.begin(), raised.out.end(), '\n'), 1 + 1 + 1252 * 2);
}

// 2,050 two-byte files against a sorted table of 2,048. /D removes the dot entries so only files
// fill the table. The two refused entries still count in the totals: 2050 files and 4,100 = 2,050
// × 2 bytes. Note that the file count prints without a separator.
TEST(Zlist, TableLimitCountsWhatItCannotHold) {
  Fixture fx;
  std::vector<Node> files;
  for (int i = 0; i < 2050; ++i) files.push_back(File("T/F" + std::to_string(i), "ab"));
  fx.Add(files);
  RunResult r = fx.Run("zlist", {.args = {"/O", "/D", "T"}});
  const std::string too_many = "Too many files to handle in this directory\r\n";
  std::size_t first = r.out.find(too_many);
  ASSERT_NE(first, std::string::npos);
  // The second message must start exactly where the first ends.
  EXPECT_EQ(r.out.find(too_many, first + 1), first + too_many.size()) << "both lines come first";
  EXPECT_EQ(r.out.find(too_many, first + 2 * too_many.size()), std::string::npos);
  // 3 header lines, 2 refusals, the 2,048 rows that fit and the totals line.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3 + 2 + 2048 + 1);
  EXPECT_NE(r.out.find("   2050 files (4,100 bytes)\r\n"), std::string::npos);
  EXPECT_EQ(r.err, "zlist: 2 entries were left out of sorted listings (a sorted listing holds 2,048); "
                   "set ZEPHO_SORT_MAX to raise the limit\n");
  // Raised on request: all of them sorted, none refused; a value that does
  // not raise the limit keeps it.
  RunResult raised = fx.Run("zlist", {.args = {"/O", "/D", "T"}, .env = {{"ZEPHO_SORT_MAX", "100000"}}});
  EXPECT_EQ(raised.out.find(too_many), std::string::npos);
  EXPECT_EQ(raised.err, "");
  EXPECT_EQ(std::count(raised.out.begin(), raised.out.end(), '\n'), 3 + 2050 + 1);
  // A limit of 10 is below the default, so the output must match the default run exactly.
  RunResult lowered = fx.Run("zlist", {.args = {"/O", "/D", "T"}, .env = {{"ZEPHO_SORT_MAX", "10"}}});
  EXPECT_EQ(lowered.out, r.out);
}

// HUGE is 3LL << 30 = 3,221,225,472 bytes and has a timestamp past the signed 32-bit range.
// Sorting puts it last by size and first by newest date, so both are compared unsigned. The total
// 3,221,226,496 adds SMALL's 1,024. The size is too wide for its column, so HUGE's row runs to 42
// characters instead of 40.
TEST(Zlist, SizesAndDatesCompareUnsigned) {
  Fixture fx({File("S/SMALL", std::string(1024, 's')).MTime(kTen), File("S/HUGE").MTime(kLate),
              File("S/OLD").MTime(kOld)});
  // The extension makes a sparse file, so no gigabytes are written. It also changes the
  // modification time, which is why the next line stamps it again.
  ASSERT_EQ(truncate(fx.Path("S/HUGE").c_str(), 3LL << 30), 0);
  SetMTime(fx.Path("S/HUGE"), kLate);
  RunResult by_size = fx.Run("zlist", {.args = {"/OS", "/D", "/B", "/K", "/M", "S"}});
  EXPECT_EQ(by_size.out, DosLines({"", "OLD", "SMALL", "HUGE", ""}));
  RunResult by_date = fx.Run("zlist", {.args = {"/OD", "/D", "/K", "/U", "S"}});
  EXPECT_EQ(by_date.out, DosLines({"", "   3 files (3,221,226,496 bytes)"}));
  RunResult dates = fx.Run("zlist", {.args = {"/O-D", "/D", "/B", "/K", "/M", "S"}});
  EXPECT_EQ(dates.out, DosLines({"", "HUGE", "SMALL", "OLD", ""}));
  RunResult line = fx.Run("zlist", {.args = {"/D", "/K", "/M", "S\\HUGE"}});
  EXPECT_EQ(line.out, DosLines({"", "HUGE        3,221,225,472   6-01-44  12:00", ""}));
}

// From WORK, ".." lists the root, whose only entry is WORK. "." run from SUB with /D lists just
// INNER.TXT.
TEST(Zlist, DotDirectoriesNamedOnTheCommandLine) {
  // ".." and "." are the entries of the current directory, so they are
  // found as directories and their contents listed.
  ListTree fx;
  EXPECT_EQ(fx.List({"..", "/B", "/K", "/M"}).out, DosLines({"", "WORK", ""}));
  RunResult here = fx.Run("zlist", {.args = {".", "/B", "/K", "/M", "/D"}, .cwd = fx.Path("WORK/SUB")});
  EXPECT_EQ(here.out, DosLines({"", "INNER.TXT", ""}));
}

}  // namespace
}  // namespace zepho::e2e
