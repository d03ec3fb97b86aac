// Faults from outside the programs: a kill at any moment, a full disk,
// files that vanish between the search and the action, standard input that
// is closed or at its end, signals while the terminal is raw.  Nothing owed
// may be lost and nothing may hang.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/images.h"

namespace zepho::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A directory of described files: F001.TXT ... and one line each, with a
// line for a file that is never deleted in the middle.
struct Described {
  int count;
  std::vector<std::string> lines;  // without line ends, in file order
  std::string Text() const {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
  }
  explicit Described(int n) : count(n) {
    for (int i = 1; i <= n; ++i) {
      lines.push_back(Numbered("f%03d.txt", i) + " the description of file number " + std::to_string(i));
      if (i == n / 2) lines.push_back("other.txt never deleted");
    }
  }
  static std::string Name(int i) { return Numbered("F%03d.TXT", i); }
};

std::string Key(const std::string& line) { return line.substr(0, line.find(' ')); }

// DESCRIPT.ION after a kill holds every line still owed, in its order, each
// whole with its line end; besides them only lines of files already gone
// (those of the deletions whose rewrite had not come yet), in file order.
void ExpectOwed(const Described& d, const std::set<std::string>& present_keys, const std::optional<std::string>& text,
                const std::string& when) {
  SCOPED_TRACE(when);
  ASSERT_TRUE(text.has_value()) << "DESCRIPT.ION is gone";
  std::vector<std::string> owed, kept;
  for (const std::string& l : d.lines)
    if (Key(l) == "other.txt" || present_keys.count(Key(l))) owed.push_back(l);
  std::size_t at = 0;
  auto next_written = d.lines.begin();
  while (at < text->size()) {
    const std::size_t end = text->find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a line without its end: " << text->substr(at);
    const std::string line = text->substr(at, end - at);
    at = end + 2;
    next_written = std::find(next_written, d.lines.end(), line);
    ASSERT_NE(next_written, d.lines.end()) << "a line never written, or out of its order: " << line;
    ++next_written;
    if (Key(line) == "other.txt" || present_keys.count(Key(line))) kept.push_back(line);
  }
  EXPECT_EQ(kept, owed);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- kill -9 during DESCRIPT.ION pruning --------------------------------------------

// Without questions the lines of deleted files go in batches; with a
// question before each file, the file is rewritten before every question.
TEST(Fault, KilledWhilePruningOnTheHost) {
  const Described d(600);
  auto make = [&](Fixture& fx) {
    std::vector<Node> nodes = {File("W/DESCRIPT.ION", d.Text()), File("W/OTHER.TXT", "other")};
    for (int i = 1; i <= d.count; ++i) nodes.push_back(File("W/" + Described::Name(i), "x"));
    fx.Add(nodes);
  };
  for (const bool ask : {false, true}) {
    SCOPED_TRACE(ask ? "a question before each file" : "no questions");
    const std::vector<std::string> args = {"F*.TXT", ask ? "/P" : "/Y", "/Q"};
    const std::optional<std::string> input = ask ? std::optional(std::string(d.count, 'y')) : std::nullopt;
    std::chrono::milliseconds whole;
    {
      Fixture fx;
      make(fx);
      const auto start = Clock::now();
      const RunResult r = fx.Run("zwipe", fx.Options({.args = args, .cwd = fx.Path("W"), .input = input}));
      whole = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      ASSERT_EQ(r.exit_code, 0);
      EXPECT_EQ(ReadFile(fx.Path("W/DESCRIPT.ION")), "other.txt never deleted\r\n");
    }
    int mid_run = 0;
    const int rounds = 16;
    for (int round = 1; round <= rounds; ++round) {
      Fixture fx;
      make(fx);
      RunOptions o = fx.Options({.args = args, .cwd = fx.Path("W"), .input = input});
      o.timeout = std::max<std::chrono::milliseconds>(1ms, whole * round / rounds);
      const RunResult r = fx.Run("zwipe", o);
      std::set<std::string> present;
      for (int i = 1; i <= d.count; ++i)
        if (fs::exists(fx.Path("W/" + Described::Name(i)))) present.insert(Lower(Described::Name(i)));
      if (r.timed_out && !present.empty() && present.size() < static_cast<std::size_t>(d.count)) ++mid_run;
      ExpectOwed(d, present, ReadFile(fx.Path("W/DESCRIPT.ION")),
                 "killed after " + std::to_string(o.timeout.count()) + " ms");
      EXPECT_TRUE(fs::exists(fx.Path("W/OTHER.TXT")));
      EXPECT_FALSE(fs::exists(fx.Path("W/DESCRIPT.I0N")) && !r.timed_out);
    }
    EXPECT_GT(mid_run, 0) << "no kill landed during the deletions (a whole run took " << whole.count() << " ms)";
  }
}

// fsck.fat -n after a kill: lost clusters, a second FAT copy one write
// behind, or a free count that lags may be reported; nothing else.
void ExpectOnlyLostClusters(const FatVolume& v, const std::string& when) {
  const RunResult r = RunTool("fsck.fat", {"-n", v.path()});
  std::istringstream lines(r.out + r.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.starts_with("fsck.fat ") || line.starts_with(v.path() + ": ")) continue;
    if (line.starts_with("Reclaimed ") && line.find(" unused cluster") != std::string::npos) continue;
    if (line == "Leaving filesystem unchanged.") continue;
    if (line.starts_with("FATs differ but appear to be intact") || line == "  Using first FAT.") continue;
    if (line.starts_with("Free cluster summary wrong")) continue;
    ADD_FAILURE() << "fsck.fat -n " << when << ": " << line << "\n" << r.out << r.err;
  }
}

// One program run of a parameterised test.
struct RunCase {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> input = std::nullopt;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
std::string CaseName(const testing::TestParamInfo<RunCase>& p) { return p.param.name; }

class FatKilled : public testing::TestWithParam<RunCase> {};

// Three directories of described files of two clusters each, and SUB for
// new directories, on a FAT16 image (2 KiB clusters).
const int kFatFiles = 70;
FatVolume DescribedImage(const Fixture& dir, const Described& d, const std::string& name) {
  fs::remove(dir.Path(name));
  const FatVolume v = MakeVolume(dir.Path(name), Fat16Spec());
  const std::string src = dir.Path("src");
  fs::remove_all(src);
  for (const char* sub : {"D1", "D2", "D3"}) {
    fs::create_directories(src + "/" + sub);
    std::ofstream(src + "/" + sub + "/DESCRIPT.ION", std::ios::binary) << d.Text();
    for (int i = 1; i <= d.count; ++i)
      std::ofstream(src + "/" + sub + "/" + Described::Name(i), std::ios::binary) << std::string(3000, static_cast<char>('a' + i % 26));
  }
  fs::create_directories(src + "/SUB");
  std::ofstream(src + "/SUB/KEEP.TXT") << "keep";
  v.CopyIn({src + "/D1", src + "/D2", src + "/D3", src + "/SUB"});
  return v;
}

TEST_P(FatKilled, ImageHasAtMostLostClusters) {
  const RunCase& c = GetParam();
  const Described d(kFatFiles);
  Fixture dir;
  auto run = [&](const FatVolume& v, std::chrono::milliseconds timeout) {
    return RunProgram(c.program,
                      {.args = FullNames(c.args), .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}, .input = c.input, .timeout = timeout});
  };
  std::chrono::milliseconds whole;
  {
    const FatVolume v = DescribedImage(dir, d, "whole.img");
    const auto start = Clock::now();
    ASSERT_EQ(run(v, 60s).exit_code, 0);
    whole = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    v.ExpectClean("after a whole run");
  }
  int mid_run = 0;
  const int rounds = 10;
  for (int round = 1; round <= rounds; ++round) {
    const std::string when = "killed after " + std::to_string((whole * round / rounds).count()) + " ms";
    const FatVolume v = DescribedImage(dir, d, "round.img");
    const RunResult r = run(v, std::max<std::chrono::milliseconds>(1ms, whole * round / rounds));
    ExpectOnlyLostClusters(v, when);
    if (c.program != "zwipe") {
      mid_run += r.timed_out;
      continue;
    }
    for (const char* sub : {"D1", "D2", "D3"}) {
      std::set<std::string> present;
      for (const MdirEntry& e : v.Mdir(std::string("::/") + sub).entries) present.insert(Lower(e.name));
      if (r.timed_out && present.size() > 3 && present.size() < static_cast<std::size_t>(d.count) + 3) ++mid_run;
      ExpectOwed(d, present, v.Type(std::string("::/") + sub + "/DESCRIPT.ION"), when + " in " + sub);
    }
  }
  EXPECT_GT(mid_run, 0) << "no kill landed during the writes (a whole run took " << whole.count() << " ms)";
}

std::vector<RunCase> FatKills() {
  std::vector<std::string> dirs;
  for (int i = 1; i <= 150; ++i) dirs.push_back(Numbered("SUB\\N%03d", i));
  return {
      // A question before each file: DESCRIPT.ION is rewritten before each.
      {"WipeWithDescriptions", "zwipe", {"F*.TXT", "/S", "/P", "/Q"}, std::string(3 * kFatFiles, 'y')},
      {"MakeDirectories", "zmake", dirs},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, FatKilled, testing::ValuesIn(FatKills()), CaseName);

// Deletions on an image are written in batches; a break or a kill never
// leaves a file reported deleted that is still on the disk, and the image
// has at most lost clusters.
TEST(Fault, StoppedFatWipeReportsOnlyWhatIsDone) {
  // One image with many empty files, copied afresh for every round.
  Fixture dir;
  const FatVolume master = MakeVolume(dir.Path("master.img"), Fat16Spec());
  const int files = 12000;
  fs::create_directories(dir.Path("src/MANY"));
  for (int i = 1; i <= files; ++i) std::ofstream(dir.Path("src/MANY/" + Numbered("F%05d.DAT", i)));
  master.CopyIn({dir.Path("src/MANY")});
  const std::string image = dir.Path("round.img");
  auto fresh = [&] {
    fs::copy_file(master.path(), image, fs::copy_options::overwrite_existing);
    return FatVolume(image, 0, FileSize(image), 0);
  };
  const std::vector<std::string> args = {"A:\\MANY\\*.*", "/Y"};
  // Timed as the stopped runs start it: through the shell.
  auto shell = [&](const std::string& script) {
    std::vector<std::string> sh = {"-c", script, ProgramPath("zwipe")};
    sh.insert(sh.end(), args.begin(), args.end());
    return sh;
  };
  std::chrono::milliseconds whole;
  {
    const FatVolume v = fresh();
    const auto start = Clock::now();
    const RunResult r = RunProgram("/bin/sh", {.args = shell("exec \"$0\" \"$@\""), .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}});
    whole = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ASSERT_EQ(r.exit_code, 0);
  }
  int mid_run = 0;
  for (const char* sig : {"INT", "KILL"}) {
    for (int eighth = 1; eighth < 8; eighth += 2) {
      char delay[32];
      std::snprintf(delay, sizeof delay, "%.3f", static_cast<double>(whole.count()) * eighth / 8 / 1000);
      const std::string when = std::string("SIG") + sig + " after " + delay + " s";
      SCOPED_TRACE(when);
      const FatVolume v = fresh();
      const std::string script =
          std::string("\"$0\" \"$@\" & sleep ") + delay + "; kill -" + sig + " $! 2>/dev/null; wait $!; exit 0";
      const RunResult r =
          RunProgram("/bin/sh", {.args = shell(script), .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}, .timeout = 30s});
      ASSERT_FALSE(r.timed_out);
      std::set<std::string> left;
      for (const MdirEntry& e : v.Mdir("::/MANY").entries) left.insert(e.name);
      std::istringstream lines(r.out);
      std::size_t reported = 0;
      const std::string prefix = "Deleted A:\\MANY\\";
      for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(prefix)) continue;
        ++reported;
        std::string name = line.substr(prefix.size());
        if (name.ends_with('\r')) name.pop_back();
        EXPECT_EQ(left.count(name), 0u) << "reported deleted, still there: " << name;
      }
      if (reported > 0 && reported < static_cast<std::size_t>(files)) ++mid_run;
      ExpectOnlyLostClusters(v, when);
    }
  }
  EXPECT_GT(mid_run, 0) << "no signal landed during the deletions (a whole run took " << whole.count() << " ms)";
}

// ---- A full disk ------------------------------------------------------------------

// A floppy with no free cluster: a description file can no longer be
// rewritten and a directory no longer made; both fail cleanly.
TEST(Fault, FullFatDisk) {
  Fixture dir;
  const FatVolume v = MakeVolume(dir.Path("full.img"), Floppy144());
  std::string descriptions = "empty.txt to be deleted\r\nkeep.txt stays\r\n";
  for (int i = 0; i < 40; ++i) descriptions += Numbered("gone%03d.txt a line of padding\r\n", i);
  const std::string src = dir.Path("src");
  fs::create_directories(src);
  std::ofstream(src + "/DESCRIPT.ION", std::ios::binary) << descriptions;
  std::ofstream(src + "/EMPTY.TXT");
  std::ofstream(src + "/KEEP.TXT") << "keep";
  v.CopyIn({src + "/DESCRIPT.ION", src + "/EMPTY.TXT", src + "/KEEP.TXT"});
  std::ofstream(src + "/FILLER.BIN", std::ios::binary) << std::string(v.Mdir("::/").free_bytes, 'f');
  v.CopyIn({src + "/FILLER.BIN"});
  ASSERT_EQ(v.Mdir("::/").free_bytes, 0u);

  const auto env = std::vector<std::pair<std::string, std::string>>{{"ZEPHO_DRIVES", "A=" + v.Target()}};
  RunResult r = RunProgram("zwipe", {.args = {"A:\\EMPTY.TXT"}, .env = env});
  EXPECT_EQ(r.out, DosLines({"", "Deleted A:\\EMPTY.TXT", "   1 file deleted (0 bytes)"}));
  EXPECT_EQ(v.Type("::/DESCRIPT.ION"), descriptions) << "the rewrite had no room: the file stays as it was";
  EXPECT_FALSE(v.Type("::/DESCRIPT.I0N"));
  v.ExpectClean("after a rewrite that found no room");

  r = RunProgram("zmake", {.args = {"A:\\NEW", "A:\\SUB\\NEW"}, .env = env});
  EXPECT_EQ(r.out, DosLines({"Unable to create \"A:\\NEW\"", "Unable to create \"A:\\SUB\\NEW\""}));
  EXPECT_EQ(v.Mdir("::/").entries.size(), 3u) << v.Mdir("::/").text;
  v.ExpectClean("after a directory that found no room");
}

// ---- Files that vanish between the search and the action ---------------------------

TEST(Fault, FileVanishesBeforeItsQuestionIsAnswered) {
  for (const char* program : {"zwipe", "zfix"}) {
    SCOPED_TRACE(program);
    Fixture fx({File("W/A.TXT", "a\x1a"), File("W/B.TXT", "b\x1a")});
    PtySession s(program, fx.Options({.args = {"A.TXT", "B.TXT", "/P"}, .cwd = fx.Path("W")}));
    ASSERT_TRUE(s.WaitFor("A.TXT   ")) << s.output();
    ASSERT_TRUE(s.WaitFor("(Y/N)? ")) << s.output();
    ASSERT_TRUE(fs::remove(fx.Path("W/B.TXT")));
    ASSERT_TRUE(s.WaitForRaw());
    s.Send("y");
    // The run's view of the directory still holds B.TXT; the action on it
    // fails cleanly.
    ASSERT_TRUE(s.WaitFor("B.TXT   ")) << s.output();
    ASSERT_TRUE(s.WaitForRaw());
    s.Send("y");
    const RunResult r = s.Wait();
    EXPECT_EQ(r.exit_code, 0);
    const std::string seen = Seen(s.output());
    const std::string end = std::string(program) == "zwipe"
                                ? "Deleted C:\\W\\A.TXT\nC:\\W\\B.TXT   Delete (Y/N)? y\nCan't delete C:\\W\\B.TXT\n"
                                  "zwipe: C:\\W\\B.TXT could not be deleted: it is no longer there\n"
                                  "   1 file deleted (2 bytes)\n"
                                : "ZFixed C:\\W\\A.TXT\nC:\\W\\B.TXT   ZFix (Y/N)? y\n   1 file fixed out of 1 checked\n";
    EXPECT_TRUE(seen.ends_with(end)) << seen;
    if (std::string(program) == "zfix") {
      EXPECT_EQ(ReadFile(fx.Path("W/A.TXT")), "a");
    } else {
      EXPECT_FALSE(fs::exists(fx.Path("W/A.TXT")));
    }
    EXPECT_FALSE(fs::exists(fx.Path("W/B.TXT"))) << "a vanished file is never made again";
    EXPECT_TRUE(s.SettingsRestored());
  }
}

// ---- Standard input closed, or at its end --------------------------------------------

class NoInput : public testing::TestWithParam<RunCase> {};

// Every question, pause and key wait: a closed standard input behaves as
// one at its end, nothing hangs, and nothing is changed without an answer.
TEST_P(NoInput, ClosedActsAsAtEnd) {
  const RunCase& c = GetParam();
  std::vector<Node> nodes = {File("W/A.TXT", "text\x1a")};
  for (int i = 0; i < 30; ++i) nodes.push_back(File("W/" + Numbered("L%02d.DAT", i), "x"));
  Fixture fx;
  fx.Add(nodes);
  const Snapshot before = fx.Snap();
  const RunResult at_end = fx.Run(c.program, {.args = c.args, .cwd = fx.Path("W"), .input = "", .timeout = 5s});
  EXPECT_FALSE(at_end.timed_out);
  EXPECT_EQ(fx.Snap(), before);
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" <&-", ProgramPath(c.program)};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult closed = fx.Run("/bin/sh", {.args = args, .cwd = fx.Path("W"), .timeout = 5s});
  EXPECT_FALSE(closed.timed_out);
  EXPECT_EQ(closed.exit_code, at_end.exit_code);
  EXPECT_EQ(closed.out, at_end.out);
  EXPECT_EQ(closed.err, at_end.err);
  EXPECT_EQ(fx.Snap(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoInput,
                         testing::Values(RunCase{"WipeQuestion", "zwipe", {"A.TXT", "/P"}},
                                         RunCase{"WipeQuestionUnderRecursion", "zwipe", {"*.*", "/S"}},
                                         RunCase{"FixQuestion", "zfix", {"A.TXT", "/P"}},
                                         RunCase{"ListPause", "zlist", {"/P"}},
                                         RunCase{"PickKey", "zpick", {}},
                                         RunCase{"PickKeyWithTimeOut", "zpick", {"/T:N,1"}}),
                         CaseName);

// ---- Signals while the terminal is raw -----------------------------------------------

struct SignalCase {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string prompt;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

const SignalCase kWaits[] = {
    {"PickKey", "zpick", {}, "[Y,N]?"},
    {"ListPause", "zlist", {"/P"}, "Press any key when ready..."},
    {"WipeQuestion", "zwipe", {"A.TXT", "/P"}, "Delete (Y/N)? "},
};

class RawWait : public testing::TestWithParam<SignalCase> {
 protected:
  Fixture fx_;
  void SetUp() override {
    std::vector<Node> nodes = {File("W/A.TXT", "a")};
    for (int i = 0; i < 30; ++i) nodes.push_back(File("W/" + Numbered("L%02d.DAT", i), "x"));
    fx_.Add(nodes);
  }
  RunOptions Options() const { return fx_.Options({.args = GetParam().args, .cwd = fx_.Path("W")}); }
};

// A signal that ends the program gives the terminal back as it found it.
TEST_P(RawWait, EndingSignalRestoresTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    PtySession s(GetParam().program, Options());
    ASSERT_TRUE(s.WaitFor(GetParam().prompt)) << s.output();
    ASSERT_TRUE(s.WaitForRaw());
    s.Signal(sig);
    const RunResult r = s.Wait(5s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(s.SettingsRestored());
  }
}

// Stopped (Ctrl-Z in a shell), the terminal is cooked for the shell; on
// continuing the wait goes on raw and takes one key.
TEST_P(RawWait, StopAndContinue) {
  PtySession s(GetParam().program, Options());
  ASSERT_TRUE(s.WaitFor(GetParam().prompt)) << s.output();
  ASSERT_TRUE(s.WaitForRaw());
  s.Signal(SIGTSTP);
  EXPECT_TRUE(s.WaitForRestored()) << "while stopped";
  s.Signal(SIGCONT);
  EXPECT_TRUE(s.WaitForRaw()) << "raw again for the wait";
  s.Send("n");
  const RunResult r = s.Wait(5s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(s.SettingsRestored());
}

// The pipe behind the prompt closes while the key is awaited: the next
// write ends the program (SIGPIPE) quietly, with the terminal given back.
TEST(Signals, ClosedPipeWhileTheTerminalIsRaw) {
  Fixture fx;
  // The reader leaves a mark once it has closed its end of the pipe.
  const std::string script = "\"$0\" /C:yn Go | { head -c1; exec <&-; : >\"$1\"; }";
  PtySession s("/bin/sh", fx.Options({.args = {"-c", script, ProgramPath("zpick"), fx.Path("closed")}}));
  ASSERT_TRUE(s.WaitFor("G")) << s.output();
  ASSERT_TRUE(s.WaitForRaw());
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(fx.Path("closed")).has_value(); }));
  s.Send("x");
  const RunResult r = s.Wait(5s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(s.SettingsRestored());
  EXPECT_EQ(s.output(), "G") << "nothing said about the pipe";
}

INSTANTIATE_TEST_SUITE_P(Cases, RawWait, testing::ValuesIn(kWaits),
                         [](const testing::TestParamInfo<SignalCase>& p) { return p.param.name; });

}  // namespace
}  // namespace zepho::e2e
