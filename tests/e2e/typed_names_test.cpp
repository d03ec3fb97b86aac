// Names typed the Linux way: a name that is no 8.3 name is matched against
// long names and never cut, a name typed exactly as a file's long name
// names that file, and an exception always keeps what it names, on host
// drives and images alike.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/images.h"

namespace zepho::e2e {
namespace {

using Names = std::set<std::string>;

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"config.json", "config-json"},    {"package.json", "pkg"},     {"important-notes.txt", "keep me"},
    {"IMPORTAN.TXT", "short"},         {"junk.tmp", "junk\x1a"},    {"disk.image", "bin\x1a\x1a"},
    {"archive.tar.gz", "tgz"},         {"notes.gz", "gz"},          {"my-project/a.txt", "a"},
    {"my-project/b.dat", "b"},
};

Names AllNames() {
  Names all;
  for (const auto& [name, content] : kFiles) all.insert(name);
  return all;
}

Names AllBut(std::initializer_list<const char*> gone) {
  Names names = AllNames();
  for (const char* name : gone) names.erase(name);
  return names;
}

// The files left, by their long names, on the host ...
Names HostNames(const Fixture& fx) {
  Names names;
  for (const auto& [path, entry] : fx.Snap())
    if (entry.kind == 'f') names.insert(path.substr(path.find('/') + 1));
  return names;
}

Names Upper(const Names& names) {
  Names upper;
  for (std::string name : names) {
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    upper.insert(name);
  }
  return upper;
}

// ... and on an image, as mtools sees them (which shows a name that fits
// 8.3 in capitals): in capitals.
Names ImageNames(const FatVolume& v) {
  Names names;
  for (const std::string dir : {"", "my-project/"}) {
    for (const MdirEntry& e : v.Mdir("::/" + dir).entries)
      if (!e.dir) names.insert(dir + (e.long_name.empty() ? e.name : e.long_name));
  }
  return Upper(names);
}

struct NameCase {
  const char* program;
  std::vector<std::string> names;  // file specifications (relative to the root)
  std::vector<std::string> rest;   // switches and exceptions
  Names left;
};

const std::vector<NameCase>& Cases() {
  static const std::vector<NameCase> cases = {
      // Exceptions keep the files they name by their long names, and
      // nothing that only their cut 8.3 form would name.
      {"zwipe", {"*.*"}, {"/E", "config.json", "important-notes.txt", "disk.image"},
       Names{"config.json", "important-notes.txt", "disk.image", "my-project/a.txt", "my-project/b.dat"}},
      {"zwipe", {"config.json"}, {}, AllBut({"config.json"})},
      {"zwipe", {"IMPORTANT-NOTES.TXT"}, {}, AllBut({"important-notes.txt"})},
      {"zwipe", {"*.json"}, {}, AllBut({"config.json", "package.json"})},
      {"zwipe", {"*.tar.gz"}, {}, AllBut({"archive.tar.gz"})},
      {"zwipe", {"*.gz"}, {"/E", "*.tar.gz"}, AllBut({"notes.gz"})},
      // A name without extension means exactly that: no "important-" file
      // without one is here.
      {"zwipe", {"important-*"}, {}, AllNames()},
      // A long directory name on the way.
      {"zwipe", {"my-project\\*.txt"}, {}, AllBut({"my-project/a.txt"})},
      {"zwipe", {"My-Project"}, {"/Y"}, AllBut({"my-project/a.txt", "my-project/b.dat"})},
      {"zfix", {"*.*"}, {"/E", "disk.image"}, AllNames()},
  };
  return cases;
}

TEST(TypedNames, HostDrive) {
  for (const NameCase& c : Cases()) {
    Fixture fx;
    for (const auto& [name, content] : kFiles) fx.Add({File("C/" + name, content)});
    std::vector<std::string> args = c.names;
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    const RunResult r = fx.Run(c.program, {.args = args, .cwd = fx.Path("C"),
                                           .env = {{"ZEPHO_DRIVES", "C=" + fx.Path("C")}}});
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(HostNames(fx), c.left) << r.out;
    // ZFIX leaves an excepted binary as it is, and fixes the rest.
    if (c.left.count("disk.image")) {
      EXPECT_EQ(ReadFile(fx.Path("C/disk.image")), "bin\x1a\x1a");
    }
    if (std::string(c.program) == "zfix") {
      EXPECT_EQ(ReadFile(fx.Path("C/junk.tmp")), "junk") << r.out;
    }
  }
}

TEST(TypedNames, Image) {
  for (const NameCase& c : Cases()) {
    Fixture fx;
    for (const auto& [name, content] : kFiles) fx.Add({File("in/" + name, content)});
    const FatVolume v = MakeVolume(fx.Path("a.img"), Floppy144());
    std::vector<std::string> top;
    for (const auto& [name, content] : kFiles)
      if (name.find('/') == std::string::npos) top.push_back(fx.Path("in/" + name));
    v.CopyIn(top);
    v.MakeDir("::/my-project");
    v.CopyIn({fx.Path("in/my-project/a.txt"), fx.Path("in/my-project/b.dat")}, "::/my-project");
    std::vector<std::string> args;
    for (const std::string& name : c.names) args.push_back("A:\\" + name);
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    const RunResult r = RunProgram(c.program, {.args = args, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}});
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ImageNames(v), Upper(c.left)) << r.out;
    if (c.left.count("disk.image")) {
      EXPECT_EQ(v.Type("::/disk.image"), "bin\x1a\x1a");
    }
    v.ExpectClean();
  }
}

// A name typed exactly as a file's long name names that file before any
// case folding; an exception keeps every file it could name.
TEST(TypedNames, ExactNameFirst) {
  struct Row {
    std::vector<std::string> args;
    Names left;
  };
  const Names all = {"ÿ.txt", "y.txt", "README.TXT", "readme.txt", "ReadMe.Txt"};
  const std::vector<Row> rows = {
      {{"ÿ.txt"}, {"y.txt", "README.TXT", "readme.txt", "ReadMe.Txt"}},
      {{"y.txt"}, {"ÿ.txt", "README.TXT", "readme.txt", "ReadMe.Txt"}},
      {{"readme.txt"}, {"ÿ.txt", "y.txt", "README.TXT", "ReadMe.Txt"}},
      {{"README.TXT"}, {"ÿ.txt", "y.txt", "readme.txt", "ReadMe.Txt"}},
      // No exact name: the 8.3 name, which the capitals hold.
      {{"Readme.txt"}, {"ÿ.txt", "y.txt", "readme.txt", "ReadMe.Txt"}},
      {{"*.*", "/E", "readme.txt"}, {"README.TXT", "readme.txt", "ReadMe.Txt"}},
  };
  for (const Row& row : rows) {
    Fixture fx;
    for (const std::string& name : all) fx.Add({File("C/" + name, name)});
    const RunResult r = fx.Run("zwipe", {.args = row.args, .cwd = fx.Path("C"),
                                         .env = {{"ZEPHO_DRIVES", "C=" + fx.Path("C")}, {"LANG", "C.UTF-8"}}});
    SCOPED_TRACE(testing::PrintToString(row.args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(HostNames(fx), row.left) << r.out;
  }
}

TEST(TypedNames, ListedByLongName) {
  Fixture fx({File("C/config.json", "config-json"), File("C/CONFIG.JSO", "short"), File("C/sub dir/x.txt", "x")});
  const auto env = std::vector<std::pair<std::string, std::string>>{{"ZEPHO_DRIVES", "C=" + fx.Path("C")}};
  RunResult r = fx.Run("zlist", {.args = {"config.json"}, .cwd = fx.Path("C"), .env = env});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find(" Directory of C:\\CONFIG.JSON\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   1 file (11 bytes)\r\n"), std::string::npos) << r.out;
  // An 8.3 name as before.
  r = fx.Run("zlist", {.args = {"CONFIG.JSO"}, .cwd = fx.Path("C"), .env = env});
  EXPECT_NE(r.out.find(" Directory of C:\\CONFIG.JSO\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   1 file (5 bytes)\r\n"), std::string::npos) << r.out;
  // What is listed is what goes.
  r = fx.Run("zwipe", {.args = {"config.json"}, .cwd = fx.Path("C"), .env = env});
  EXPECT_FALSE(ReadFile(fx.Path("C/config.json"))) << r.out;
  EXPECT_EQ(ReadFile(fx.Path("C/CONFIG.JSO")), "short") << r.out;
}

// ZMAKE finds the directories on the way by their long names too; the new
// one must still be an 8.3 name.
TEST(TypedNames, MakeBelowALongDirectory) {
  Fixture fx({Dir("C/my-project")});
  const auto env = std::vector<std::pair<std::string, std::string>>{{"ZEPHO_DRIVES", "C=" + fx.Path("C")}};
  const Snapshot before = fx.Snap();
  const RunResult r =
      fx.Run("zmake", {.args = {"My-Project\\build", "my-project\\build-output"}, .cwd = fx.Path("C"), .env = env});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, DosLines({"Unable to create \"my-project\\build-output\""}));
  EXPECT_EQ(Changes(before, fx.Snap()), std::vector<std::string>{"+ d 0755 C/my-project/BUILD"});
}

// An exception that cannot be used refuses the run before anything changes.
TEST(TypedNames, UnusableExceptionRefusesTheRun) {
  for (const char* program : {"zwipe", "zfix", "zlist"}) {
    Fixture fx({File("C/a.txt", "a\x1a"), File("C/b.txt", "b\x1a")});
    const Snapshot before = fx.Snap();
    const RunResult r = fx.Run(program, {.args = {"*.*", "/E", "a.txt", std::string(256, 'x')},
                                         .cwd = fx.Path("C"), .env = {{"ZEPHO_DRIVES", "C=" + fx.Path("C")}}});
    EXPECT_EQ(r.exit_code, 255) << program;
    EXPECT_EQ(r.out, "") << program;
    EXPECT_EQ(Count(r.err, "\n"), 1u) << program << r.err;
    EXPECT_NE(r.err.find("255 bytes"), std::string::npos) << r.err;
    EXPECT_EQ(Changes(before, fx.Snap()), std::vector<std::string>{}) << program;
  }
}

}  // namespace
}  // namespace zepho::e2e
