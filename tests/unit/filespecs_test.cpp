// Names on the command line: the directory test of file specifications, the
// limits of both lists, exception specifications, and MatchWildcard.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib/action_options.h"
#include "lib/filespecs.h"
#include "lib/options.h"
#include "lib/search.h"
#include "dos/dos.h"
#include "tests/unit/temp_drive.h"
#include "zlist/options.h"

namespace zepho {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Scoped capture of every message line: while the object lives, messages go into lines, and
// afterwards the sink that was active before comes back.
class MessageCapture {
 public:
  MessageCapture() {
    // SetMessageSink hands back the sink it replaces, and previous_ keeps it for the destructor.
    // The lambda holds this, so it appends to this object's own lines.
    previous_ = SetMessageSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  // Restoring the earlier sink keeps later tests from writing into a destroyed capture.
  ~MessageCapture() { SetMessageSink(std::move(previous_)); }
  Lines lines;

 private:
  MessageSink previous_;
};

// MatchWildcard compares case-insensitively and field by field: the name up to the first dot
// against the spec's name part, the rest against its extension, and a '*' never reaches across the
// dot, so "*" fails on "README.TXT". Only the first eight name characters and three extension
// characters count. For example, "LONGNAME1.TXT" matches "LONGNAME.TXT", and "A.BCDX" matches
// "A.BCDY". A '*' fills the rest of its field, so "DATA*X.TXT" matches "DATA1.TXT" even though no
// X follows. Two empty texts match each other.
TEST(MatchWildcardTest, FixedFieldComparison) {
  struct Case {
    const char* spec;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.BAK", "OLD.BAK", true},
      {"*.BAK", "old.bak", true},
      {"*.bak", "OLD.BAK", true},
      {"*.BAK", "OLD.BA", false},
      {"*.BAK", "OLD", false},
      {"*", "README", true},
      {"*", "README.TXT", false},
      {"*.*", "README.TXT", true},
      {"*.*", "README", true},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"A?C.TXT", "ABC.TXT", true},
      {"A?C.TXT", "AC.TXT", false},
      {"A?C.TXT", "ABBC.TXT", false},
      {"DATA*X.TXT", "DATA1.TXT", true},
      {"DATA*X.TXT", "DATAX.TXT", true},
      {"DATA*X.TXT", "DATA.DOC", false},
      {"README.", "README", true},
      {"README.", "README.TXT", false},
      {"?", "A", true},
      {"?", "AB", false},
      {"?", "A.B", false},
      {"?.*", "A.B", true},
      {"????????.???", "ABCDEFGH.IJK", true},
      {"????????.???", "ABCDEFG.IJK", false},
      {"*.?", "FILE.", false},
      {"*.T*", "FILE.TXT", true},
      {"*.T*", "FILE.DOC", false},
      // A text with two dots: the extension is what follows the first one.
      {"A.B.C", "A.B.C", true},
      {"A.B.C", "A.B", false},
      {"A.B", "A.B.C", false},
      {"A.*", "A.B.C", true},
      {"A.BCDX", "A.BCDY", true},
      {"A.BCD", "A.BCE", false},
      {"LONGNAME1.TXT", "LONGNAME.TXT", true},
      {"LONGNAMEX.TXT", "LONGNAMEY.TXT", true},
      {"ABC", "ABD", false},
      {"ABC", "AB", false},
      {"AB", "ABC", false},
      {"", "", true},
      {"", "A", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchWildcard(c.spec, c.name), c.match) << c.spec << " against " << c.name;
}

// Picks the command-line scanner under test: ZLIST has its own options type, while ZWIPE and ZFIX
// share ActionOptions.
enum class Tool { kList, kWipe, kFix };

// Everything a scan leaves behind: the option error flag, /S, both name lists, and the messages
// printed while scanning.
struct Outcome {
  bool error;
  bool recurse;
  Lines specs;
  Lines exceptions;
  Lines messages;
};

// The capture is built before the scanner runs, so it sees every message the scan prints. The
// Outcome is built in the return statement, before capture is destroyed, so it still holds the
// captured lines.
Outcome Scan(Tool tool, const Lines& params) {
  MessageCapture capture;
  if (tool == Tool::kList) {
    zlist::ListOptions options;
    zlist::ScanCommandLineFrom(options, params);
    return {options.OptionError, options.Recurse, options.FileSpecList, options.ExceptionList, capture.lines};
  }
  ActionOptions options;
  // The ZWIPE and ZFIX scans run through the same ScanCommandLineFrom and differ only in the
  // ActionTool passed.
  ScanCommandLineFrom(options, tool == Tool::kWipe ? ActionTool::kWipe : ActionTool::kFix, params);
  return {options.OptionError, options.Recurse, options.FileSpecList, options.ExceptionList, capture.lines};
}

// Tool name for failure messages, so a failing case shows which scanner broke.
const char* Name(Tool tool) { return tool == Tool::kList ? "ZLIST" : tool == Tool::kWipe ? "ZWIPE" : "ZFIX"; }

// The working directory at the root of drive C:.
class FileSpecTest : public test::TempDriveTest {
 protected:
  // Builds DOS, SUB\INNER, a dot-named directory and README.TXT under the drive root before Map,
  // so the later search sees them.
  void SetUp() override {
    TempDriveTest::SetUp();
    fs::create_directories(fs::path(root_) / "DOS");
    fs::create_directories(fs::path(root_) / "SUB" / "INNER");
    fs::create_directories(fs::path(root_) / ".hidden");
    Put("README.TXT", "text");
    Map();
    // The hidden directory shows under its 8.3 alias.
    constexpr std::uint8_t kHiddenDir = dos::attr::kHidden | dos::attr::kDirectory;
    // The search mask includes the hidden, directory and system bits, so hidden entries are
    // returned. Only an entry that carries both the hidden and the directory bit is taken as the
    // dot directory's alias.
    for (const dos::FindRecord& found : EntrySearch("C:\\*.*", kHiddenDir | dos::attr::kSystem))
      if ((found.attr & kHiddenDir) == kHiddenDir) hidden_dir_ = found.name.str();
    // NamedDirectoryMeansItsContents uses hidden_dir_ as a case, so an empty alias here would make
    // that case meaningless.
    ASSERT_FALSE(hidden_dir_.empty());
  }
  std::string hidden_dir_;
};

// A name without wildcards that names an existing directory is stored with "\*.*" appended,
// keeping the letters as typed ("dos" becomes "dos\*.*"). This also holds through a drive, through
// nested directories and for a hidden directory's alias. Every other name is stored unchanged,
// including a root or a name ending in a backslash, and none of them sets the error flag.
TEST_F(FileSpecTest, NamedDirectoryMeansItsContents) {
  struct Case {
    std::string name;
    std::string stored;
  };
  const Case cases[] = {
      {"DOS", "DOS\\*.*"},
      {"dos", "dos\\*.*"},
      {"C:\\DOS", "C:\\DOS\\*.*"},
      {"SUB\\INNER", "SUB\\INNER\\*.*"},
      {hidden_dir_, hidden_dir_ + "\\*.*"},
      // Wildcards skip the test; what is not found, or not a directory, stays.
      {"DOS*", "DOS*"},
      {"DO?", "DO?"},
      {"README.TXT", "README.TXT"},
      {"NOSUCH", "NOSUCH"},
      {"C:\\", "C:\\"},
      {"DOS\\", "DOS\\"},
      {"NOSUCH\\DOS", "NOSUCH\\DOS"},
  };
  // Every case runs through all three scanners, since each one must store names the same way.
  for (Tool tool : {Tool::kList, Tool::kWipe, Tool::kFix}) {
    for (const Case& c : cases) {
      Outcome out = Scan(tool, {c.name});
      EXPECT_EQ(out.specs, Lines{c.stored}) << Name(tool) << " " << c.name;
      EXPECT_FALSE(out.error) << Name(tool) << " " << c.name;
    }
  }
}

// Each list holds at most twenty names. A 21st file specification or exception sets the error and
// stops the scan, which the trailing /S proves by leaving recurse false. An exception that holds a
// drive, a backslash or a slash is refused before the count is checked.
TEST_F(FileSpecTest, ListLimitsAndExceptionChecks) {
  // twenty_exceptions begins with "/E", so the names after it are read as exceptions.
  Lines twenty_names, twenty_exceptions = {"/E"};
  for (int i = 1; i <= 20; ++i) {
    twenty_names.push_back("F" + std::to_string(i) + ".*");
    twenty_exceptions.push_back("X" + std::to_string(i) + ".*");
  }
  // Takes base by value and appends more, so each case gets its own list without changing the
  // shared ones.
  auto with = [](Lines base, const Lines& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  const std::string path_error = "Drive/path not allowed in exception spec";
  struct Case {
    const char* what;
    Lines params;
    bool error;
    bool recurse;
    std::size_t specs;
    std::size_t exceptions;
    Lines messages;
  };
  // A /S after the error shows that the scan ended there.
  const Case cases[] = {
      {"twenty file specifications", twenty_names, false, false, 20, 0, {}},
      {"a 21st ends the scan", with(twenty_names, {"F21", "/S"}), true, false, 20, 0, {"Too many filespecs"}},
      {"twenty exceptions", with({"*.*"}, twenty_exceptions), false, false, 1, 20, {}},
      {"a 21st exception ends the scan",
       with({"*.*"}, with(twenty_exceptions, {"X21", "/S"})),
       true,
       false,
       1,
       20,
       {"Too many exception specs"}},
      {"a path is reported before the count",
       with({"*.*"}, with(twenty_exceptions, {"C:X21"})),
       true,
       false,
       1,
       20,
       {path_error}},
      {"drive", {"*.*", "/E", "C:*.BAK"}, true, false, 1, 0, {path_error}},
      {"directory", {"*.*", "/E", "A.BAK", "SUB\\X.BAK", "/S"}, true, false, 1, 1, {path_error}},
      {"slash inside", {"*.*", "/E", "A/B"}, true, false, 1, 0, {path_error}},
      {"names after /E never become file specifications", {"/E", "DOS", "/S", "A*"}, false, true, 0, 2, {}},
  };
  for (Tool tool : {Tool::kList, Tool::kWipe}) {
    for (const Case& c : cases) {
      Outcome out = Scan(tool, c.params);
      std::size_t specs = c.specs;
      // Without any file specification ZLIST lists the current directory.
      if (tool == Tool::kList && specs == 0 && !c.error) specs = 1;
      EXPECT_EQ(out.error, c.error) << Name(tool) << ": " << c.what;
      EXPECT_EQ(out.specs.size(), specs) << Name(tool) << ": " << c.what;
      EXPECT_EQ(out.exceptions.size(), c.exceptions) << Name(tool) << ": " << c.what;
      EXPECT_EQ(out.messages, c.messages) << Name(tool) << ": " << c.what;
      EXPECT_EQ(out.recurse, c.recurse) << Name(tool) << ": " << c.what;
    }
  }
}

// Exceptions skip the directory test: "DOS" stays "DOS" even though a DOS directory exists, and
// case and wildcards stay as typed.
TEST_F(FileSpecTest, ExceptionsAreStoredAsTyped) {
  Outcome out = Scan(Tool::kWipe, {"*.*", "/E", "old.bak", "DOS", "*.t?t"});
  EXPECT_EQ(out.exceptions, (Lines{"old.bak", "DOS", "*.t?t"}));
  EXPECT_EQ(out.specs, Lines{"*.*"});
}

// A specification may be up to 255 bytes long. A longer one is dropped whole with a message, and
// the scan goes on without an error. dos_path is 36 × 7 + 3 = 255 bytes and names a directory, so
// appending "\*.*" would give 259 bytes, and it is dropped rather than cut.
TEST_F(FileSpecTest, OverlongNamesAreSkippedNeverCut) {
  const std::string longest(255, 'N');
  const std::string too_long(256, 'N');
  // 255 bytes that name the directory DOS: with "\*.*" appended it would
  // no longer fit.
  std::string dos_path;
  for (int i = 0; i < 36; ++i) dos_path += "DOS\\..\\";
  dos_path += "DOS";
  ASSERT_EQ(dos_path.size(), 255u);
  struct Case {
    Lines params;
    Lines specs;
    Lines exceptions;
    Lines messages;
  };
  const Case cases[] = {
      {{longest}, {longest}, {}, {}},
      {{too_long, "A*"}, {"A*"}, {}, {"Path too long, ignoring " + too_long}},
      {{dos_path, "A*"}, {"A*"}, {}, {"Path too long, ignoring " + dos_path}},
  };
  for (Tool tool : {Tool::kList, Tool::kWipe}) {
    for (const Case& c : cases) {
      Outcome out = Scan(tool, c.params);
      EXPECT_FALSE(out.error) << Name(tool) << " " << c.params[0].size();
      EXPECT_EQ(out.specs, c.specs) << Name(tool) << " " << c.params[0].size();
      EXPECT_EQ(out.exceptions, c.exceptions) << Name(tool) << " " << c.params[0].size();
      EXPECT_EQ(out.messages, c.messages) << Name(tool) << " " << c.params[0].size();
    }
    // Left out, an exception would keep nothing: the run is refused.
    EXPECT_EXIT(Scan(tool, {"A*", "/E", too_long, "B*"}), ::testing::ExitedWithCode(255),
                "longer than a name can be")
        << Name(tool);
  }
}

// The 300-byte name at index 5 is dropped with a single message and takes no slot, so all twenty F
// names still fit and "Too many filespecs" never appears.
TEST_F(FileSpecTest, OverlongNamesDoNotTakeASlot) {
  Lines params;
  for (int i = 1; i <= 20; ++i) params.push_back("F" + std::to_string(i) + ".*");
  params.insert(params.begin() + 5, std::string(300, 'L'));
  Outcome out = Scan(Tool::kFix, params);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.specs.size(), 20u);
  EXPECT_EQ(out.messages.size(), 1u);
}

// PrepareSpec makes the typed text an absolute, upper-case pattern on C: with the working
// directory at the root, and resolves ".." ("SUB\..\DOS\A?" becomes "C:\DOS\A?."). A drive or a
// directory alone gets "*.*". A bare name gets "." with kThatFile and ".*" with kAnyExtension. A
// name that already has an extension keeps it whole, even if it is longer than three characters.
TEST_F(FileSpecTest, PreparedForTheSearch) {
  struct Case {
    const char* typed;
    BareName bare;
    const char* pattern;
    const char* ext;
  };
  const Case cases[] = {
      {"*.*", BareName::kThatFile, "C:\\*.*", ".*"},
      // A drive or a directory alone: all of its files.
      {"C:", BareName::kThatFile, "C:\\*.*", ".*"},
      {"DOS\\", BareName::kAnyExtension, "C:\\DOS\\*.*", ".*"},
      {"sub\\inner\\", BareName::kThatFile, "C:\\SUB\\INNER\\*.*", ".*"},
      // A bare name: exactly that file, or any extension.
      {"readme", BareName::kThatFile, "C:\\README.", "."},
      {"readme", BareName::kAnyExtension, "C:\\README.*", ".*"},
      {"SUB\\..\\DOS\\A?", BareName::kThatFile, "C:\\DOS\\A?.", "."},
      {"A.", BareName::kAnyExtension, "C:\\A.", "."},
      {"README.TXT", BareName::kAnyExtension, "C:\\README.TXT", ".TXT"},
      // Not 8.3: never cut, the extension whole.
      {"config.json", BareName::kThatFile, "C:\\CONFIG.JSON", ".JSON"},
      {"important-notes", BareName::kThatFile, "C:\\IMPORTANT-NOTES.", "."},
      {"*.tar.gz", BareName::kAnyExtension, "C:\\*.TAR.GZ", ".TAR.GZ"},
  };
  for (const Case& c : cases) {
    SearchSpec spec;
    int ends = 0;
    // ends counts calls of the callback. Every pattern here fits, so the callback must never run.
    ASSERT_TRUE(PrepareSpec(c.typed, c.typed, true, c.bare, [&] { ++ends; }, spec)) << c.typed;
    EXPECT_EQ(spec.pattern, c.pattern) << c.typed;
    // The three parts must join back into exactly the pattern, and ext starts at the first dot of
    // the name.
    EXPECT_EQ(spec.parts.dir + spec.parts.name + spec.parts.ext, c.pattern) << c.typed;
    EXPECT_EQ(spec.parts.ext, c.ext) << c.typed;
    EXPECT_EQ(ends, 0) << c.typed;
  }
}

// The extension a bare name gets counts: the pattern as searched must fit.
TEST_F(FileSpecTest, PreparedPatternTooLongIsReportedNotCut) {
  // The prefix "C:\" plus "SUB\INNER\" plus 26 × "DDDDDDDD\" is 3 + 10 + 234 = 247 bytes. A name
  // of 8 bytes plus its suffix therefore reaches 255, one byte more gives 256, and only up to 255
  // fits.
  std::string deep = "SUB\\INNER\\";
  for (int i = 0; i < 26; ++i) deep += "DDDDDDDD\\";
  ASSERT_EQ(("C:\\" + deep).size(), 247u);
  struct Case {
    std::string name;
    BareName bare;
    const char* added;  // the extension a bare name gets
    bool fits;
  };
  const Case cases[] = {
      {"ZZZZZZZ", BareName::kThatFile, ".", true},        // 255
      {"ZZZZZZZ", BareName::kAnyExtension, ".*", false},  // 256
      {"ZZZZZZ", BareName::kAnyExtension, ".*", true},    // 255
      {"ZZZZZZZZ", BareName::kThatFile, ".", false},      // 256
      {"ZZZZ.TXT", BareName::kThatFile, "", true},        // 255
      {"ZZZZZ.TXT", BareName::kAnyExtension, "", false},  // 256
  };
  for (const Case& c : cases) {
    const std::string pattern = "C:\\" + deep + c.name + c.added;
    SearchSpec spec;
    int ends = 0;
    // Flushing on both sides of the stdout capture keeps earlier output out of the comparison and
    // brings this call's output into it.
    dos::Flush();
    ::testing::internal::CaptureStdout();
    const bool fits = PrepareSpec(deep + c.name, deep + c.name, true, c.bare, [&] { ++ends; }, spec);
    dos::Flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fits, c.fits) << pattern;
    if (c.fits) {
      EXPECT_EQ(spec.pattern, pattern);
      EXPECT_EQ(out, "") << pattern;
    } else {
      // On overflow the full pattern, suffix included, is printed once, and the callback runs
      // exactly once.
      EXPECT_EQ(out, "Path too long, ignoring " + pattern);
      EXPECT_EQ(ends, 1) << pattern;
    }
  }
}

// What an exception keeps: 8.3 exceptions their 8.3 names as before (and,
// without wildcards, that long name in any case), any other exception the
// long names it matches, never a name it would name only when cut.
TEST(ExceptedTest, ShortAndLongExceptions) {
  // The 8.3 name is matched with the fixed-field wildcard rules. The long name, when there is one,
  // is matched whole, so "data*x.json" needs the x and misses "data1.json". Only a long name
  // counts for a long exception: "config.json" against "CONFIG.JSO" with no long name is not kept.
  // "*.tar.gz" takes the whole of ".tar.gz" as its extension.
  struct Case {
    const char* exception;
    const char* name;       // 8.3 name found
    const char* long_name;  // empty: the 8.3 name is the long name
    bool kept;
  };
  const Case cases[] = {
      {"*.BAK", "OLD.BAK", "", true},
      {"A?.TXT", "AB.TXT", "", true},
      {"A?.TXT", "ABC.TXT", "", false},
      {"*", "REA~1234.TXT", "readme.txt", false},
      {"readme.txt", "REA~1234.TXT", "ReadMe.Txt", true},
      {"important-notes.txt", "IMPORTAN.TXT", "", false},
      {"important-notes.txt", "IMP~1234.TXT", "important-notes.txt", true},
      {"IMPORTANT-NOTES.TXT", "IMP~1234.TXT", "important-notes.txt", true},
      {"config.json", "CON~P0JT.JSO", "config.json", true},
      {"config.json", "CONFIG.JSO", "", false},
      {"*.json", "PAC~1234.JSO", "package.json", true},
      {"*.tar.gz", "ARC~1234.GZ", "archive.tar.gz", true},
      {"*.tar.gz", "NOT~1234.GZ", "notes.gz", false},
      {"data*x.json", "DAT~1234.JSO", "data1.json", false},
      {"*.json", "..", "", false},
  };
  for (const Case& c : cases) {
    dos::FindRecord found;
    found.name.Assign(c.name);
    found.long_name = c.long_name;
    const std::vector<std::string> exceptions = {c.exception};
    EXPECT_EQ(Excepted(exceptions, exceptions, found), c.kept) << c.exception << " against " << c.name;
    // An empty exception list keeps nothing, whatever the name.
    EXPECT_FALSE(Excepted({}, {}, found));
  }
}

}  // namespace
}  // namespace zepho
