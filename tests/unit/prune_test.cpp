// Rewriting DESCRIPT.ION without the lines of deleted files.
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "lib/descriptions.h"
#include "tests/unit/temp_drive.h"
#include "zwipe/wipe.h"

namespace zepho::zwipe {
namespace {

namespace fs = std::filesystem;

using PruneTest = test::TempDriveTest;

TEST_F(PruneTest, CopyKeepsEveryOtherLineByteForByte) {
  const std::string long_line = "keep.me " + std::string(300, 'k');
  const std::string huge_gone = "a.txt " + std::string(200000, 'x');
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
      {"LastLineKeepsItsBytes", "a.txt A\r\nb.txt B", {"A.TXT"}, "b.txt B"},
      {"RemovedLastLine", "b.txt B\r\na.txt A", {"A.TXT"}, "b.txt B\r\n"},
      {"LineFeedEnds", "b.txt B\na.txt A\nc.txt C\n", {"A.TXT"}, "b.txt B\nc.txt C\n"},
      {"LoneCarriageReturnEnds", "b.txt B\ra.txt A\rc.txt C", {"A.TXT"}, "b.txt B\rc.txt C"},
      {"MixedEndsEachKept", "a.txt A\r\nb.txt B\nc.txt C\r", {"B.TXT"}, "a.txt A\r\nc.txt C\r"},
      {"CarriageReturnBeforeCrLf", "\r\r\na.txt A\r\n", {"A.TXT"}, "\r\r\n"},
      {"TailAfterCtrlZKept", "b.txt B\r\n\x1a" "a.txt A\r\n", {"A.TXT"}, "b.txt B\r\n\x1a" "a.txt A\r\n"},
      {"CtrlZInsideARemovedLine", "b.txt B\r\na.txt A\x1ajunk", {"A.TXT"}, "b.txt B\r\n\x1ajunk"},
      {"LongLineWhole", long_line + "\r\na.txt A\r\n", {"A.TXT"}, long_line + "\r\n"},
      {"HugeRemovedLine", huge_gone + "\r\nb.txt B\r\n", {"A.TXT"}, "b.txt B\r\n"},
      {"EmptyLinesKept", "\r\na.txt A\r\n\r\n", {"A.TXT"}, "\r\n\r\n"},
      {"NameWithABlank", "a b.txt A\r\na.txt B\r\n", {"A B.TXT"}, "a.txt B\r\n"},
      {"NoLineLeftRemovesTheFile", "a.txt A\r\nb.txt B\r\n", {"A.TXT", "B.TXT"}, std::nullopt},
      {"OnlyCtrlZLeftRemovesTheFile", "a.txt A\r\n\x1a", {"A.TXT"}, std::nullopt},
      {"DataAfterCtrlZKeepsTheFile", "a.txt A\r\n\x1aold", {"A.TXT"}, "\x1aold"},
      {"UnrelatedNameStillRewrites", "b.txt B\r\n", {"Z.TXT"}, "b.txt B\r\n"},
      {"EmptyFileIsRemoved", "", {"A.TXT"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::unordered_set<std::string> keys;
    for (const char* d : c.deleted) keys.insert(DescriptionKey(d));
    // The same bytes whatever pieces the file is read in.
    LineRemover remover(keys);
    std::string piecewise;
    for (char ch : c.before) remover.Feed(std::string_view(&ch, 1), piecewise);
    remover.Finish(piecewise);
    EXPECT_EQ(remover.kept_any(), c.after.has_value()) << c.name;
    if (c.after) {
      EXPECT_EQ(piecewise, *c.after) << c.name;
    }

    Put("DESCRIPT.ION", c.before);
    Map();
    DescriptionPruner pruner;
    for (const char* d : c.deleted) pruner.Prune("C:\\", DescriptionKey(d));
    pruner.Flush();
    EXPECT_EQ(Get("DESCRIPT.ION"), c.after) << c.name;
    EXPECT_FALSE(Get("DESCRIPT.I0N").has_value()) << c.name;
    if (c.after) {
      char attr[16] = {};
      ASSERT_GT(getxattr((root_ + "/DESCRIPT.ION").c_str(), "user.DOSATTRIB", attr, sizeof attr - 1), 0);
      EXPECT_STREQ(attr, "0x22") << c.name;
    }
  }
}

// Lines wait for their rewrite until the pass over the directory ends (or
// a question, or a fraction of a second); a change of directory writes
// the first one's.
TEST_F(PruneTest, DeletionsAreGatheredPerDirectory) {
  fs::create_directory(fs::path(root_) / "SUB");
  Put("DESCRIPT.ION", "a.txt A\r\nb.txt B\r\nc.txt C\r\n");
  Put("SUB/DESCRIPT.ION", "d.txt D\r\n");
  Map();
  DescriptionPruner pruner;
  pruner.Prune("C:\\", DescriptionKey("A.TXT"));
  pruner.Prune("C:\\", DescriptionKey("B.TXT"));
  EXPECT_EQ(Get("DESCRIPT.ION"), "a.txt A\r\nb.txt B\r\nc.txt C\r\n") << "not yet";
  pruner.Prune("C:\\SUB\\", DescriptionKey("X.TXT"));
  EXPECT_EQ(Get("DESCRIPT.ION"), "c.txt C\r\n");
  pruner.Flush();
  EXPECT_EQ(Get("SUB/DESCRIPT.ION"), "d.txt D\r\n");
  pruner.Flush();  // nothing gathered: nothing happens
}

TEST_F(PruneTest, FailuresLeaveTheFileAsItWas) {
  // The temporary name taken by a directory: it cannot be created.
  Put("DESCRIPT.ION", "a.txt A\r\nb.txt B\r\n");
  fs::create_directory(fs::path(root_) / "DESCRIPT.I0N");
  Map();
  EXPECT_NE(PruneDescriptions("C:\\", {DescriptionKey("A.TXT")}), dos::kOk);
  EXPECT_EQ(Get("DESCRIPT.ION"), "a.txt A\r\nb.txt B\r\n");
  fs::remove(fs::path(root_) / "DESCRIPT.I0N");
  // A read-only description file is not replaced, and no temporary is left.
  chmod((root_ + "/DESCRIPT.ION").c_str(), 0444);
  Map();
  EXPECT_NE(PruneDescriptions("C:\\", {DescriptionKey("A.TXT")}), dos::kOk);
  EXPECT_EQ(Get("DESCRIPT.ION"), "a.txt A\r\nb.txt B\r\n");
  EXPECT_FALSE(Get("DESCRIPT.I0N").has_value());
  // No description file: nothing is created.
  fs::remove(fs::path(root_) / "DESCRIPT.ION");
  Map();
  EXPECT_NE(PruneDescriptions("C:\\", {DescriptionKey("A.TXT")}), dos::kOk);
  EXPECT_FALSE(Get("DESCRIPT.ION").has_value());
  EXPECT_FALSE(Get("DESCRIPT.I0N").has_value());
}

// A file changed by another program between the read and the replacement
// is never replaced by the stale copy; bytes it only appended can be taken
// over as they are.
TEST_F(PruneTest, ChangedMeanwhileIsNotReplaced) {
  const std::string path = root_ + "/DESCRIPT.ION";
  auto read_all = [](dos::FileRewrite& rewrite) {
    char buf[64];
    std::size_t got = 0;
    do {
      ASSERT_EQ(rewrite.Read(buf, sizeof buf, got), dos::kOk);
    } while (got != 0);
  };
  struct Case {
    const char* name;
    bool take_appended;
    bool replace_file;  // instead of appending: a new file under the name
    dos::ErrorCode result;
    std::string after;
  } cases[] = {
      {"AppendedNotTaken", false, false, dos::kSharingViolation, "a.txt A\r\nn.txt new\n"},
      {"AppendedTaken", true, false, dos::kOk, "kept\r\nn.txt new\n"},
      {"ReplacedByAnother", true, true, dos::kSharingViolation, "a.txt A\r\nn.txt new\n"},
  };
  for (const Case& c : cases) {
    Put("DESCRIPT.ION", "a.txt A\r\n");
    Map();
    dos::FileRewrite rewrite;
    ASSERT_EQ(rewrite.Begin("C:\\DESCRIPT.ION", "C:\\DESCRIPT.I0N"), dos::kOk);
    read_all(rewrite);
    if (c.replace_file) {
      std::ofstream(path + ".new", std::ios::binary) << "a.txt A\r\nn.txt new\n";
      fs::rename(path + ".new", path);
    } else {
      std::ofstream(path, std::ios::binary | std::ios::app) << "n.txt new\n";
    }
    rewrite.Write("kept\r\n");
    EXPECT_EQ(rewrite.Commit(0x22, false, c.take_appended), c.result) << c.name;
    EXPECT_EQ(Get("DESCRIPT.ION"), c.after) << c.name;
    EXPECT_FALSE(Get("DESCRIPT.I0N").has_value()) << c.name;
  }
  // The pruning starts again from what the file holds now.
  EXPECT_EQ(PruneDescriptions("C:\\", {DescriptionKey("A.TXT")}), dos::kOk);
  EXPECT_EQ(Get("DESCRIPT.ION"), "n.txt new\n");
}

}  // namespace
}  // namespace zepho::zwipe
