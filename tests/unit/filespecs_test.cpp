// Names on the command line: the directory test of file specifications, the
// limits of both lists, exception specifications, and MatchWildcard.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/action_options.h"
#include "lib/filespecs.h"
#include "lib/options.h"
#include "dos/dos.h"
#include "dos/internal.h"
#include "zlist/options.h"

namespace zepho {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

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

enum class Tool { kList, kWipe, kFix };

struct Outcome {
  bool error;
  bool recurse;
  Lines specs;
  Lines exceptions;
  Lines messages;
};

Outcome Scan(Tool tool, const Lines& params) {
  MessageCapture capture;
  if (tool == Tool::kList) {
    zlist::ListOptions options;
    zlist::ScanCommandLineFrom(options, params);
    return {options.OptionError, options.Recurse, options.FileSpecList, options.ExceptionList, capture.lines};
  }
  ActionOptions options;
  ScanCommandLineFrom(options, tool == Tool::kWipe ? ActionTool::kWipe : ActionTool::kFix, params);
  return {options.OptionError, options.Recurse, options.FileSpecList, options.ExceptionList, capture.lines};
}

const char* Name(Tool tool) { return tool == Tool::kList ? "ZLIST" : tool == Tool::kWipe ? "ZWIPE" : "ZFIX"; }

// A temporary tree mapped as drive C:, the working directory at its root.
class FileSpecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zepho-specs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    old_cwd_ = fs::current_path();
    fs::create_directories(root_ / "DOS");
    fs::create_directories(root_ / "SUB" / "INNER");
    fs::create_directories(root_ / ".hidden");
    std::ofstream(root_ / "README.TXT") << "text";
    fs::current_path(root_);
    ASSERT_EQ(dos::ConfigureDrives("C=" + root_.string()), "");
    // The hidden directory shows under its 8.3 alias.
    dos::SearchState state;
    dos::FindRecord found;
    for (auto e = dos::FindFirstEntry("C:\\*.*", 0x16, state, found); e == dos::kOk;
         e = dos::FindNextEntry(state, found))
      if ((found.attr & dos::attr::kHidden) && (found.attr & dos::attr::kDirectory))
        hidden_dir_ = found.name.str();
    ASSERT_FALSE(hidden_dir_.empty());
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
  fs::path old_cwd_;
  std::string hidden_dir_;
};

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
  for (Tool tool : {Tool::kList, Tool::kWipe, Tool::kFix}) {
    for (const Case& c : cases) {
      Outcome out = Scan(tool, {c.name});
      EXPECT_EQ(out.specs, Lines{c.stored}) << Name(tool) << " " << c.name;
      EXPECT_FALSE(out.error) << Name(tool) << " " << c.name;
    }
  }
}

TEST_F(FileSpecTest, ListLimitsAndExceptionChecks) {
  Lines twenty_names, twenty_exceptions = {"/E"};
  for (int i = 1; i <= 20; ++i) {
    twenty_names.push_back("F" + std::to_string(i) + ".*");
    twenty_exceptions.push_back("X" + std::to_string(i) + ".*");
  }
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

TEST_F(FileSpecTest, ExceptionsAreStoredAsTyped) {
  Outcome out = Scan(Tool::kWipe, {"*.*", "/E", "old.bak", "DOS", "*.t?t"});
  EXPECT_EQ(out.exceptions, (Lines{"old.bak", "DOS", "*.t?t"}));
  EXPECT_EQ(out.specs, Lines{"*.*"});
}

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
      {{"A*", "/E", too_long, "B*"}, {"A*"}, {"B*"}, {"Path too long, ignoring " + too_long}},
  };
  for (Tool tool : {Tool::kList, Tool::kWipe}) {
    for (const Case& c : cases) {
      Outcome out = Scan(tool, c.params);
      EXPECT_FALSE(out.error) << Name(tool) << " " << c.params[0].size();
      EXPECT_EQ(out.specs, c.specs) << Name(tool) << " " << c.params[0].size();
      EXPECT_EQ(out.exceptions, c.exceptions) << Name(tool) << " " << c.params[0].size();
      EXPECT_EQ(out.messages, c.messages) << Name(tool) << " " << c.params[0].size();
    }
  }
}

TEST_F(FileSpecTest, OverlongNamesDoNotTakeASlot) {
  Lines params;
  for (int i = 1; i <= 20; ++i) params.push_back("F" + std::to_string(i) + ".*");
  params.insert(params.begin() + 5, std::string(300, 'L'));
  Outcome out = Scan(Tool::kFix, params);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.specs.size(), 20u);
  EXPECT_EQ(out.messages.size(), 1u);
}

}  // namespace
}  // namespace zepho
