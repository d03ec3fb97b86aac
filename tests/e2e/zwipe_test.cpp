// ZWIPE on real trees: exact reports and questions, the files that go and
// the files that stay, and DESCRIPT.ION kept in step.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace zepho::e2e {
namespace {

// At 300 characters this description is long, and kPrunedOfReadme keeps it whole, so the rewrite
// must carry long lines unchanged.
const std::string kLong(300, 'x');
// Lines are "name description". Only the two lower-case "readme.txt" lines go with README.TXT, as
// kPrunedOfReadme shows: the upper-case line stays. The \x04 byte, the empty line and everything
// after the Ctrl-Z are expected back byte for byte.
const std::string kDescriptions =
    "readme.txt Read me\r\n"
    "other.doc Other\x04kept data\r\n"
    "README.TXT upper case belongs to no file\r\n"
    "readme.txt a second line\r\n"
    "notes.txt " + kLong + "\r\n"
    "\r\n"
    "ro.txt read-only\r\n"
    "\x1a" "after the end\r\n";

// The working tree for most cases has drive C: at the fixture root and directory W holding a
// described file, a read-only one, a hidden one, a system one and a subdirectory with its own
// DESCRIPT.ION. Tests delete from it, so each test or case builds a new one.
class WipeTree : public Fixture {
 public:
  WipeTree()
      : Fixture({
            File("W/README.TXT", "readme"),
            File("W/OTHER.DOC", "other"),
            File("W/NOTES", "n"),
            File("W/NOTES.TXT", "nt"),
            File("W/RO.TXT", "ro").Mode(0444),
            File("W/HIDDEN.DAT", "h"),
            File("W/SYSTEM.SYS", "s"),
            File("W/DESCRIPT.ION", kDescriptions),
            File("W/SUB/X.TXT", "x"),
            File("W/SUB/DESCRIPT.ION", "x.txt ex\r\n"),
        }) {
    // These attributes make HIDDEN.DAT and SYSTEM.SYS invisible to a plain ZWIPE; HiddenNeedsH and
    // ManyDeletionsGiveTheSameDescriptionFile depend on that.
    SetDosAttr(Path("W/HIDDEN.DAT"), "0x22");
    SetDosAttr(Path("W/SYSTEM.SYS"), "0x24");
    SetDosAttr(Path("W/DESCRIPT.ION"), "0x22");
  }
  RunResult Wipe(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                 std::vector<std::pair<std::string, std::string>> env = {}) const {
    // The program runs in W, so a bare name like README.TXT is reported as C:\W\README.TXT.
    return Run("zwipe", {.args = std::move(args), .cwd = Path("W"), .env = std::move(env), .input = input});
  }
};

// Paths whose entry was added, removed or changed.
std::vector<std::string> ChangedPaths(const Snapshot& before, const Snapshot& after) {
  // The set both sorts and deduplicates, so expected lists must be sorted: "W/DESCRIPT.ION" comes
  // before "W/README.TXT".
  std::set<std::string> paths;
  for (const auto& [p, e] : before)
    if (!after.count(p) || !(after.at(p) == e)) paths.insert(p);
  for (const auto& [p, e] : after)
    if (!before.count(p)) paths.insert(p);
  return {paths.begin(), paths.end()};
}

const std::string kHelp = DosLines({
    "ZWIPE 1.0 -- ZEPHO Utilities",
    "",
    "",
    "ZWIPE is a drop-in replacement for the DOS command \"DEL\" (or \"ERASE\").",
    "",
    "Syntax:",
    "   ZWIPE {options} [file(s)] {/E [exception file(s)]}",
    "",
    "Options:",
    "   /E   delete everything EXCEPT for the following files",
    "   /H   delete hidden, read-only, and system files too",
    "   /L   display filenames in lowercase",
    "   /N   don't actually delete anything (for testing ZWIPE)",
    "   /P   prompt for confirmation before deleting each file",
    "   /Q   quiet: don't display filenames or summary",
    "   /S   recurse through subdirectories",
    "   /Y   assume YES to all requests for confirmation",
});

// The description file after README.TXT went: every other byte kept, the
// long line whole and whatever follows the Ctrl-Z.
const std::string kPrunedOfReadme =
    "other.doc Other\x04kept data\r\n"
    "README.TXT upper case belongs to no file\r\n"
    "notes.txt " + kLong + "\r\n"
    "\r\n"
    "ro.txt read-only\r\n"
    "\x1a" "after the end\r\n";

// input stays unset when no keys are needed. EndOfInputAnswersNo instead gives an empty string, so
// the question meets end of input.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::optional<std::string> input;
  std::string out;
  std::vector<std::string> changed;  // paths that differ afterwards
  int exit_code = 0;
  std::vector<std::pair<std::string, std::string>> env = {};
};

TEST(Zwipe, ReportsQuestionsAndWhatIsLeft) {
  // This question is asked for *.* without /Y; the answer key is echoed after it as typed.
  const std::string q = "C:\\W\\*.*   Delete (Y/N)? ";
  // The sizes come from the file contents: README.TXT holds "readme", so "(6 bytes)". A read-only
  // file is reported as "Can't delete", while a hidden one without /H is passed over silently.
  // Switch errors still print a zero summary and exit 0. /Y set in the ZWIPE variable is undone by
  // /P on the command line, /N is refused from that variable, and Ctrl-C at the question exits 255
  // with no summary and no line end.
  const Case cases[] = {
      {"HelpWithoutParameters", {}, {}, kHelp, {}, 0, {{"ZWIPE", "garbage"}}},
      {"HelpSwitch", {"x", "/?"}, {}, kHelp, {}},
      {"DeleteOneDescribedFile", {"readme.txt"}, {},
       DosLines({"", "Deleted C:\\W\\README.TXT", "   1 file deleted (6 bytes)"}),
       {"W/DESCRIPT.ION", "W/README.TXT"}},
      {"NameWithoutExtensionIsExact", {"NOTES"}, {},
       DosLines({"", "Deleted C:\\W\\NOTES", "   1 file deleted (1 byte)"}), {"W/NOTES"}},
      {"ReadOnlyIsRefused", {"RO.TXT"}, {}, DosLines({"", "Can't delete C:\\W\\RO.TXT", "   0 files deleted (0 bytes)"}),
       {}},
      {"HiddenNeedsH", {"HIDDEN.DAT"}, {}, DosLines({"", "   0 files deleted (0 bytes)"}), {}},
      {"HiddenWithH", {"HIDDEN.DAT", "/H"}, {},
       DosLines({"", "Deleted C:\\W\\HIDDEN.DAT", "   1 file deleted (1 byte)"}), {"W/HIDDEN.DAT"}},
      {"ReadOnlyWithH", {"RO.TXT", "/H"}, {},
       DosLines({"", "Deleted C:\\W\\RO.TXT", "   1 file deleted (2 bytes)"}), {"W/DESCRIPT.ION", "W/RO.TXT"}},
      {"TestOnlyChangesNothing", {"README.TXT", "/N"}, {},
       DosLines({"", "Deleted C:\\W\\README.TXT (just kidding)", "   1 file deleted (6 bytes)"}), {}},
      {"LowerCaseWholePath", {"README.TXT", "/L"}, {},
       DosLines({"", "Deleted c:\\w\\readme.txt", "   1 file deleted (6 bytes)"}), {"W/DESCRIPT.ION", "W/README.TXT"}},
      {"QuietKeepsFailures", {"README.TXT", "RO.TXT", "/Q"}, {}, DosLines({"Can't delete C:\\W\\RO.TXT"}),
       {"W/DESCRIPT.ION", "W/README.TXT"}},
      {"QuietFromSuiteVariable", {"README.TXT"}, {}, "", {"W/DESCRIPT.ION", "W/README.TXT"}, 0, {{"ZEPHO", "/Q"}}},
      {"PerFileQuestion", {"README.TXT", "/P"}, "y",
       DosLines({"", "C:\\W\\README.TXT   Delete (Y/N)? y", "Deleted C:\\W\\README.TXT", "   1 file deleted (6 bytes)"}),
       {"W/DESCRIPT.ION", "W/README.TXT"}},
      {"ToolVariableYesUndoneByP", {"README.TXT", "/P"}, "n",
       DosLines({"", "C:\\W\\README.TXT   Delete (Y/N)? n", "   0 files deleted (0 bytes)"}), {}, 0,
       {{"ZWIPE", "/Y"}}},
      {"DirectoryQuestionDeclined", {"*.*"}, "N", DosLines({"", q + "N", "   0 files deleted (0 bytes)"}), {}},
      {"OtherKeysRepeatTheQuestion", {"*.*"}, std::string("x\0Hn", 4),
       DosLines({"", q + "x", q + std::string(1, '\0'), q + "H", q + "n", "   0 files deleted (0 bytes)"}), {}},
      {"EndOfInputAnswersNo", {"*.*", "/P"}, "",
       DosLines({"", q, "   0 files deleted (0 bytes)"}), {}},
      {"CtrlCAtQuestionEnds255", {"*.*"}, "\x03", "\r\n" + q, {}, 255},
      {"NoQuestionForWildcardsOtherThanStarDotStar", {"????????.DOC"}, "",
       DosLines({"", "Deleted C:\\W\\OTHER.DOC", "   1 file deleted (5 bytes)"}), {"W/DESCRIPT.ION", "W/OTHER.DOC"}},
      {"InvalidSwitchThenZeroSummary", {"/V"}, {},
       DosLines({"Invalid switch \"/V\"", "   0 files deleted (0 bytes)"}), {}},
      {"ToolVariableRefusesN", {"README.TXT"}, {},
       DosLines({"Invalid switch \"/N\"", "   0 files deleted (0 bytes)"}), {}, 0, {{"ZWIPE", "/N"}}},
      {"RequiredParameterMissing", {"/Y"}, {},
       DosLines({"Required parameter missing", "   0 files deleted (0 bytes)"}), {}},
      {"ExceptionsOnlyIsMissingParameter", {"/E", "*.BAK"}, {},
       DosLines({"Required parameter missing", "   0 files deleted (0 bytes)"}), {}},
      {"MissingExceptions", {"*.*", "/E"}, {},
       DosLines({"Missing exception filename(s)", "   0 files deleted (0 bytes)"}), {}},
      {"ExceptionWithPath", {"*.*", "/E", "SUB\\X.TXT"}, {},
       DosLines({"Drive/path not allowed in exception spec", "   0 files deleted (0 bytes)"}), {}},
      {"DeclinedDirectoryStillWalksChildren", {"*.*", "/S"}, "ny",
       DosLines({"", q + "n", "C:\\W\\SUB\\*.*   Delete (Y/N)? y", "Deleted C:\\W\\SUB\\X.TXT",
                 "   1 file deleted (1 byte)"}),
       {"W/SUB/DESCRIPT.ION", "W/SUB/X.TXT"}},
  };
  // Each case gets a new tree, so a deletion in one cannot change what the next one finds.
  for (const Case& c : cases) {
    WipeTree fx;
    Snapshot before = fx.Snap();
    RunResult r = fx.Wipe(c.args, c.input, c.env);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(ChangedPaths(before, fx.Snap()), c.changed) << c.name;
  }
}

TEST(Zwipe, PrunesDescriptionsLineByLine) {
  WipeTree fx;
  // A visible description file becomes hidden; both lines of the file go.
  SetDosAttr(fx.Path("W/DESCRIPT.ION"), "0x20");
  // The file is still rewritten with both readme.txt lines gone, and its attributes end as hidden
  // (see the comment above).
  ASSERT_EQ(fx.Wipe({"README.TXT"}).exit_code, 0);
  Snapshot after = fx.Snap();
  EXPECT_EQ(after["W/DESCRIPT.ION"].content, kPrunedOfReadme);
  EXPECT_EQ(after["W/DESCRIPT.ION"].dosattrib, "0x22");
  // DESCRIPT.I0N, with a zero, is the temporary name of the rewrite; none may be left behind.
  EXPECT_FALSE(after.count("W/DESCRIPT.I0N"));
  // Deleting the only described file removes the description file.
  ASSERT_EQ(fx.Wipe({"SUB\\X.TXT"}).exit_code, 0);
  after = fx.Snap();
  EXPECT_FALSE(after.count("W/SUB/DESCRIPT.ION"));
  EXPECT_FALSE(after.count("W/SUB/DESCRIPT.I0N"));
}

TEST(Zwipe, ManyDeletionsGiveTheSameDescriptionFile) {
  // Every file but one in a described directory: the result is the file
  // the line-by-line rewrite would leave.
  WipeTree fx;
  // The report follows the host's listing order, so the expected lines are built in that order and
  // not sorted.
  const std::vector<std::string> order = HostOrder(fx.Path("W"));
  // /Y skips the *.* question. Without /H, HIDDEN.DAT, SYSTEM.SYS and DESCRIPT.ION are passed over
  // silently, RO.TXT is refused and OTHER.DOC is excepted.
  RunResult r = fx.Wipe({"*.*", "/Y", "/E", "OTHER.DOC"});
  EXPECT_EQ(r.exit_code, 0);
  Snapshot after = fx.Snap();
  EXPECT_EQ(after["W/DESCRIPT.ION"].content,
            "other.doc Other\x04kept data\r\nREADME.TXT upper case belongs to no file\r\n\r\nro.txt read-only\r\n"
            "\x1a" "after the end\r\n");
  // The read-only file stayed and kept its line.
  EXPECT_TRUE(after.count("W/RO.TXT"));
  std::string want = "\r\n";
  for (const std::string& n : order) {
    if (n == "README.TXT" || n == "NOTES" || n == "NOTES.TXT") want += "Deleted C:\\W\\" + n + "\r\n";
    if (n == "RO.TXT") want += "Can't delete C:\\W\\RO.TXT\r\n";
  }
  // 6 + 1 + 2 bytes from README.TXT, NOTES and NOTES.TXT give "3 files deleted (9 bytes)".
  EXPECT_EQ(r.out, want + "   3 files deleted (9 bytes)\r\n");
}

TEST(Zwipe, DescriptionFileDeletedItselfEndsThePruning) {
  WipeTree fx;
  // With /H all eight files in W go, the description file among them, but SUB is not entered
  // without /S.
  RunResult r = fx.Wipe({"*.*", "/H", "/Y"});
  EXPECT_EQ(r.exit_code, 0);
  Snapshot after = fx.Snap();
  for (const char* gone : {"W/README.TXT", "W/RO.TXT", "W/HIDDEN.DAT", "W/SYSTEM.SYS", "W/DESCRIPT.ION", "W/NOTES"})
    EXPECT_FALSE(after.count(gone)) << gone;
  EXPECT_FALSE(after.count("W/DESCRIPT.I0N"));
  EXPECT_TRUE(after.count("W/SUB/X.TXT"));
  EXPECT_NE(r.out.find("   8 files deleted ("), std::string::npos) << r.out;
}

TEST(Zwipe, TemporaryDescriptionFile) {
  {
    // A stale one is overwritten and gone afterwards.
    WipeTree fx;
    // The stale content must not survive in DESCRIPT.I0N or leak into the rewritten file.
    fx.Add({File("W/DESCRIPT.I0N", "stale")});
    ASSERT_EQ(fx.Wipe({"README.TXT"}).exit_code, 0);
    Snapshot after = fx.Snap();
    EXPECT_FALSE(after.count("W/DESCRIPT.I0N"));
    EXPECT_EQ(after["W/DESCRIPT.ION"].content, kPrunedOfReadme);
  }
  {
    // One planted as a link, symbolic or hard, to a file outside the tree
    // is removed, never written through.
    for (bool hard : {false, true}) {
      WipeTree fx;
      fx.Add({File("outside/victim", "precious")});
      if (hard) {
        // A hard link is a second name of the victim, so writing to DESCRIPT.I0N in place would
        // change the victim's bytes.
        ASSERT_EQ(link(fx.Path("outside/victim").c_str(), fx.Path("W/DESCRIPT.I0N").c_str()), 0);
      } else {
        fx.Add({Link("W/DESCRIPT.I0N", "../outside/victim")});
      }
      Snapshot before = fx.Snap();
      RunResult r = fx.Wipe({"README.TXT"});
      EXPECT_EQ(r.out, DosLines({"", "Deleted C:\\W\\README.TXT", "   1 file deleted (6 bytes)"}));
      Snapshot after = fx.Snap();
      // Checks the whole entry, not only the content, so any write through the link shows up.
      EXPECT_EQ(after["outside/victim"], before["outside/victim"]) << hard;
      EXPECT_EQ(after["W/DESCRIPT.ION"].content, kPrunedOfReadme) << hard;
      EXPECT_FALSE(after.count("W/DESCRIPT.I0N")) << hard;
    }
  }
}

TEST(Zwipe, WriteFailureLeavesDescriptionsAsTheyWere) {
  // The rewrite cannot grow past a file-size limit of 2 KiB.
  WipeTree fx;
  std::string big;
  // The description file grows to at least 4096 bytes, so even after the readme line is pruned the
  // rewrite cannot fit under the limit.
  for (int i = 0; big.size() < 4096; ++i) big += "file" + std::to_string(i) + ".txt some description\r\n";
  std::ofstream(fx.Path("W/DESCRIPT.ION"), std::ios::binary | std::ios::trunc) << big << "readme.txt gone\r\n";
  Snapshot before = fx.Snap();
  // The shell sets the limit and then execs zwipe in W, so the limit binds the program only. Drive
  // C: is mapped here because the program is started through RunProgram rather than fx.Run.
  RunResult r = RunProgram("/bin/sh", {.args = {"-c", "ulimit -f 2; cd '" + fx.Path("W") + "' && exec '" +
                                                          ProgramPath("zwipe") + "' README.TXT"},
                                       .env = {{"ZEPHO_DRIVES", "C=" + fx.root()}}});
  EXPECT_EQ(r.out, DosLines({"", "Deleted C:\\W\\README.TXT", "   1 file deleted (6 bytes)"}));
  // README.TXT is still deleted and reported; DESCRIPT.ION and its attributes stay exactly as
  // before.
  EXPECT_EQ(ChangedPaths(before, fx.Snap()), std::vector<std::string>{"W/README.TXT"});
}

TEST(Zwipe, LinksAreRemovedNotTheirTargets) {
  WipeTree fx;
  fx.Add({File("outside/target.txt", "keep"), Link("W/LINK.TXT", "../outside/target.txt"), Dir("outside/dir"),
          File("outside/dir/IN.TXT", "keep"), Link("W/DIRLINK", "../outside/dir")});
  Snapshot before = fx.Snap();
  RunResult r = fx.Wipe({"LINK.TXT"});
  // The 4 bytes are the target's content "keep", yet only the link itself goes.
  EXPECT_EQ(r.out, DosLines({"", "Deleted C:\\W\\LINK.TXT", "   1 file deleted (4 bytes)"}));
  EXPECT_EQ(ChangedPaths(before, fx.Snap()), (std::vector<std::string>{"W/LINK.TXT"}));
  // /S never enters the linked directory.
  RunResult s = fx.Wipe({"IN.TXT", "/S", "/Q"});
  EXPECT_EQ(s.out, "");
  EXPECT_TRUE(fx.Snap().count("outside/dir/IN.TXT"));
}

// /H deletes a read-only, hidden, system file without clearing its bits
// first: its mode and stored attributes are shared by every other name of
// it, and stay as they were also when the deletion fails.
TEST(Zwipe, SpecialFileGoesWithItsAttributesUntouched) {
  struct Special {
    const char* name;
    mode_t file_mode;
    // The owner's write bit in file_mode means a clearing of the bits would succeed, so the check
    // of the outside name shows whether any clearing was tried.
    mode_t dir_mode;  // 0555: the deletion fails for a user other than root
    std::string out;
  } cases[] = {
      {"HardLinkOutsideTheDrive", 0444, 0755, DosLines({"", "Deleted C:\\RO.TXT", "   1 file deleted (2 bytes)"})},
      // Writable by its owner, so that clearing the bits would succeed.
      {"DeletionRefused", 0644, 0555, DosLines({"", "Can't delete C:\\RO.TXT", "   0 files deleted (0 bytes)"})},
  };
  for (const Special& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx({File("outside/KEEP.TXT", "ro"), Dir("W")});
    const std::string keep = fx.Path("outside/KEEP.TXT");
    SetDosAttr(keep, "0x7");
    ASSERT_EQ(link(keep.c_str(), fx.Path("W/RO.TXT").c_str()), 0);
    std::string program = "zwipe";
    std::vector<std::string> args = {"RO.TXT", "/H"};
    // Directory permissions do not stop root, so the refusal case drops to uid and gid 65534
    // through setpriv. W and KEEP.TXT are handed to that user first so that clearing their bits
    // would be allowed.
    if (c.dir_mode == 0555 && geteuid() == 0) {
      if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
      for (const char* path : {"W", "outside/KEEP.TXT"}) ASSERT_EQ(chown(fx.Path(path).c_str(), 65534, 65534), 0);
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", ProgramPath("zwipe")});
      program = "/usr/bin/setpriv";
    }
    // The modes are set after the link is made: in a 0555 W the link could not have been created.
    ASSERT_EQ(chmod(keep.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(fx.Path("W").c_str(), c.dir_mode), 0);
    const Snapshot before = fx.Snap();
    const RunResult r = RunProgram(
        program, fx.Options({.args = args, .cwd = fx.Path("W"), .env = {{"ZEPHO_DRIVES", "C=" + fx.Path("W")}}}));
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(r);
    EXPECT_EQ(r.exit_code, 0);
    const Snapshot after = fx.Snap();
    // Describe compares the outside name's mode and attributes, which are shared with the removed
    // or refused name W/RO.TXT.
    EXPECT_EQ(Describe(keep, after.at("outside/KEEP.TXT")), Describe(keep, before.at("outside/KEEP.TXT")));
    EXPECT_EQ(after.count("W/RO.TXT"), c.dir_mode == 0555 ? 1u : 0u);
  }
}

// A full queue leaves directories out as DOS did, and says so at the end
// on standard error with the setting that walks them all.
TEST(Zwipe, FullQueueIsSaidAtTheEnd) {
  Fixture fx;
  std::vector<Node> files;
  // 1251 directories against a queue of 1,249 leave 2 out: one "Queue full" line each on standard
  // output, even under /Q, and one summary line on standard error.
  for (int i = 0; i < 1251; ++i) files.push_back(File("Q/D" + std::to_string(i) + "/X.BAK", "x"));
  fx.Add(files);
  const RunResult r = fx.Run("zwipe", {.args = {"Q\\*.BAK", "/S", "/Y", "/Q"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;  // two "Queue full" lines
  EXPECT_EQ(r.err, "zwipe: 2 directories were left out of the walk with everything below (the queue holds 1,249); "
                   "set ZEPHO_QUEUE_MAX to raise the limit\n");
  // With a queue of 2000 the same walk reaches every directory, including the two skipped before,
  // so no .BAK file remains anywhere.
  const RunResult raised = fx.Run("zwipe", {.args = {"Q\\*.BAK", "/S", "/Y", "/Q"}, .env = {{"ZEPHO_QUEUE_MAX", "2000"}}});
  EXPECT_EQ(raised.out, "");
  EXPECT_EQ(raised.err, "");
  std::size_t left = 0;
  for (const auto& [path, entry] : fx.Snap()) left += path.ends_with(".BAK");
  EXPECT_EQ(left, 0u);
}

// More directories than the host drive keeps in memory at once, all with
// names that need aliases: a view dropped and read again gives the same
// 8.3 names, so the walk reaches every directory it queued.
TEST(Zwipe, WalkOfMoreDirectoriesThanAreHeld) {
  Fixture fx;
  std::vector<Node> nodes;
  // 10 top directories, each with 15 subdirectories (sub -1 is the top itself), make 160
  // directories. Each holds a plain name, a name with a blank that needs an alias, and a
  // description file.
  for (int top = 0; top < 10; ++top) {
    for (int sub = -1; sub < 15; ++sub) {
      std::string dir = "W/a long directory name " + std::to_string(top);
      if (sub >= 0) dir += "/the subdirectory " + std::to_string(sub);
      nodes.push_back(File(dir + "/PLAIN.TXT", "p"));
      nodes.push_back(File(dir + "/file one.txt", "f"));
      nodes.push_back(File(dir + "/DESCRIPT.ION", "plain.txt described\r\n"));
    }
  }
  fx.Add(nodes);
  // The listing first confirms that all 160 directories are reachable, so a shortfall in the wipe
  // is the walk's and not the tree's.
  const RunResult listed = fx.Run("zlist", {.args = {"/S", "/B", "W"}});
  EXPECT_EQ(Count(listed.out, "PLAIN.TXT"), 160u) << listed.out.substr(0, 2000);
  const RunResult wiped = fx.Run("zwipe", {.args = {"W\\*.TXT", "/S", "/Y", "/Q"}});
  EXPECT_EQ(wiped.exit_code, 0);
  EXPECT_EQ(wiped.out + wiped.err, "");
  std::size_t files = 0;
  // *.TXT takes both files in every directory, and each DESCRIPT.ION, having described only
  // plain.txt, goes with it, so no regular file may remain.
  for (const auto& [path, entry] : fx.Snap()) files += entry.kind == 'f';
  EXPECT_EQ(files, 0u) << "every file and every emptied DESCRIPT.ION is gone";
}

TEST(Zwipe, AnswerAtTerminal) {
  WipeTree fx;
  PtySession s("zwipe", fx.Options({.args = {"README.TXT", "/P"}, .cwd = fx.Path("W")}));
  ASSERT_TRUE(s.WaitFor("Delete (Y/N)? "));
  // The key is sent only after the question and both waits, so the program reads it as an answer.
  ASSERT_TRUE(s.WaitForRaw());
  s.Send("Y");
  RunResult r = s.Wait();
  EXPECT_EQ(r.exit_code, 0);
  const std::string seen = Seen(s.output());
  // At the terminal the typed "Y" is echoed after the question, and every line ends in a bare LF
  // after Seen.
  EXPECT_NE(seen.find("C:\\W\\README.TXT   Delete (Y/N)? Y\nDeleted C:\\W\\README.TXT\n   1 file deleted (6 bytes)\n"),
            std::string::npos)
      << seen;
  EXPECT_FALSE(fx.Snap().count("W/README.TXT"));
  EXPECT_TRUE(s.SettingsRestored());
}

}  // namespace
}  // namespace zepho::e2e
