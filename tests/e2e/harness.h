// End-to-end harness: builds small file trees, runs the built programs on
// them (on pipes or on a pseudo-terminal) and records what they left behind.
//
//   Fixture fx({Dir("WORK"), File("WORK/A.TXT", "hi").Mode(0444), Link("L", "WORK")});
//   RunResult r = fx.Run("zmake", {.args = {"sub"}, .cwd = fx.Path("WORK")});
//   EXPECT_EQ(r.out, DosLines({"..."}));
//   EXPECT_EQ(Changes(before, fx.Snap()), (std::vector<std::string>{"+ d 0755 WORK/SUB"}));
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zepho::e2e {

using namespace std::chrono_literals;

// ---- Running programs ----------------------------------------------------

struct RunOptions {
  std::vector<std::string> args{};
  std::string cwd{};  // host directory; empty: "/" (or the fixture root)
  // Added to the base environment (PATH, TZ=UTC, LANG=C), replacing a
  // variable of the same name.  Nothing else is inherited.
  std::vector<std::pair<std::string, std::string>> env{};
  std::optional<std::string> input{};  // standard input; none: /dev/null
  std::chrono::milliseconds timeout = 10s;  // then the child is killed
};

struct RunResult {
  int exit_code = -1;    // -1 unless the program exited normally
  int term_signal = 0;   // the signal that ended it, if any
  bool timed_out = false;
  std::string out, err;
};
void PrintTo(const RunResult& result, std::ostream* os);

// Host path of a program: a bare name is looked up among the built programs.
std::string ProgramPath(std::string_view program);

RunResult RunProgram(std::string_view program, const RunOptions& options);

// The lines, each ended with CR LF: the form every program writes.
std::string DosLines(std::initializer_list<std::string_view> lines);

// How often `part` occurs in `text` (overlaps counted).
std::size_t Count(std::string_view text, std::string_view part);

// What a person sees on a terminal, which adds its own CR before each LF:
// the text without carriage returns.
std::string Seen(std::string text);

// The format filled in with `i` (given twice, for formats that repeat it).
std::string Numbered(const char* format, int i);

// Asks `done` every few milliseconds until it holds or the time is up;
// true when it held.  Tests wait for a state this way, never for a fixed time.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);

// ---- Host files ------------------------------------------------------------

// The names in a host directory (without . and ..) in the order readdir
// gives them, which is the order the programs find them in.
std::vector<std::string> HostOrder(const std::string& dir);
// The DOS attributes kept in the user.DOSATTRIB extended attribute, as
// text ("0x22"); reading gives "" when there is none.
void SetDosAttr(const std::string& path, const char* value);
std::string DosAttr(const std::string& path);
// Sets the modification (and access) time, of a link itself.
void SetMTime(const std::string& path, std::int64_t seconds);
// The whole file, or nothing when it cannot be opened.
std::optional<std::string> ReadFile(const std::string& path);

// ---- Fixture trees ------------------------------------------------------

// One entry of a fixture: a path relative to the fixture root ('/'
// separated), its kind and content; mode and mtime are optional.
struct Node {
  char kind = 'f';   // 'f' file, 'd' directory, 'l' symbolic link
  std::string path;
  std::string data;  // file content or link target
  std::optional<mode_t> mode;
  std::optional<std::int64_t> mtime;  // seconds since 1970, UTC

  Node& Mode(mode_t m) { mode = m; return *this; }
  Node& MTime(std::int64_t t) { mtime = t; return *this; }
};
Node File(std::string path, std::string content = {});
Node Dir(std::string path);
Node Link(std::string path, std::string target);

// What one path holds, as compared before and after a run.
struct SnapEntry {
  char kind = '?';  // 'f' file, 'd' directory, 'l' link, 'o' other
  unsigned mode = 0;  // permission bits
  std::uint64_t size = 0;
  std::string content;  // files up to kSnapContentLimit bytes; else a hash
  std::string target;   // link target
  std::string dosattrib;  // the user.DOSATTRIB extended attribute, if any
  bool operator==(const SnapEntry&) const = default;
};
inline constexpr std::uint64_t kSnapContentLimit = 4096;
using Snapshot = std::map<std::string, SnapEntry>;  // relative path -> entry

// Every entry below `root` (not `root` itself), without following links.
Snapshot TakeSnapshot(const std::string& root);
// One line per entry: "d 0755 WORK/SUB", "f 0644 A.TXT 2 \"hi\"",
// "l L -> WORK"; the DOS attribute text follows as " attr=0x21".
std::string Describe(const std::string& path, const SnapEntry& entry);
// The difference as "- <old line>" and "+ <new line>", in path order.
std::vector<std::string> Changes(const Snapshot& before, const Snapshot& after);

// A temporary directory built from a description; removed with everything
// in it when the fixture goes, read-only entries included.
class Fixture {
 public:
  Fixture();
  explicit Fixture(std::initializer_list<Node> nodes);
  ~Fixture();
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  // Adds entries; parents of files and links are made as needed.  Modes
  // and times are applied after all entries exist, deepest first.
  void Add(const std::vector<Node>& nodes);

  const std::string& root() const { return root_; }  // no trailing slash
  std::string Path(std::string_view relative) const;  // host path below root
  Snapshot Snap() const { return TakeSnapshot(root_); }

  // Runs a program with ZEPHO_DRIVES mapping this tree as drive C: (unless
  // options.env sets ZEPHO_DRIVES itself) and, when options.cwd is empty,
  // the tree's root as working directory.
  RunResult Run(std::string_view program, RunOptions options) const;
  // The same options as Run would use, e.g. for a PtySession.
  RunOptions Options(RunOptions options) const;

 private:
  std::string root_;
};

// ---- Pseudo-terminal -----------------------------------------------------

// A program started on a fresh pseudo-terminal as its controlling terminal,
// with standard input, output and error on it.
class PtySession {
 public:
  // Options as for Run (input is ignored: use Send).
  PtySession(std::string_view program, const RunOptions& options, unsigned short rows = 25,
             unsigned short cols = 80);
  ~PtySession();  // kills the program if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool started() const { return pid_ > 0; }
  void Send(std::string_view bytes);  // as typed: byte 3 is Ctrl-C
  // Reads until `text` has appeared in the output since `from`, or the time
  // is up; true when it appeared.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = 10s,
               std::size_t from = 0);
  void Interrupt();  // SIGINT to the program
  void Signal(int sig);
  // Waits for the exit (killing the program after `timeout`) and reads
  // what is left; `out` holds everything the terminal showed.
  RunResult Wait(std::chrono::milliseconds timeout = 10s);
  const std::string& output() const { return output_; }

  // The terminal settings when the program started, and now.
  const termios& initial_settings() const { return initial_; }
  termios CurrentSettings() const;
  // The modes and control characters are back as they were at start.
  bool SettingsRestored() const;
  // Waits until the program has put the terminal in raw mode (no echo, no
  // line editing), so that a key sent next meets the raw terminal.
  bool WaitForRaw(std::chrono::milliseconds timeout = 10s) const;
  // Waits until the settings are back as they were at start.
  bool WaitForRestored(std::chrono::milliseconds timeout = 10s) const;
  // Waits until the program is stopped (by SIGSTOP, say).
  bool WaitForStopped(std::chrono::milliseconds timeout = 10s) const;
  // Waits until the terminal holds `bytes` bytes of input not yet read:
  // what Send wrote has reached the program's side.
  bool WaitForTypeAhead(std::size_t bytes = 1, std::chrono::milliseconds timeout = 10s) const;

 private:
  void Drain(std::chrono::milliseconds wait);
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // kept open so the settings can be read after the exit
  termios initial_{};
  std::string output_;
  std::optional<RunResult> result_;
};

}  // namespace zepho::e2e
