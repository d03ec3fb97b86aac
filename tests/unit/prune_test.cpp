// Rewriting DESCRIPT.ION without the lines of deleted files.
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/descriptions.h"
#include "common/platform/platform_internal.h"
#include "deleter/wipe.h"

namespace zepho::deleter {
namespace {

namespace fs = std::filesystem;

class PruneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zepho-prune-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  void Put(const std::string& name, const std::string& data) {
    std::ofstream(fs::path(root_) / name, std::ios::binary) << data;
  }
  std::optional<std::string> Get(const std::string& name) {
    if (!fs::exists(fs::path(root_) / name)) return std::nullopt;
    std::ifstream in(fs::path(root_) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Map() {
    fs::current_path(root_);
    ASSERT_EQ(dos::ConfigureDrives("C=" + root_), "");
  }
  std::string root_;
  fs::path old_cwd_;
};

TEST_F(PruneTest, CopyKeepsEveryOtherLineByteForByte) {
  const std::string long_line = "keep.me " + std::string(300, 'k');
  struct Case {
    const char* name;
    std::string before;
    std::vector<const char*> deleted;
    std::optional<std::string> after;  // none: the file is gone
  } cases[] = {
      {"OneOfTwo", "a.txt A\r\nb.txt B\r\n", {"A.TXT"}, "b.txt B\r\n"},
      {"EveryLineOfTheFile", "a.txt 1\r\nb.txt B\r\na.txt 2\r\n", {"A.TXT"}, "b.txt B\r\n"},
      {"UpperCaseKeyIsKept", "A.TXT up\r\na.txt low\r\n", {"A.TXT"}, "A.TXT up\r\n"},
      {"NameWithoutSpaceIsKept", "a.txt\r\na.txtx more\r\n", {"A.TXT"}, "a.txt\r\na.txtx more\r\n"},
      {"CtrlDDataKept", "b.txt B\x04" "data\r\na.txt A\r\n", {"A.TXT"}, "b.txt B\x04" "data\r\n"},
      {"LastLineGetsItsEnd", "b.txt B\r\na.txt A", {"A.TXT"}, "b.txt B\r\n"},
      {"LineFeedOnlyIsOneLine", "b.txt B\na.txt A\n", {"A.TXT"}, "b.txt B\na.txt A\n\r\n"},
      {"NothingAfterCtrlZ", "b.txt B\r\n\x1a" "a.txt A\r\nc.txt C\r\n", {"X.TXT"}, "b.txt B\r\n"},
      {"LongLineCut", long_line + "\r\na.txt A\r\n", {"A.TXT"}, long_line.substr(0, 255) + "\r\n"},
      {"EmptyLinesKept", "\r\na.txt A\r\n\r\n", {"A.TXT"}, "\r\n\r\n"},
      {"NoLineLeftRemovesTheFile", "a.txt A\r\nb.txt B\r\n", {"A.TXT", "B.TXT"}, std::nullopt},
      {"UnrelatedNameStillRewrites", "b.txt B\r\n", {"Z.TXT"}, "b.txt B\r\n"},
      {"EmptyFileIsRemoved", "", {"A.TXT"}, std::nullopt},
  };
  // All keys in one rewrite, and one deletion at a time as zwipe does.
  for (bool one_by_one : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(one_by_one ? "one by one" : "all at once");
      Put("DESCRIPT.ION", c.before);
      Map();
      if (one_by_one) {
        DescriptionPruner pruner;
        for (const char* d : c.deleted) pruner.Prune("C:\\", DescriptionKey(d));
      } else {
        std::unordered_set<std::string> keys;
        for (const char* d : c.deleted) keys.insert(DescriptionKey(d));
        PruneDescriptions("C:\\", keys);
      }
      EXPECT_EQ(Get("DESCRIPT.ION"), c.after) << c.name;
      EXPECT_FALSE(Get("DESCRIPT.I0N").has_value()) << c.name;
      if (c.after) {
        char attr[16] = {};
        ASSERT_GT(getxattr((root_ + "/DESCRIPT.ION").c_str(), "user.DOSATTRIB", attr, sizeof attr - 1), 0);
        EXPECT_STREQ(attr, "0x22") << c.name;
      }
    }
  }
}

// The lines held between deletions never hide what the file really holds:
// after a failed rewrite, or after Forget, the file is read again.
TEST_F(PruneTest, PrunerRereadsAfterAFailureOrForget) {
  Put("DESCRIPT.ION", "a.txt A\r\nb.txt B\r\nc.txt C\r\nd.txt D\r\n");
  Map();
  DescriptionPruner pruner;
  pruner.Prune("C:\\", DescriptionKey("A.TXT"));
  EXPECT_EQ(Get("DESCRIPT.ION"), "b.txt B\r\nc.txt C\r\nd.txt D\r\n");
  fs::create_directory(fs::path(root_) / "DESCRIPT.I0N");
  pruner.Prune("C:\\", DescriptionKey("B.TXT"));
  EXPECT_EQ(Get("DESCRIPT.ION"), "b.txt B\r\nc.txt C\r\nd.txt D\r\n") << "the failed rewrite changed nothing";
  fs::remove(fs::path(root_) / "DESCRIPT.I0N");
  pruner.Prune("C:\\", DescriptionKey("C.TXT"));
  EXPECT_EQ(Get("DESCRIPT.ION"), "b.txt B\r\nd.txt D\r\n") << "b.txt's line stays, as the file had it";
  // Changed by someone else while a question waited.
  Put("DESCRIPT.ION", "b.txt B\r\nd.txt D\r\ne.txt new\r\n");
  pruner.Forget();
  pruner.Prune("C:\\", DescriptionKey("D.TXT"));
  EXPECT_EQ(Get("DESCRIPT.ION"), "b.txt B\r\ne.txt new\r\n");
}

TEST_F(PruneTest, FailuresLeaveTheFileAsItWas) {
  // The temporary name taken by a directory: it cannot be created.
  Put("DESCRIPT.ION", "a.txt A\r\nb.txt B\r\n");
  fs::create_directory(fs::path(root_) / "DESCRIPT.I0N");
  Map();
  PruneDescriptions("C:\\", {DescriptionKey("A.TXT")});
  EXPECT_EQ(Get("DESCRIPT.ION"), "a.txt A\r\nb.txt B\r\n");
  fs::remove(fs::path(root_) / "DESCRIPT.I0N");
  // A read-only description file is not replaced, and no temporary is left.
  chmod((root_ + "/DESCRIPT.ION").c_str(), 0444);
  Map();
  PruneDescriptions("C:\\", {DescriptionKey("A.TXT")});
  EXPECT_EQ(Get("DESCRIPT.ION"), "a.txt A\r\nb.txt B\r\n");
  EXPECT_FALSE(Get("DESCRIPT.I0N").has_value());
  // No description file: nothing is created.
  fs::remove(fs::path(root_) / "DESCRIPT.ION");
  Map();
  PruneDescriptions("C:\\", {DescriptionKey("A.TXT")});
  EXPECT_FALSE(Get("DESCRIPT.ION").has_value());
  EXPECT_FALSE(Get("DESCRIPT.I0N").has_value());
}

}  // namespace
}  // namespace zepho::deleter
