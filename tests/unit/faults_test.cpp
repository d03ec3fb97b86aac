// Failing devices under ZFIX, ZWIPE and the description files: a drive in
// memory, mapped as D:, fails the operation a case names, and the test
// checks what was written and what the drive holds afterwards.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"
#include "lib/action_driver.h"
#include "lib/descriptions.h"
#include "tests/unit/fake_drive.h"
#include "zfix/fix.h"
#include "zwipe/wipe.h"

namespace zepho {
namespace {

using dos::FakeDrive;
using Op = FakeDrive::Op;

const std::string Z(1, '\x1a');

std::string DosLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

std::string ReadAll(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  return text;
}

enum class Tool { kFix, kWipe };

struct RunResult {
  std::string out, err;
  int exit_code = -1;
  std::string listing;  // the drive as the run left it, after exit code 0
};

// A whole run of ZFIX or ZWIPE, built as their main builds it, with `drive`
// as D:.  A run ends by exiting the process, so it is made in a child; the
// drive comes back as its listing.
RunResult RunTool(Tool tool, const std::vector<std::string>& args, const std::shared_ptr<FakeDrive>& drive) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::FILE* listing = std::tmpfile();
  RunResult r;
  if (in == nullptr || out == nullptr || err == nullptr || listing == nullptr) {
    ADD_FAILURE() << "no temporary files";
    for (std::FILE* f : {in, out, err, listing})
      if (f != nullptr) std::fclose(f);
    return r;
  }
  // Nothing buffered may be written twice.
  dos::Flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // An empty standard input: any question is answered no.
    dup2(fileno(in), STDIN_FILENO);
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    // No ZEPHO, ZFIX or ZWIPE settings, and C: the host root.
    clearenv();
    const char* name = tool == Tool::kFix ? "zfix" : "zwipe";
    std::vector<std::string> words = {name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    dos::Startup(static_cast<int>(words.size()), argv.data(), name);
    dos::InstallDrive('D', drive);
    const int listing_fd = fileno(listing);
    dos::AtExit([&] {
      const std::string text = drive->Listing();
      if (write(listing_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(99);
    });
    static ActionOptions options;
    // The programs as their main functions run them.
    RunActionProgram(options, tool == Tool::kFix ? zfix::Program() : zwipe::Program());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "no child process";
  } else {
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    r.listing = ReadAll(listing);
  }
  for (std::FILE* f : {in, out, err, listing}) std::fclose(f);
  return r;
}

// ---- ZFIX ----

// Two file specifications, each with a directory below: a failure ends the
// run after the file specification or queued directory it happened in.
std::shared_ptr<FakeDrive> FixTree() {
  auto d = std::make_shared<FakeDrive>();
  d->AddFile("W1\\FAILS.TXT", "abc" + Z + Z);
  d->AddFile("W1\\ONE.TXT", "1" + Z);
  d->AddFile("W1\\SUB\\X.TXT", "x" + Z);
  d->AddFile("W2\\TWO.TXT", "2" + Z);
  d->AddFile("W2\\DEEP\\Y.TXT", "y" + Z);
  return d;
}

TEST(ZfixFaults, FailureReportedAndRunEndsAfterItsDirectory) {
  struct Case {
    const char* name;
    std::function<void(FakeDrive&)> fault;
    std::vector<std::string> extra_args;
    std::string out;
    std::vector<std::string> cut;  // files left without their markers
    std::vector<std::string> gone = {};
    std::string err = {};  // why the file failed, once
  };
  const std::string fails_read = "zfix: D:\\W1\\FAILS.TXT could not be ZFixed: a read from the disk failed\n";
  const std::string fails_write = "zfix: D:\\W1\\FAILS.TXT could not be ZFixed: a write to the disk failed\n";
  const std::string fails = "W1\\FAILS.TXT";
  const std::string all_done = DosLines({"", "ZFixed D:\\W1\\FAILS.TXT", "ZFixed D:\\W1\\ONE.TXT",
                                         "ZFixed D:\\W2\\TWO.TXT", "ZFixed D:\\W1\\SUB\\X.TXT",
                                         "ZFixed D:\\W2\\DEEP\\Y.TXT", "   5 files fixed out of 5 checked"});
  const std::vector<std::string> rest_of_w1 = {"W1\\ONE.TXT"};
  const Case cases[] = {
      {"NoFault", [](FakeDrive&) {}, {}, all_done,
       {"W1\\FAILS.TXT", "W1\\ONE.TXT", "W2\\TWO.TXT", "W1\\SUB\\X.TXT", "W2\\DEEP\\Y.TXT"}},
      // The rest of the directory is still done; nothing after it, no summary.
      {"LengthFails", [&](FakeDrive& d) { d.FailNth(Op::kLength, 1, dos::kReadFault, fails); }, {},
       DosLines({"", "Can't ZFix D:\\W1\\FAILS.TXT", "ZFixed D:\\W1\\ONE.TXT"}), rest_of_w1, {}, fails_read},
      {"ReadFails", [&](FakeDrive& d) { d.FailNth(Op::kRead, 1, dos::kReadFault, fails); }, {},
       DosLines({"", "Can't ZFix D:\\W1\\FAILS.TXT", "ZFixed D:\\W1\\ONE.TXT"}), rest_of_w1, {}, fails_read},
      {"TruncateFails", [&](FakeDrive& d) { d.FailNth(Op::kTruncate, 1, dos::kWriteFault, fails); }, {},
       DosLines({"", "Can't ZFix D:\\W1\\FAILS.TXT", "ZFixed D:\\W1\\ONE.TXT"}), rest_of_w1, {}, fails_write},
      // The cut may not be on the disk: never reported as fixed.
      {"CloseFailsAfterTheCut", [&](FakeDrive& d) { d.FailNth(Op::kClose, 1, dos::kWriteFault, fails); }, {},
       DosLines({"", "Can't ZFix D:\\W1\\FAILS.TXT", "ZFixed D:\\W1\\ONE.TXT"}), {fails, "W1\\ONE.TXT"}, {},
       fails_write},
      {"QuietStillSaysTheFailure", [&](FakeDrive& d) { d.FailNth(Op::kLength, 1, dos::kReadFault, fails); },
       {"/Q"}, DosLines({"Can't ZFix D:\\W1\\FAILS.TXT"}), rest_of_w1, {}, fails_read},
      // The first file of the second file specification: the first is done whole.
      {"FailureInTheSecondFilespec",
       [](FakeDrive& d) { d.FailNth(Op::kTruncate, 1, dos::kWriteFault, "W2\\TWO.TXT"); }, {},
       DosLines({"", "ZFixed D:\\W1\\FAILS.TXT", "ZFixed D:\\W1\\ONE.TXT", "Can't ZFix D:\\W2\\TWO.TXT"}),
       {"W1\\FAILS.TXT", "W1\\ONE.TXT"}, {}, "zfix: D:\\W2\\TWO.TXT could not be ZFixed: a write to the disk failed\n"},
      // In a queued directory the walk ends there: W2\DEEP is never visited.
      {"FailureInAQueuedDirectory",
       [](FakeDrive& d) { d.FailNth(Op::kRead, 1, dos::kReadFault, "W1\\SUB\\X.TXT"); }, {},
       DosLines({"", "ZFixed D:\\W1\\FAILS.TXT", "ZFixed D:\\W1\\ONE.TXT", "ZFixed D:\\W2\\TWO.TXT",
                 "Can't ZFix D:\\W1\\SUB\\X.TXT"}),
       {"W1\\FAILS.TXT", "W1\\ONE.TXT", "W2\\TWO.TXT"}, {},
       "zfix: D:\\W1\\SUB\\X.TXT could not be ZFixed: a read from the disk failed\n"},
      // In use, or gone since the search: passed over without a word.
      {"OpenRefused", [&](FakeDrive& d) { d.FailNth(Op::kOpen, 1, dos::kSharingViolation, fails); }, {},
       DosLines({"", "ZFixed D:\\W1\\ONE.TXT", "ZFixed D:\\W2\\TWO.TXT", "ZFixed D:\\W1\\SUB\\X.TXT",
                 "ZFixed D:\\W2\\DEEP\\Y.TXT", "   4 files fixed out of 4 checked"}),
       {"W1\\ONE.TXT", "W2\\TWO.TXT", "W1\\SUB\\X.TXT", "W2\\DEEP\\Y.TXT"}},
      {"VanishedAfterTheSearch", [&](FakeDrive& d) { d.VanishWhenFound(fails); }, {},
       DosLines({"", "ZFixed D:\\W1\\ONE.TXT", "ZFixed D:\\W2\\TWO.TXT", "ZFixed D:\\W1\\SUB\\X.TXT",
                 "ZFixed D:\\W2\\DEEP\\Y.TXT", "   4 files fixed out of 4 checked"}),
       {"W1\\ONE.TXT", "W2\\TWO.TXT", "W1\\SUB\\X.TXT", "W2\\DEEP\\Y.TXT"}, {fails}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto drive = FixTree();
    c.fault(*drive);
    std::vector<std::string> args = {"/Y", "/S", "D:\\W1", "D:\\W2"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    const RunResult r = RunTool(Tool::kFix, args, drive);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 0);
    auto want = FixTree();
    for (const std::string& path : c.cut) {
      const std::string text = *want->Content(path);
      want->AddFile(path, text.substr(0, text.find(Z)));
    }
    for (const std::string& path : c.gone) want->Remove(path);
    EXPECT_EQ(r.listing, want->Listing());
  }
}

// A run of markers longer than the block the search reads: the last block
// is all markers, so a read that fails before any text was seen must not
// let the cut go ahead with what the first read suggested.
TEST(ZfixFaults, FailedReadOfALongRunCutsNothing) {
  const std::string text = "text" + std::string(zfix::kStripBlock + 10, '\x1a');
  for (int failing_read : {1, 2}) {
    SCOPED_TRACE(failing_read);
    auto drive = std::make_shared<FakeDrive>();
    drive->AddFile("W\\LONG.TXT", text);
    const std::string before = drive->Listing();
    drive->FailNth(Op::kRead, failing_read, dos::kReadFault);
    const RunResult r = RunTool(Tool::kFix, {"D:\\W\\LONG.TXT"}, drive);
    EXPECT_EQ(r.out, DosLines({"", "Can't ZFix D:\\W\\LONG.TXT"}));
    EXPECT_EQ(r.listing, before);
  }
}

// ---- ZWIPE ----

const char* const kDescribed = "a.txt first\r\nb.txt second\r\nother.txt kept\r\nc.txt third\r\n";

std::shared_ptr<FakeDrive> WipeTree() {
  auto d = std::make_shared<FakeDrive>();
  d->AddFile("W\\A.TXT", "aaa");
  d->AddFile("W\\B.TXT", "bb");
  d->AddFile("W\\C.TXT", "c");
  d->AddFile("W\\DESCRIPT.ION", kDescribed, dos::attr::kHidden | dos::attr::kArchive);
  return d;
}

TEST(ZwipeFaults, FailedDeletionOrRewriteLosesNoDescription) {
  struct Case {
    const char* name;
    std::function<void(FakeDrive&)> fault;
    std::vector<std::string> extra_args;
    std::string out;
    std::vector<std::string> gone;
    std::optional<std::string> descriptions;  // nullopt: as they were
    std::string err = {};                     // why, once
  };
  const std::string b_write = "zwipe: D:\\W\\B.TXT could not be deleted: a write to the disk failed\n";
  const auto owed = [](const char* why) {
    return std::string("zwipe: D:\\W\\DESCRIPT.ION still describes 3 deleted files (a.txt, b.txt, c.txt): ") +
           why + "\n";
  };
  const std::string all_deleted =
      DosLines({"", "Deleted D:\\W\\A.TXT", "Deleted D:\\W\\B.TXT", "Deleted D:\\W\\C.TXT", "   3 files deleted (6 bytes)"});
  const std::vector<std::string> all = {"W\\A.TXT", "W\\B.TXT", "W\\C.TXT"};
  const std::string b_failed =
      DosLines({"", "Deleted D:\\W\\A.TXT", "Can't delete D:\\W\\B.TXT", "Deleted D:\\W\\C.TXT",
                "   2 files deleted (4 bytes)"});
  const std::string temp = "W\\DESCRIPT.I0N";
  const Case cases[] = {
      {"NoFault", [](FakeDrive&) {}, {}, all_deleted, all, "other.txt kept\r\n"},
      {"EraseFails", [](FakeDrive& d) { d.FailNth(Op::kErase, 1, dos::kWriteFault, "W\\B.TXT"); }, {}, b_failed,
       {"W\\A.TXT", "W\\C.TXT"}, "b.txt second\r\nother.txt kept\r\n", b_write},
      {"QuietStillSaysTheFailure", [](FakeDrive& d) { d.FailNth(Op::kErase, 1, dos::kWriteFault, "W\\B.TXT"); },
       {"/Q"}, DosLines({"Can't delete D:\\W\\B.TXT"}), {"W\\A.TXT", "W\\C.TXT"},
       "b.txt second\r\nother.txt kept\r\n", b_write},
      // Not deleted by us: its line is not ours to remove.
      {"VanishedAfterTheSearch", [](FakeDrive& d) { d.VanishWhenFound("W\\B.TXT"); }, {}, b_failed, all,
       "b.txt second\r\nother.txt kept\r\n", "zwipe: D:\\W\\B.TXT could not be deleted: it is no longer there\n"},
      // The files are gone; the rewrite fails and leaves the old file whole.
      {"RewriteWriteFails", [&](FakeDrive& d) { d.FailNth(Op::kWrite, 1, dos::kWriteFault, temp); }, {},
       all_deleted, all, std::nullopt, owed("a write to the disk failed")},
      {"RewriteCloseFails", [&](FakeDrive& d) { d.FailNth(Op::kClose, 1, dos::kWriteFault, temp); }, {},
       all_deleted, all, std::nullopt, owed("a write to the disk failed")},
      {"RewriteRenameFails", [](FakeDrive& d) { d.FailNth(Op::kReplace, 1, dos::kWriteFault); }, {}, all_deleted,
       all, std::nullopt, owed("a write to the disk failed")},
      {"RewriteReadFails", [](FakeDrive& d) { d.FailNth(Op::kRead, 1, dos::kReadFault, "W\\DESCRIPT.ION"); }, {},
       all_deleted, all, std::nullopt, owed("a read from the disk failed")},
      // What the deletions freed is less than the kept line needs.
      {"DiskFull", [](FakeDrive& d) { d.SetFreeSpace(0); }, {}, all_deleted, all, std::nullopt,
       owed("access was denied")},
      // The third search step in W (after DESCRIPT.ION and A.TXT) fails: the
      // rest of the directory is not reached, and the failure is said.
      {"SearchFailsMidway", [](FakeDrive& d) { d.FailNth(Op::kFind, 3, dos::kReadFault, "W"); }, {},
       DosLines({"", "Deleted D:\\W\\A.TXT", "   1 file deleted (3 bytes)"}), {"W\\A.TXT"},
       "b.txt second\r\nother.txt kept\r\nc.txt third\r\n",
       "zwipe: the search for D:\\W\\*.TXT ended early: a read from the disk failed\n"},
      {"SearchFailsAtOnce", [](FakeDrive& d) { d.FailNth(Op::kFind, 2, dos::kReadFault, "W"); }, {},
       DosLines({"", "   0 files deleted (0 bytes)"}), {}, std::nullopt,
       "zwipe: the search for D:\\W\\*.TXT ended early: a read from the disk failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto drive = WipeTree();
    c.fault(*drive);
    std::vector<std::string> args = {"D:\\W\\*.TXT"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    const RunResult r = RunTool(Tool::kWipe, args, drive);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 0);
    auto want = WipeTree();
    for (const std::string& path : c.gone) want->Remove(path);
    if (c.descriptions) want->AddFile("W\\DESCRIPT.ION", *c.descriptions, dos::attr::kHidden | dos::attr::kArchive);
    EXPECT_EQ(r.listing, want->Listing());
  }
}

// Lines that another program's changes kept from their rewrite belong to
// their own directory: moving on to the next directory says them and drops
// them, and never removes a line of that name from the next file.
TEST(ZwipeFaults, LinesOwedStayWithTheirDirectory) {
  auto drive = std::make_shared<FakeDrive>();
  drive->AddFile("A\\X.TXT", "x");
  drive->AddFile("A\\DESCRIPT.ION", "x.txt gone\r\nz.txt kept\r\n", dos::attr::kHidden | dos::attr::kArchive);
  drive->AddFile("B\\X.TXT", "kept");
  drive->AddFile("B\\Y.TXT", "y");
  drive->AddFile("B\\DESCRIPT.ION", "x.txt still here\r\ny.txt gone\r\n",
                 dos::attr::kHidden | dos::attr::kArchive);
  // Every try of A's rewrite (at the end of its pass, then on leaving it)
  // finds the file changed.
  for (int nth = 1; nth <= 16; ++nth) drive->FailNth(Op::kReplace, nth, dos::kSharingViolation);
  const RunResult r = RunTool(Tool::kWipe, {"D:\\A\\X.TXT", "D:\\B\\Y.TXT"}, drive);
  EXPECT_EQ(r.out, DosLines({"", "Deleted D:\\A\\X.TXT", "Deleted D:\\B\\Y.TXT", "   2 files deleted (2 bytes)"}));
  EXPECT_EQ(r.err,
            "zwipe: D:\\A\\DESCRIPT.ION still describes 1 deleted file (x.txt): another program changed it "
            "meanwhile\n");
  EXPECT_EQ(r.exit_code, 0);
  auto want = std::make_shared<FakeDrive>();
  want->AddFile("A\\DESCRIPT.ION", "x.txt gone\r\nz.txt kept\r\n", dos::attr::kHidden | dos::attr::kArchive);
  want->AddFile("B\\X.TXT", "kept");
  want->AddFile("B\\DESCRIPT.ION", "x.txt still here\r\n", dos::attr::kHidden | dos::attr::kArchive);
  EXPECT_EQ(r.listing, want->Listing());
}

// ---- DESCRIPT.ION itself, in this process ----

class DescriptionFaults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dos::ConfigureDrives(""), ""); }
  // The drive table is the process's: put back as a run starts with it.
  void TearDown() override { dos::ConfigureDrives(""); }
  // An empty D: for each case.
  void NewDrive() {
    drive_ = std::make_shared<FakeDrive>();
    dos::InstallDrive('D', drive_);
  }

  // Long enough that reading and writing it take several calls each.
  static std::string Line(int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "f%04d.txt description %04d\r\n", i, i);
    return buf;
  }
  static std::string Name(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "F%04d.TXT", i);
    return buf;
  }
  static constexpr int kLines = 8000;
  static std::string ManyLines(int skipped = 0) {
    std::string text;
    for (int i = 1; i <= kLines; ++i)
      if (i != skipped) text += Line(i);
    return text;
  }

  std::shared_ptr<FakeDrive> drive_;
};

// A rewrite that fails at any step leaves the old file exactly as it was
// and no temporary file; one over a stale temporary file replaces it.
TEST_F(DescriptionFaults, PruningFailsWhole) {
  const std::string temp = "W\\DESCRIPT.I0N";
  const std::string ion = "W\\DESCRIPT.ION";
  struct Case {
    const char* name;
    std::function<void(FakeDrive&)> setup;
    dos::ErrorCode error;  // kOk: the line is gone
  };
  const Case cases[] = {
      {"NoFault", [](FakeDrive&) {}, dos::kOk},
      {"FirstWriteFails", [&](FakeDrive& d) { d.FailNth(Op::kWrite, 1, dos::kWriteFault, temp); }, dos::kWriteFault},
      {"WriteFailsHalfway", [&](FakeDrive& d) { d.FailNth(Op::kWrite, 2, dos::kWriteFault, temp); }, dos::kWriteFault},
      {"DiskFullHalfway", [&](FakeDrive& d) { d.SetFreeSpace(kLines * 28 / 2); }, dos::kAccessDenied},
      {"ReadFailsHalfway", [&](FakeDrive& d) { d.FailNth(Op::kRead, 2, dos::kReadFault, ion); }, dos::kReadFault},
      {"OldFileCannotBeOpened", [&](FakeDrive& d) { d.FailNth(Op::kOpen, 1, dos::kSharingViolation, ion); },
       dos::kSharingViolation},
      {"TempCannotBeCreated", [&](FakeDrive& d) { d.FailNth(Op::kOpen, 1, dos::kAccessDenied, temp); },
       dos::kAccessDenied},
      {"TempCloseFails", [&](FakeDrive& d) { d.FailNth(Op::kClose, 1, dos::kWriteFault, temp); }, dos::kWriteFault},
      {"OldCloseFails", [&](FakeDrive& d) { d.FailNth(Op::kClose, 1, dos::kReadFault, ion); }, dos::kReadFault},
      {"RenameFails", [](FakeDrive& d) { d.FailNth(Op::kReplace, 1, dos::kWriteFault); }, dos::kWriteFault},
      {"StaleTempIsReplaced", [&](FakeDrive& d) { d.AddFile(temp, "stale"); }, dos::kOk},
      {"StaleTempCannotBeErased",
       [&](FakeDrive& d) {
         d.AddFile(temp, "stale");
         d.FailNth(Op::kErase, 1, dos::kWriteFault, temp);
       },
       dos::kWriteFault},
      {"StaleTempIsReadOnly", [&](FakeDrive& d) { d.AddFile(temp, "stale", dos::attr::kReadOnly); },
       dos::kAccessDenied},
      {"StaleTempIsADirectory", [&](FakeDrive& d) { d.AddDir(temp); }, dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewDrive();
    drive_->AddFile(ion, ManyLines(), dos::attr::kHidden | dos::attr::kArchive);
    drive_->AddFile("W\\F0002.TXT", "kept");
    c.setup(*drive_);
    const std::string before = drive_->Listing();
    EXPECT_EQ(PruneDescriptions("D:\\W\\", {"f0001.txt "}), c.error);
    if (c.error == dos::kOk) {
      FakeDrive want;
      want.AddFile(ion, ManyLines(1), dos::attr::kHidden | dos::attr::kArchive);
      want.AddFile("W\\F0002.TXT", "kept");
      EXPECT_EQ(drive_->Listing(), want.Listing());
    } else {
      EXPECT_EQ(drive_->Listing(), before);
    }
  }
}

// A read error ends the descriptions like the end of the file: the lines
// read before it count, each whole, and none after it.
TEST_F(DescriptionFaults, IndexStopsAtAFailedRead) {
  struct Case {
    const char* name;
    Op op;
    int nth;
    bool some;  // some lines are known, not all
  };
  const Case cases[] = {
      {"OpenFails", Op::kOpen, 1, false},
      {"FirstReadFails", Op::kRead, 1, false},
      {"SecondReadFails", Op::kRead, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewDrive();
    drive_->AddFile("W\\DESCRIPT.ION", ManyLines(), dos::attr::kHidden);
    drive_->FailNth(c.op, c.nth, dos::kReadFault);
    DescriptionIndex index;
    index.Load("D:\\W\\");
    int known = 0;
    for (int i = 1; i <= kLines; ++i) {
      const std::string name = Name(i);
      const std::string line = Line(i);
      const std::string text = index.Lookup(name).str();
      if (text.empty()) break;
      EXPECT_EQ(text, line.substr(10, line.size() - 12)) << name;
      ++known;
    }
    for (int i = known + 1; i <= kLines; ++i) {
      const std::string name = Name(i);
      ASSERT_EQ(index.Lookup(name).str(), "") << name;
    }
    if (c.some) {
      EXPECT_GT(known, 0);
      EXPECT_LT(known, kLines);
    } else {
      EXPECT_EQ(known, 0);
    }
  }
}

}  // namespace
}  // namespace zepho
