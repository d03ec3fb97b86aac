// DESCRIPT.ION as other programs leave it: any line end, a symbolic link,
// foreign owners and modes, and writers working on it at the same time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"

namespace zepho::e2e {
namespace {

// Every described file gets this modification time, so Entry can print one fixed date and time for
// all of them.
constexpr std::int64_t kTen = 1286705410;  // 2010-10-10 10:10:10 UTC
// Matches the --reuid and --regid passed to setpriv below, so files chowned to it belong to the
// user zwipe then runs as.
constexpr uid_t kNobody = 65534;

// The /Y line of a 3-byte file dated 10-10-10 10:10.
std::string Entry(const std::string& name, const std::string& description) {
  std::string line = name;
  // The size column starts at column 22 whatever the name; ONE.TXT, 7 characters, gets 15 blanks.
  line.resize(22, ' ');
  line += "3  10-10-10  10:10";
  // An entry without a description ends right after the time, with no trailing blank.
  if (!description.empty()) line += " " + description;
  return line;
}

// `zlist /ON /Y *.TXT` in C:\W with the given entries.
std::string Listing(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text = DosLines({"", " Directory of C:\\W\\*.TXT", ""});
  for (const auto& [name, description] : entries) text += Entry(name, description) + "\r\n";
  const std::size_t n = entries.size();
  // The total counts 3 bytes per entry and uses the singular for one: two entries give "   2 files
  // (6 bytes)".
  text += "   " + std::to_string(n) + (n == 1 ? " file (" : " files (") + std::to_string(3 * n) + " bytes)\r\n";
  return text;
}

// Every line the programs print ends in CR LF; no other CR or LF appears.
void ExpectOnlyDosLineEnds(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    // A CR counts as a line end only with an LF right after it, so a CR as the very last byte is
    // lone.
    const bool line_end = out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n';
    if (line_end) {
      // Skip the LF of the pair so it is not judged again on its own.
      ++i;
    } else if (out[i] == '\r' || out[i] == '\n') {
      ADD_FAILURE() << "a lone line-end byte at " << i << " of " << testing::PrintToString(out);
      // Only the first stray byte is reported, which keeps the failure message short.
      return;
    }
  }
}

// Both helpers run in W, so the bare pattern and name refer to its files.
RunResult List(const Fixture& fx) { return fx.Run("zlist", {.args = {"/ON", "/Y", "*.TXT"}, .cwd = fx.Path("W")}); }

RunResult WipeOne(const Fixture& fx) { return fx.Run("zwipe", {.args = {"ONE.TXT"}, .cwd = fx.Path("W")}); }

// What zwipe prints for ONE.TXT, a 3-byte file.
const std::string kWipedOne = DosLines({"", "Deleted C:\\W\\ONE.TXT", "   1 file deleted (3 bytes)"});

// Three 3-byte files sharing kTen; the description files name them in lower case while the files
// are upper case, so the lines must match regardless of case.
std::vector<Node> DescribedFiles() {
  return {File("W/ONE.TXT", "one").MTime(kTen), File("W/TWO.TXT", "two").MTime(kTen),
          File("W/THREE.TXT", "3rd").MTime(kTen)};
}

// ---- Line ends ----------------------------------------------------------------------

// A line of "pad.txt" (no such file) of exactly `length` bytes with its LF,
// to move what follows to a chosen offset.
std::string Pad(std::size_t length) { return "pad.txt " + std::string(length - 9, 'p') + "\n"; }

// Files are read in 64 KiB pieces: line ends and keys that straddle such a
// boundary must be judged as if the file were read at once.
constexpr std::size_t kPiece = 65536;

// The name becomes the case's suffix and printed form; the pieces are joined into DESCRIPT.ION,
// and a piece that begins with "one.txt " is the part zwipe must remove.
struct LineEndCase {
  std::string name;
  std::vector<std::string> pieces;  // the file, each line with its own end
};

std::vector<LineEndCase> LineEndCases() {
  // Sixteen bytes long, a length the offset sums below subtract.
  const std::string two_crlf = "two.txt second\r\n";
  // In RemovedCrLfAcrossPieces, 16 bytes plus Pad(65506) put "one.txt first\r\n" at offset 65522,
  // so its CR is byte 65535 and its LF byte 65536; KeptCrLfAcrossPieces does the same after a
  // 14-byte first line; in KeyAcrossPieces the key starts at 65531, leaving "one.t" in the first
  // piece.
  return {
      {"LfOnly", {"one.txt first\n", "two.txt second\n", "three.txt third\n"}},
      {"CrOnly", {"two.txt second\r", "one.txt first\r", "three.txt third\r", "one.txt a second line for one\r"}},
      {"CrOnlyLastWithoutEnd", {"two.txt second\r", "one.txt first\r", "three.txt third"}},
      {"RemovedLastWithoutEnd", {"two.txt second\r", "three.txt third\n", "one.txt first"}},
      {"Mixed",
       {"two.txt second\r\n", "one.txt first\r", "one.txt.bak belongs to another name\n", "\n", "\r",
        "three.txt third\r", "\x1a" "one.txt after the end\n"}},
      // CR at the last byte of a piece, its LF the first of the next.
      {"RemovedCrLfAcrossPieces",
       {two_crlf, Pad(kPiece - 1 - two_crlf.size() - 13), "one.txt first\r\n", "three.txt third\n"}},
      {"KeptCrLfAcrossPieces",
       {"one.txt first\n", Pad(kPiece - 1 - 14 - 14), "two.txt second\r\n", "three.txt third\r"}},
      // The key itself cut by the boundary.
      {"KeyAcrossPieces", {two_crlf, Pad(kPiece - 5 - two_crlf.size()), "one.txt first\r", "three.txt third\r\n"}},
      {"LongKeptLineAcrossPieces",
       {"one.txt first\r", "two.txt second\r", Pad(3 * kPiece), "three.txt third\n"}},
  };
}

// Lets gtest print a case by its name instead of dumping its pieces.
void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }

class DescriptionLineEnds : public testing::TestWithParam<LineEndCase> {};

TEST_P(DescriptionLineEnds, ShownWholeAndKeptByteForByte) {
  const LineEndCase& c = GetParam();
  std::string text, pruned;
  // Only pieces that start with "one.txt " are dropped, so "one.txt.bak", the line behind the
  // Ctrl-Z byte, blank lines and an unterminated last line all stay exactly as written.
  for (const std::string& piece : c.pieces) {
    text += piece;
    if (!piece.starts_with("one.txt ")) pruned += piece;
  }
  Fixture fx;
  fx.Add(DescribedFiles());
  fx.Add({File("W/DESCRIPT.ION", text)});

  const RunResult before = List(fx);
  // Sorted by name; where one.txt has two lines, as in CrOnly, the first is the one shown.
  EXPECT_EQ(before.out, Listing({{"ONE.TXT", "first"}, {"THREE.TXT", "third"}, {"TWO.TXT", "second"}}));
  ExpectOnlyDosLineEnds(before.out);

  EXPECT_EQ(WipeOne(fx).out, kWipedOne);
  // The rewrite must equal pruned byte for byte, so the kept lines keep their own line ends
  // instead of being converted.
  EXPECT_EQ(ReadFile(fx.Path("W/DESCRIPT.ION")), pruned);
  // No file of this name, with a zero in place of the O, may be left beside the description file.
  EXPECT_FALSE(ReadFile(fx.Path("W/DESCRIPT.I0N")));

  const RunResult after = List(fx);
  EXPECT_EQ(after.out, Listing({{"THREE.TXT", "third"}, {"TWO.TXT", "second"}}));
  ExpectOnlyDosLineEnds(after.out);
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Cases, DescriptionLineEnds, testing::ValuesIn(LineEndCases()),
                         [](const testing::TestParamInfo<LineEndCase>& param) { return param.param.name; });

// ---- A symbolic link ----------------------------------------------------------------

TEST(Descriptions, LinkedFileIsNeitherReadNorReplaced) {
  // The link target holds a description line for each of the three files.
  const std::string secret = "one.txt first\r\ntwo.txt second\r\nthree.txt third\r\n";
  for (const bool absolute : {true, false}) {
    SCOPED_TRACE(absolute ? "absolute target" : "relative target");
    Fixture fx;
    fx.Add(DescribedFiles());
    fx.Add({File("secret/notes", secret).Mode(0600)});
    // One run links by an absolute path, the other by a path relative to W; both lead outside the
    // W drive.
    fx.Add({Link("W/DESCRIPT.ION", absolute ? fx.Path("secret/notes") : "../secret/notes")});
    // Only the W directory is a drive: the target lies outside it.
    const std::vector<std::pair<std::string, std::string>> drive = {{"ZEPHO_DRIVES", "C=" + fx.Path("W")}};
    auto run = [&](const char* program, std::vector<std::string> args) {
      return fx.Run(program, {.args = std::move(args), .cwd = fx.Path("W"), .env = drive});
    };
    const std::string all = DosLines({"", " Directory of C:\\*.TXT", "", Entry("ONE.TXT", "first"),
                                      Entry("THREE.TXT", "third"), Entry("TWO.TXT", "second"), "   3 files (9 bytes)"});
    EXPECT_EQ(run("zlist", {"/ON", "/Y", "*.TXT"}).out, all);

    const Snapshot before = fx.Snap();
    struct stat secret_before {};
    // The target's inode and modification time are taken first, so a replacement by a new file
    // (new inode) or a write in place (new time) would show.
    ASSERT_EQ(stat(fx.Path("secret/notes").c_str(), &secret_before), 0);
    EXPECT_EQ(run("zwipe", {"ONE.TXT"}).out, DosLines({"", "Deleted C:\\ONE.TXT", "   1 file deleted (3 bytes)"}));
    // The snapshot shows only ONE.TXT removed, so the link itself was neither replaced nor
    // deleted.
    EXPECT_EQ(Changes(before, fx.Snap()), std::vector<std::string>{"- f 0644 W/ONE.TXT 3 \"one\""});
    struct stat secret_after {};
    ASSERT_EQ(stat(fx.Path("secret/notes").c_str(), &secret_after), 0);
    EXPECT_EQ(secret_after.st_ino, secret_before.st_ino);
    EXPECT_EQ(secret_after.st_mtim.tv_sec, secret_before.st_mtim.tv_sec);
    EXPECT_EQ(secret_after.st_mtim.tv_nsec, secret_before.st_mtim.tv_nsec);

    // ONE.TXT has left the listing while the other two keep their descriptions.
    EXPECT_EQ(run("zlist", {"/ON", "/Y", "*.TXT"}).out,
              DosLines({"", " Directory of C:\\*.TXT", "", Entry("THREE.TXT", "third"), Entry("TWO.TXT", "second"),
                        "   2 files (6 bytes)"}));
  }
}

// ---- Mode, owner and group ----------------------------------------------------------

const std::string kThree = "one.txt first\r\ntwo.txt second\r\nthree.txt third\r\n";
// What DESCRIPT.ION must hold once ONE.TXT's line is taken out of kThree.
const std::string kThreeWithoutOne = "two.txt second\r\nthree.txt third\r\n";

TEST(Descriptions, RewriteKeepsForeignOwnerAndMode) {
  // Giving the file to uid 1234 and gid 2345 needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  // The three modes differ in their group and other bits, and each must come through the rewrite
  // unchanged.
  for (const mode_t mode : {0600, 0640, 0604}) {
    SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode);
    Fixture fx;
    fx.Add(DescribedFiles());
    fx.Add({File("W/DESCRIPT.ION", kThree).Mode(mode)});
    const std::string ion = fx.Path("W/DESCRIPT.ION");
    ASSERT_EQ(chown(ion.c_str(), 1234, 2345), 0);
    EXPECT_EQ(WipeOne(fx).out, kWipedOne);
    struct stat st {};
    // lstat reads the entry at the path itself without following a link.
    ASSERT_EQ(lstat(ion.c_str(), &st), 0);
    // Only the permission, setuid, setgid and sticky bits are compared.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
    EXPECT_EQ(ReadFile(ion), kThreeWithoutOne);
    EXPECT_EQ(DosAttr(ion), "0x22");
    EXPECT_FALSE(ReadFile(fx.Path("W/DESCRIPT.I0N")));
  }
}

TEST(Descriptions, UnprivilegedRewriteKeepsMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
  for (const mode_t mode : {0600, 0640}) {
    SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode);
    Fixture fx;
    fx.Add(DescribedFiles());
    fx.Add({File("W/DESCRIPT.ION", kThree).Mode(mode)});
    // The directory goes to that user as well, since removing ONE.TXT and rewriting DESCRIPT.ION
    // change W itself.
    for (const char* path : {"W", "W/ONE.TXT", "W/TWO.TXT", "W/THREE.TXT", "W/DESCRIPT.ION"})
      ASSERT_EQ(chown(fx.Path(path).c_str(), kNobody, kNobody), 0) << path;
    // setpriv sets real and effective uid and gid and clears supplementary groups before starting
    // zwipe, so the run keeps none of root's rights.
    const RunResult r = RunProgram(
        "/usr/bin/setpriv",
        fx.Options({.args = {"--reuid=65534", "--regid=65534", "--clear-groups", ProgramPath("zwipe"), "ONE.TXT"},
                    .cwd = fx.Path("W")}));
    EXPECT_EQ(r.out, kWipedOne) << testing::PrintToString(r);
    const std::string ion = fx.Path("W/DESCRIPT.ION");
    struct stat st {};
    ASSERT_EQ(lstat(ion.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    // Owner and group stay those of the unprivileged user who did the rewrite.
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(ReadFile(ion), kThreeWithoutOne);
    EXPECT_EQ(DosAttr(ion), "0x22");
    EXPECT_FALSE(ReadFile(fx.Path("W/DESCRIPT.I0N")));
  }
}

// ---- Writers at the same time --------------------------------------------------------

// Appends numbered lines to a file by name, as a program that knows nothing
// of the lock would, until told to stop.  A line whose file still had a name
// once the write was done was written before any replacement, so it must
// survive; one written to a file already replaced may be lost with it.
class Appender {
 public:
  explicit Appender(std::string path) : path_(std::move(path)) {}

  // Stops after `most` lines or once Stop is seen, checked before each line.
  void Run(int most) {
    for (int n = 1; n <= most && !stop_; ++n) {
      // Opening by name for every line makes each write land in whichever file the name denotes at
      // that moment, a replacement included.
      const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) {
        // A failed open is recorded and its line number skipped, never retried.
        errors_.push_back("open failed before line " + std::to_string(n));
        continue;
      }
      const std::string line = Line(n);
      struct stat st {};
      // fstat after the write: a link count above zero means the file still had a name, so the
      // line is owed; zero means it had already been replaced, so the line is excused.
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || fstat(fd, &st) != 0) {
        errors_.push_back("write failed for line " + std::to_string(n));
      } else {
        (st.st_nlink > 0 ? owed_ : excused_).push_back(n);
      }
      close(fd);
      // Paced so the file stays small while the deletions run.
      std::this_thread::sleep_for(100us);
    }
  }
  // Called from another thread while Run loops, hence the atomic flag; the vectors are read only
  // after that thread is joined.
  void Stop() { stop_ = true; }

  // Appended lines end in LF alone, unlike the CR LF of the seeded lines; n = 7 gives "new7.txt
  // appended 7".
  static std::string Line(int n) { return Numbered("new%d.txt appended %d\n", n); }
  const std::vector<int>& owed() const { return owed_; }
  const std::vector<int>& excused() const { return excused_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::string path_;
  std::atomic<bool> stop_{false};
  std::vector<int> owed_, excused_;
  std::vector<std::string> errors_;
};

// Two deletions of disjoint halves of one directory and an appender, all at
// once: no line may be doubled, cut or made up, none written before a
// replacement lost, and the lines of the deleted files go.
TEST(Descriptions, ConcurrentWipesAndAppender) {
  // 250 numbers give 250 A files and 250 B files, one half for each zwipe, plus 25 K files at
  // every tenth number.
  constexpr int kHalf = 250;
  constexpr int kMaxAppends = 5000;
  std::vector<std::string> kept;  // in file order, with line ends
  std::set<std::string> deleted;
  std::string text;
  std::vector<Node> nodes;
  for (int i = 1; i <= kHalf; ++i) {
    // Each number adds an a line and a b line, both bound to go with their files.
    for (const char* format : {"a%03d.txt the description of a number %d\r\n", "b%03d.txt and of b number %d\r\n"}) {
      text += Numbered(format, i);
      deleted.insert(Numbered(format, i));
    }
    nodes.push_back(File(Numbered("W/A%03d.TXT", i), "a"));
    nodes.push_back(File(Numbered("W/B%03d.TXT", i), "b"));
    // Every tenth number adds a kept k line after its b line, e.g. k010 after b010.
    if (i % 10 == 0) {
      kept.push_back(Numbered("k%03d.txt kept %d\r\n", i));
      text += kept.back();
      nodes.push_back(File(Numbered("W/K%03d.TXT", i), "k"));
    }
    // At 125 a line naming no file is added; no wipe matches it, so it must survive.
    if (i == kHalf / 2) {
      kept.push_back("nofile.txt a line of no file\r\n");
      text += kept.back();
    }
  }
  nodes.push_back(File("W/DESCRIPT.ION", text));

  struct Way {
    const char* name;
    std::vector<std::string> switches;
    std::optional<std::string> input;
  };
  // Batched rewrites, or one before each question.
  const Way ways[] = {{"batched", {"/Y", "/Q"}, std::nullopt}, {"asking", {"/P", "/Q"}, std::string(kHalf, 'y')}};
  // Each way runs three times, each time on a fresh fixture.
  for (const Way& way : ways) {
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(std::string(way.name) + " round " + std::to_string(round));
      Fixture fx;
      fx.Add(nodes);
      auto wipe = [&](const char* pattern) {
        std::vector<std::string> args = {pattern};
        args.insert(args.end(), way.switches.begin(), way.switches.end());
        // Each wipe gets its own pattern and the same switches; in the asking way the 250 "y" keys
        // answer one question per file of its half.
        return fx.Options({.args = args, .cwd = fx.Path("W"), .input = way.input, .timeout = 120s});
      };
      const RunOptions first = wipe("A*.TXT"), second = wipe("B*.TXT");
      Appender appender(fx.Path("W/DESCRIPT.ION"));
      RunResult a, b;
      // The latch counts the three threads and this one, so both wipes and the appender start
      // together.
      std::latch start(4);
      std::thread ta([&] { start.arrive_and_wait(); a = RunProgram("zwipe", first); });
      std::thread tb([&] { start.arrive_and_wait(); b = RunProgram("zwipe", second); });
      std::thread tc([&] { start.arrive_and_wait(); appender.Run(kMaxAppends); });
      start.arrive_and_wait();
      ta.join();
      tb.join();
      // The wipes are joined before the appender is stopped, so appends go on for the whole
      // deletion unless kMaxAppends runs out first.
      appender.Stop();
      tc.join();

      EXPECT_EQ(a.exit_code, 0) << testing::PrintToString(a);
      EXPECT_EQ(b.exit_code, 0) << testing::PrintToString(b);
      EXPECT_EQ(a.err + b.err, "");
      EXPECT_EQ(appender.errors(), std::vector<std::string>{});
      for (int i = 1; i <= kHalf; ++i) {
        for (const char* format : {"W/A%03d.TXT", "W/B%03d.TXT"})
          EXPECT_EQ(access(fx.Path(Numbered(format, i)).c_str(), F_OK), -1) << Numbered(format, i);
      }
      EXPECT_FALSE(ReadFile(fx.Path("W/DESCRIPT.I0N")));
      EXPECT_EQ(DosAttr(fx.Path("W/DESCRIPT.ION")), "0x22");
      const std::optional<std::string> result = ReadFile(fx.Path("W/DESCRIPT.ION"));
      ASSERT_TRUE(result.has_value());

      // Every appended line, owed or excused; any line that is neither one of these nor kept is a
      // stray.
      std::set<std::string> written;
      for (const auto* numbers : {&appender.owed(), &appender.excused()})
        for (int n : *numbers) written.insert(Appender::Line(n));
      std::map<std::string, int> seen;
      std::vector<std::string> kept_order;
      int strays = 0;
      // Split at LF with each end kept; a last line without LF runs to the file's end, and as
      // appended lines end in LF alone, a cut line matches nothing.
      for (std::size_t at = 0; at < result->size();) {
        const std::size_t end = result->find('\n', at);
        const std::string line = result->substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        at = end == std::string::npos ? result->size() : end + 1;
        const bool is_kept = std::find(kept.begin(), kept.end(), line) != kept.end();
        if (is_kept) kept_order.push_back(line);
        // A doubled line is counted in seen and caught below; a stray is a deleted file's line or
        // one never written, such as a cut or merged line.
        if (is_kept || written.count(line)) {
          ++seen[line];
        } else if (++strays <= 5) {
          ADD_FAILURE() << (deleted.count(line) ? "the line of a deleted file: " : "a line never written: ")
                        << testing::PrintToString(line);
        }
      }
      EXPECT_EQ(strays, 0);
      // Exact equality demands each kept line once, in its original order.
      EXPECT_EQ(kept_order, kept);
      int wrong = 0;
      for (const auto* numbers : {&appender.owed(), &appender.excused()}) {
        const bool owed = numbers == &appender.owed();
        for (int n : *numbers) {
          const int times = seen[Appender::Line(n)];
          // An owed line must appear once, an excused one once or not at all; the increment runs
          // only for a wrong line, and after five the rest are counted but not reported.
          if ((times == 1 || (!owed && times == 0)) || ++wrong > 5) continue;
          ADD_FAILURE() << (owed ? "" : "(written after a replacement) ") << "line " << n << " seen " << times
                        << " times";
        }
      }
      // The message gives both counts, so a failure shows how many lines were owed and how many
      // excused.
      EXPECT_EQ(wrong, 0) << "of " << appender.owed().size() << " lines owed, " << appender.excused().size()
                          << " written to a replaced file";
    }
  }
}

}  // namespace
}  // namespace zepho::e2e
