// Mistakes and refused changes: standard output and the exit code stay as
// the DOS programs give them, and standard error adds one line that names
// the cause.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/images.h"

namespace zepho::e2e {
namespace {

// Writes the bytes in binary mode, so nothing is translated on the way. The stream is a temporary
// that is closed at the end of the statement, and a failed open goes unreported.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The tree the table cases start from. RO.TXT has no write bit for anyone (mode 0444), which zwipe
// reports as the read-only attribute. NOTE.TXT ends in a control-Z, so zfix has something to cut.
// LOCKED holds F.TXT for the permission cases.
std::vector<Node> Tree() {
  return {Dir("TMP/DOS"), File("TMP/DOS/A.TXT", "a\r\n"), File("RO.TXT", "r\r\n").Mode(0444),
          File("NOTE.TXT", "n\x1a"), Dir("LOCKED"), File("LOCKED/F.TXT", "f\r\n")};
}

// zlist's output for a search that finds nothing: a blank line, the "Directory of" line with the
// path as the program spells it, another blank line, and the totals line. DosLines ends each line
// with CR LF.
std::string Listing(std::string_view of, std::string_view totals = "   0 files (0 bytes)") {
  return DosLines({"", " Directory of " + std::string(of), "", totals});
}

// zwipe's output for cases that stop before any file is found.
const std::string kNoneDeleted = DosLines({"", "   0 files deleted (0 bytes)"});

// One table row: the program and its arguments, the exact standard output and standard error, and
// optional input, drive mapping and user switch.
struct Mistake {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::string out;  // exactly as without the line on standard error
  std::string err;  // "<root>" stands for the tree's host path
  // With std::nullopt no input is given. UnmappedDriveAskedAbout pipes "n" to answer zwipe's
  // question.
  std::optional<std::string> input = std::nullopt;
  std::string drives = "";  // ZEPHO_DRIVES; empty: C: is the tree
  // When true, the program runs under setpriv as user and group 65534 with no supplementary
  // groups. The tree is root's, and root passes the Linux permission checks that these cases need
  // to fail.
  bool unprivileged = false;
};

// GoogleTest calls this to show a parameter, so a failure names the row and not its whole
// contents.
void PrintTo(const Mistake& m, std::ostream* os) { *os << m.name; }

// An empty drives string leaves ZEPHO_DRIVES unset. The " " in UnmappedDriveByDefault sets it to a
// blank value, which the expected message reports as mapping nothing, with C: on the host's /.
const Mistake kMistakes[] = {
    {"UnmappedDrive", "zlist", {"Q:\\"}, Listing("Q:\\*.*"),
     "zlist: Q:\\*.*: drive Q: is not mapped; C: is mapped by ZEPHO_DRIVES\n"},
    {"UnmappedDriveByDefault", "zlist", {"Q:\\"}, Listing("Q:\\*.*"),
     "zlist: Q:\\*.*: drive Q: is not mapped; C: is mapped, to the host's / (ZEPHO_DRIVES maps nothing)\n",
     std::nullopt, " "},
    {"UnmappedDriveAskedAbout", "zwipe", {"Q:\\*.*"}, DosLines({"", "Q:\\*.*   Delete (Y/N)? n", "   0 files deleted (0 bytes)"}),
     "zwipe: Q:\\*.*: drive Q: is not mapped; C: and D: are mapped by ZEPHO_DRIVES\n", "n", "C=<root>;D=<root>/TMP"},
    {"MissingDirectory", "zlist", {"NODIR\\*.*"}, Listing("C:\\NODIR\\*.*"),
     "zlist: C:\\NODIR\\*.*: C:\\ has no directory NODIR\n"},
    {"MissingDirectoryDeeper", "zwipe", {"TMP\\NODIR\\SUB\\*.*", "/Y"}, kNoneDeleted,
     "zwipe: C:\\TMP\\NODIR\\SUB\\*.*: C:\\TMP\\ has no directory NODIR\n"},
    {"FileOnThePath", "zfix", {"RO.TXT\\*.*", "/Y"}, DosLines({"", "   0 files fixed out of 0 checked"}),
     "zfix: C:\\RO.TXT\\*.*: C:\\RO.TXT is a file, not a directory\n"},
    // What a shell leaves of C:\TMP\DOS typed without quotes.
    {"BackslashesRemoved", "zlist", {"C:TMPDOS"}, Listing("C:\\TMPDOS.*"),
     "zlist: nothing matches C:TMPDOS: a Linux shell removes the backslashes of a path typed without quotes; "
     "type 'C:\\TMP\\DOS'\n"},
    {"BackslashesRemovedFromAPattern", "zwipe", {"c:tmpdos*.txt"}, kNoneDeleted,
     "zwipe: nothing matches c:tmpdos*.txt: a Linux shell removes the backslashes of a path typed without quotes; "
     "type 'c:\\tmp\\dos\\*.txt'\n"},
    {"BackslashesRemovedNothingToShow", "zlist", {"C:GAMESDOOM.EXE"}, Listing("C:\\GAMESDOOM.EXE"),
     "zlist: nothing matches C:GAMESDOOM.EXE: a Linux shell removes the backslashes of a path typed without "
     "quotes; put DOS paths in single quotes, as in 'C:\\GAMES\\DOOM'\n"},
    // A name that is simply not there is no mistake worth a line.
    {"PlainMiss", "zlist", {"NOFILE.TXT"}, Listing("C:\\NOFILE.TXT"), ""},
    {"ReadOnlyAttribute", "zwipe", {"RO.TXT"}, DosLines({"", "Can't delete C:\\RO.TXT", "   0 files deleted (0 bytes)"}),
     "zwipe: C:\\RO.TXT could not be deleted: it has the read-only attribute (/H deletes it too)\n"},
    {"LinuxPermission", "zwipe", {"LOCKED\\F.TXT"},
     DosLines({"", "Can't delete C:\\LOCKED\\F.TXT", "   0 files deleted (0 bytes)"}),
     "zwipe: C:\\LOCKED\\F.TXT could not be deleted: the Linux permissions of <root>/LOCKED/F.TXT or its "
     "directory do not allow it\n",
     std::nullopt, "", true},
    // Not read-only to DOS (its owner may write it), but not ours to change.
    {"LinuxPermissionPassesOver", "zfix", {"NOTE.TXT"}, DosLines({"", "   0 files fixed out of 0 checked"}),
     "zfix: C:\\NOTE.TXT was passed over: the Linux permissions of <root>/NOTE.TXT or its directory do not "
     "allow it\n",
     std::nullopt, "", true},
    {"LinuxPermissionForADirectory", "zmake", {"LOCKED\\NEW"}, DosLines({"Unable to create \"LOCKED\\NEW\""}),
     "zmake: C:\\LOCKED\\NEW could not be created: the Linux permissions of <root>/LOCKED/NEW or its directory "
     "do not allow it\n",
     std::nullopt, "", true},
};

class MistakeTest : public testing::TestWithParam<Mistake> {};

// Replaces every "<root>" (6 characters) with the host path. The search resumes after the inserted
// text, so a root containing "<root>" is not expanded again. Example: "C=<root>;D=<root>/TMP" with
// root "/t" becomes "C=/t;D=/t/TMP".
std::string WithRoot(std::string text, const std::string& root) {
  for (std::size_t at = text.find("<root>"); at != std::string::npos; at = text.find("<root>", at + root.size()))
    text.replace(at, 6, root);
  return text;
}

TEST_P(MistakeTest, OneLineNamesTheCause) {
  const Mistake& m = GetParam();
  // Switching to another user takes an effective uid of 0 and an executable setpriv; without both
  // the row is skipped, not failed.
  if (m.unprivileged && (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0))
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  Fixture fx;
  fx.Add(Tree());
  // The tree is root's, readable by all, LOCKED not writable by others.
  ASSERT_EQ(chmod(fx.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(fx.Path("LOCKED").c_str(), 0755), 0);
  RunOptions options{.args = m.args, .input = m.input};
  // The variable is set only for rows that give a mapping, with the placeholders filled with this
  // fixture's path.
  if (!m.drives.empty()) options.env = {{"ZEPHO_DRIVES", WithRoot(m.drives, fx.root())}};
  std::string program = m.program;
  if (m.unprivileged) {
    // setpriv's options and the program's full path go before the row's arguments, so setpriv
    // drops to 65534 and then runs the program with them.
    options.args.insert(options.args.begin(),
                        {"--reuid=65534", "--regid=65534", "--clear-groups", ProgramPath(m.program)});
    program = "/usr/bin/setpriv";
  }
  const RunResult r = fx.Run(program, options);
  // Exit code 0 is expected in every row, even with a line on standard error. Printing r shows the
  // whole run when this fails.
  EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
  EXPECT_EQ(r.out, m.out);
  // The expected message names host paths, so it gets the same substitution as the drive mapping.
  EXPECT_EQ(r.err, WithRoot(m.err, fx.root()));
}

// Each instance is named by its row's name field.
INSTANTIATE_TEST_SUITE_P(Cases, MistakeTest, testing::ValuesIn(kMistakes),
                         [](const testing::TestParamInfo<Mistake>& param) { return std::string(param.param.name); });

// chattr +i: Linux refuses every change, even root's.  zfix passes the file
// over as DOS passes over one it cannot open, and says why.
TEST(Mistakes, ImmutableFileIsPassedOverWithItsReason) {
  Fixture fx;
  fx.Add(Tree());
  const std::string path = fx.Path("NOTE.TXT");
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // A file system without inode flags fails this ioctl, and the test is skipped.
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    close(fd);
    GTEST_SKIP() << "the file system has no inode flags";
  }
  // Adds the immutable flag to the existing flags. Setting it needs the privilege to change that
  // flag; without it the test is skipped.
  int immutable = flags | FS_IMMUTABLE_FL;
  if (ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) {
    close(fd);
    GTEST_SKIP() << "cannot set the immutable flag here";
  }
  const RunResult fixed = fx.Run("zfix", {.args = {"NOTE.TXT"}});
  const RunResult wiped = fx.Run("zwipe", {.args = {"NOTE.TXT"}});
  // The original flags are restored through the still-open descriptor before any check. An
  // immutable file cannot be deleted even by root, so it would otherwise be left behind. The
  // result of this call is not checked.
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
  EXPECT_EQ(fixed.out, DosLines({"", "   0 files fixed out of 0 checked"}));
  EXPECT_EQ(fixed.err, "zfix: C:\\NOTE.TXT was passed over: " + path + " is immutable (chattr +i) on Linux\n");
  EXPECT_EQ(wiped.out, DosLines({"", "Can't delete C:\\NOTE.TXT", "   0 files deleted (0 bytes)"}));
  EXPECT_EQ(wiped.err, "zwipe: C:\\NOTE.TXT could not be deleted: " + path + " is immutable (chattr +i) on Linux\n");
  // The content is unchanged: zfix did not cut the control-Z, and zwipe did not delete the file.
  EXPECT_EQ(ReadFile(path), "n\x1a");
}

// A read-only mount: the change fails as on a write-protected disk.
TEST(Mistakes, ReadOnlyMountIsNamed) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
  Fixture fx;
  fx.Add(Tree());
  const std::string root = fx.root();
  // Bind-mounts the root over itself, remounts that bind read-only, then execs zfix so its output
  // and exit code are the run's. The paths are single-quoted for the shell.
  const std::string script = "mount --bind '" + root + "' '" + root + "' && mount -o remount,bind,ro '" + root +
                             "' && exec '" + ProgramPath("zfix") + "' NOTE.TXT";
  // unshare -m with private propagation gives the script its own mount namespace. The read-only
  // mount ends with the process and never shows on the host.
  const RunResult r = fx.Run("/usr/bin/unshare", {.args = {"-m", "--propagation", "private", "sh", "-c", script}});
  // A failed mount leaves an error naming mount and no standard output, since zfix never ran. That
  // case is skipped.
  if (r.err.find("mount") != std::string::npos && r.out.empty()) GTEST_SKIP() << "cannot mount here: " << r.err;
  EXPECT_EQ(r.out, DosLines({"", "   0 files fixed out of 0 checked"}));
  EXPECT_EQ(r.err, "zfix: C:\\NOTE.TXT was passed over: the file system holding " + root +
                       "/NOTE.TXT is mounted read-only\n");
  EXPECT_EQ(ReadFile(fx.Path("NOTE.TXT")), "n\x1a");
}

// On an image the reasons are the image's: a full root directory, a full
// disk, an image no one may write.
TEST(Mistakes, ImageRefusalsAreNamed) {
  Fixture dir;
  VolumeSpec spec = Floppy144();
  // Sixteen root entries and an empty label, so no entry goes to a volume label and F0 to F15
  // below fill the root exactly.
  spec.root_entries = 16;
  spec.label = "";
  const FatVolume v = MakeVolume(dir.Path("small.img"), spec);
  std::vector<std::string> files;
  for (int i = 0; i < 16; ++i) {
    files.push_back(dir.Path("F" + std::to_string(i) + ".TXT"));
    WriteFile(files.back(), "x");
  }
  v.CopyIn(files);
  const auto env = std::vector<std::pair<std::string, std::string>>{{"ZEPHO_DRIVES", "A=" + v.Target()}};
  // A new directory needs a seventeenth root entry, and none is left.
  RunResult r = RunProgram("zmake", {.args = {"A:\\NEW"}, .env = env});
  EXPECT_EQ(r.out, DosLines({"Unable to create \"A:\\NEW\""}));
  EXPECT_EQ(r.err, "zmake: A:\\NEW could not be created: the root directory of " + v.path() +
                       " is full (all its 16 entries are taken)\n");

  // A directory below the root needs a cluster, and none is free.
  ASSERT_EQ(RunTool("mdel", {"-i", v.MtoolsImage(), "::/F0.TXT"}).exit_code, 0);
  v.MakeDir("::/SUB");
  // The filler is as large as the free space mdir reports, so copying it into SUB leaves zero free
  // bytes, as checked next.
  WriteFile(dir.Path("FILLER.BIN"), std::string(v.Mdir("::/").free_bytes, 'f'));
  v.CopyIn({dir.Path("FILLER.BIN")}, "::/SUB");
  ASSERT_EQ(v.Mdir("::/").free_bytes, 0u);
  // A directory below the root needs a cluster of its own, so this fails even though SUB has room
  // for an entry.
  r = RunProgram("zmake", {.args = {"A:\\SUB\\NEW"}, .env = env});
  EXPECT_EQ(r.out, DosLines({"Unable to create \"A:\\SUB\\NEW\""}));
  EXPECT_EQ(r.err, "zmake: A:\\SUB\\NEW could not be created: the image " + v.path() +
                       " is full: no cluster is free\n");

  // Mode 0444 gives no one a write bit, which is what the expected message names.
  ASSERT_EQ(chmod(v.path().c_str(), 0444), 0);
  r = RunProgram("zwipe", {.args = {"A:\\F1.TXT"}, .env = env});
  EXPECT_EQ(r.out, DosLines({"", "Can't delete A:\\F1.TXT", "   0 files deleted (0 bytes)"}));
  EXPECT_EQ(r.err, "zwipe: A:\\F1.TXT could not be deleted: the image " + v.path() +
                       " is write-protected: its permissions let no one write it\n");
  // Runs on the image after all three refusals, labelled so a failure names this point.
  v.ExpectClean("after the refusals");
}

}  // namespace
}  // namespace zepho::e2e
