/*
 * Provides an end-to-end test harness that runs built programs as child processes and checks what
 * they do. RunProgram feeds an optional input string through a pipe and collects standard output
 * and error until EOF or a deadline. PtySession runs a program on a pseudo-terminal and lets a
 * test send keys, watch output and inspect the terminal's settings. Both build argv, environment
 * and working directory in ChildSetup before fork, then call its Exec in the child; on timeout the
 * child's whole process group is killed. Fixture builds a temporary directory tree from Node
 * descriptions and deletes it when destroyed, and Fixture::Run points the program's drive C and
 * working directory at that tree. TakeSnapshot records a tree as a map keyed by relative path, and
 * Changes compares two snapshots as "-" and "+" lines.
 */
#include "tests/e2e/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#ifndef ZEPHO_BIN_DIR
#error "ZEPHO_BIN_DIR must name the directory of the built programs"
#endif

namespace zepho::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno when it is called, so it must run right after the failing call, before anything else
// can change errno.
std::string ErrnoText() { return std::strerror(errno); }

// Clamps the time left to 0 through 60000 ms so it fits poll's int timeout: a passed deadline
// gives 0, and 90 s left gives 60000, after which the caller's loop polls again.
int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// Keeps the descriptor's other status flags and adds O_NONBLOCK; a failing fcntl is not reported.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The environment every program starts with: fixed time zone and locale,
// so output does not depend on the machine running the tests.  Sanitizer
// settings pass through so a sanitized build reports the same way.
std::vector<std::string> MakeEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  // Base variables; any entry from extra with the same name replaces them.
  std::vector<std::pair<std::string, std::string>> vars = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"TZ", "UTC"}, {"LANG", "C"}};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) vars.emplace_back(name, value);
  }
  // Each extra pair first drops any earlier entry of that name, so the last one wins: {TZ, X}
  // removes TZ=UTC and appends TZ=X at the end.
  for (const auto& var_and_value : extra) {
    const std::string& name = var_and_value.first;  // clang 14 captures no structured binding
    std::erase_if(vars, [&](const auto& var) { return var.first == name; });
    vars.emplace_back(name, var_and_value.second);
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

// Points into each string's buffer and ends with the null that execve needs; the pointers stay
// valid only while texts is not resized or destroyed.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> ptrs;
  for (auto& text : texts) ptrs.push_back(text.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

// Everything a child needs, prepared before fork: after it only
// async-signal-safe calls are allowed.
struct ChildSetup {
  // The owning strings behind argv and envp; both must be complete before Pointers is called on
  // them.
  std::vector<std::string> argv_texts, env_texts;
  std::vector<char*> argv, envp;
  std::string cwd;

  // argv is wrapper words, then the program path, then options.args; options.env goes after
  // extra_env, so it overrides values such as TERM; cwd falls back to default_cwd.
  ChildSetup(std::string_view program, const RunOptions& options, std::string default_cwd,
             std::vector<std::pair<std::string, std::string>> extra_env = {}) {
    // ZEPHO_TEST_UNDER="/usr/bin/valgrind -q ..." runs every built program
    // under that command (its words split at blanks).
    const char* under = std::getenv("ZEPHO_TEST_UNDER");
    // Only a bare program name, which ProgramPath resolves into the build directory, is wrapped; a
    // path containing a slash runs as given.
    if (under != nullptr && program.find('/') == std::string_view::npos) {
      std::istringstream words(under);
      for (std::string word; words >> word;) argv_texts.push_back(word);
    }
    argv_texts.push_back(ProgramPath(program));
    argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
    extra_env.insert(extra_env.end(), options.env.begin(), options.env.end());
    env_texts = MakeEnvironment(extra_env);
    argv = Pointers(argv_texts);
    envp = Pointers(env_texts);
    cwd = options.cwd.empty() ? std::move(default_cwd) : options.cwd;
  }

  // In the child, with standard input, output and error in place.
  [[noreturn]] void Exec() const {
    // Resets every signal to its default because the child inherits SIGPIPE ignored from
    // IgnoreSigpipeOnce, and an exec keeps ignored signals ignored.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Sets a fixed umask so the modes of files the program creates do not depend on the test
    // runner's umask.
    umask(022);
    // Names the failing step in the message; it becomes "exec" only when chdir worked and execve
    // returned.
    const char* what = "chdir";
    if (chdir(cwd.c_str()) == 0) {
      execve(argv[0], argv.data(), envp.data());
      what = "exec";
    }
    // The message goes to descriptor 2 in pieces through write, which is the captured error pipe
    // or the pty; exit code 127 marks a program that never started.
    const char* reason = strerror(errno);
    for (const char* part : {"harness: cannot ", what, " ", static_cast<const char*>(argv[0]), ": ", reason, "\n"}) {
      [[maybe_unused]] auto n = write(2, part, strlen(part));
    }
    _exit(127);
  }
};

// A result field whose case does not apply keeps its default, so a normal exit leaves term_signal
// alone and a kill leaves exit_code alone.
void Decode(int status, RunResult& result) {
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
}

// Waits for `pid` until `deadline`, then kills its process group.
void Reap(pid_t pid, Clock::time_point deadline, RunResult& result) {
  // Polls with WNOHANG every 2 ms; a waitpid error other than EINTR returns at once and leaves the
  // result undecoded.
  int status = 0;
  while (true) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return;
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      // The group kill reaches whatever the program started; the direct kill also covers a child
      // that had not yet moved into its own group.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  Decode(status, result);
}

// The static initializer runs once, and thread-safely, so SIGPIPE stays ignored in the test
// process from the first RunProgram on; a write to a child that closed its input then fails with
// EPIPE instead.
void IgnoreSigpipeOnce() {
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not kill the tests
    return true;
  }();
  (void)done;
}

// ---- Fixture helpers ----

void Fail(const std::string& what, const std::string& path) {
  // A non-fatal gtest failure: the fixture keeps building, and the current errno is part of the
  // message.
  ADD_FAILURE() << "fixture: " << what << " " << path << ": " << ErrnoText();
}

// Counts slashes, so "a/b/c" has depth 2.
std::size_t Depth(const std::string& path) { return std::count(path.begin(), path.end(), '/'); }

// Creates every leading directory but not the last component: "a/b/f.txt" makes root/a and then
// root/a/b; directories that already exist are accepted.
void MakeParents(const std::string& root, const std::string& relative) {
  for (std::size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    const std::string dir = root + "/" + relative.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) == 0) {
      // Only a fresh directory is chmodded, which cancels the umask; an existing one keeps its
      // mode.
      chmod(dir.c_str(), 0755);
    } else if (errno != EEXIST) {
      Fail("mkdir", dir);
    }
  }
}

// Uses lstat, so a symlink is unlinked rather than followed; a missing path returns quietly, and
// other errors are ignored.
void RemoveTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  chmod(path.c_str(), 0700);  // read-only directories must still be emptied
  if (DIR* dir = opendir(path.c_str())) {
    // Names are collected and the stream closed before anything is deleted, so deleting never
    // disturbs readdir.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    for (const auto& name : names) RemoveTree(path + "/" + name);
  }
  rmdir(path.c_str());
}

// ok is true only when open worked and reading reached EOF; O_NOFOLLOW makes a symlink fail, and a
// read error leaves partial data with ok false.
std::string ReadWhole(const std::string& path, bool& ok) {
  std::string data;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ok = fd >= 0;
  if (!ok) return data;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
  ok = n == 0;
  close(fd);
  return data;
}

// Folds each byte in by xor then multiply, and formats the result as '#' plus 16 lowercase hex
// digits, e.g. a hash of 0x1f gives "#000000000000001f"; large files are recorded by this value
// instead of their bytes.
std::string Fnv1a(std::string_view data) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : data) hash = (hash ^ c) * 1099511628211ULL;
  char text[32];
  std::snprintf(text, sizeof text, "#%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Keys are relative paths joined with '/'; a directory that cannot be opened adds nothing, and an
// entry that vanished before lstat is skipped.
void SnapInto(const std::string& root, const std::string& relative, Snapshot& snap) {
  const std::string dir_path = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(dir_path.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const auto& name : names) {
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    const std::string path = root + "/" + rel;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    SnapEntry entry;
    // Keeps permission, setuid, setgid and sticky bits but drops the file type.
    entry.mode = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) {
      entry.kind = 'f';
      entry.size = static_cast<std::uint64_t>(st.st_size);
      bool ok = false;
      std::string data = ReadWhole(path, ok);
      // "<unreadable>" when reading failed, the whole bytes when size is at most
      // kSnapContentLimit, otherwise the hash.
      entry.content = !ok ? "<unreadable>" : entry.size <= kSnapContentLimit ? data : Fnv1a(data);
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      entry.kind = 'l';
      // A link's own mode is zeroed so only its target is compared; a failing readlink leaves the
      // target empty.
      entry.mode = 0;
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      if (n > 0) entry.target.assign(target, static_cast<std::size_t>(n));
    } else {
      entry.kind = 'o';
    }
    char attr[256];
    // lgetxattr reads the attribute of the link itself, not its target; a missing attribute or one
    // longer than 256 bytes leaves dosattrib empty.
    const ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", attr, sizeof attr);
    if (n > 0) entry.dosattrib.assign(attr, static_cast<std::size_t>(n));
    snap[rel] = entry;
    // Recursion uses the same root with a longer relative path, so nested keys look like "a/b/c".
    if (entry.kind == 'd') SnapInto(root, rel, snap);
  }
}

// Makes bytes fit on one line inside double quotes: quote and backslash get a backslash, printable
// ASCII stays, CR and LF become \r and \n, and other bytes become \x escapes, e.g. a tab becomes
// \x09.
void AppendEscaped(std::string& out, std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
}

}  // namespace

// ---- Fixture ----

Node File(std::string path, std::string content) {
  // No mode or mtime is set, so Add leaves the file at 0644 with the time of its creation.
  return Node{.kind = 'f', .path = std::move(path), .data = std::move(content), .mode = {}, .mtime = {}};
}
Node Dir(std::string path) { return Node{.kind = 'd', .path = std::move(path), .data = {}, .mode = {}, .mtime = {}}; }
Node Link(std::string path, std::string target) {
  return Node{.kind = 'l', .path = std::move(path), .data = std::move(target), .mode = {}, .mtime = {}};
}

// mkdtemp creates a unique directory under TMPDIR, or under /tmp when TMPDIR is unset or empty; on
// failure root_ stays empty, and Add and the destructor then do nothing.
Fixture::Fixture() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zepho-e2e-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    Fail("mkdtemp", pattern);
    return;
  }
  // The programs see the real path as their working directory; so must we.
  char* real = realpath(pattern.c_str(), nullptr);
  // Falls back to the unresolved pattern if realpath fails; the chmod widens mkdtemp's mode 0700
  // to 0755.
  root_ = real ? real : pattern;
  std::free(real);
  chmod(root_.c_str(), 0755);
}

// Delegates first so the root exists before any node is added.
Fixture::Fixture(std::initializer_list<Node> nodes) : Fixture() { Add(nodes); }

Fixture::~Fixture() {
  if (!root_.empty()) RemoveTree(root_);
}

// An empty relative path names the root itself.
std::string Fixture::Path(std::string_view relative) const {
  return relative.empty() ? root_ : root_ + "/" + std::string(relative);
}

// The first pass creates nodes in the given order, making parents as needed; a file path that
// already exists fails its create and is skipped, a directory that exists is accepted, and a
// symlink target is stored verbatim and may dangle.
void Fixture::Add(const std::vector<Node>& nodes) {
  if (root_.empty()) return;
  for (const Node& node : nodes) {
    MakeParents(root_, node.path);
    const std::string path = Path(node.path);
    if (node.kind == 'd') {
      if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir", path);
      chmod(path.c_str(), 0755);
    } else if (node.kind == 'l') {
      if (symlink(node.data.c_str(), path.c_str()) != 0) Fail("symlink", path);
    } else {
      // O_EXCL with O_NOFOLLOW also refuses a symlink already at that path; fchmod then cancels
      // the umask.
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) {
        Fail("create", path);
        continue;
      }
      fchmod(fd, 0644);
      // A single write call; any short write is reported as a failure.
      if (write(fd, node.data.data(), node.data.size()) != static_cast<ssize_t>(node.data.size())) {
        Fail("write", path);
      }
      close(fd);
    }
  }
  // Deepest first: setting a child's mode or time must not disturb its
  // parent's, and a read-only parent must not stop the children.
  std::vector<const Node*> order;
  for (const Node& node : nodes) order.push_back(&node);
  // stable_sort keeps the caller's order among nodes of equal depth.
  std::stable_sort(order.begin(), order.end(),
                   [](const Node* a, const Node* b) { return Depth(a->path) > Depth(b->path); });
  for (const Node* node : order) {
    // Symlinks are skipped because chmod would change their target instead.
    if (node->mode && node->kind != 'l' && chmod(Path(node->path).c_str(), *node->mode) != 0) {
      Fail("chmod", node->path);
    }
  }
  // Times are set only after every node exists, because creating an entry updates its parent's
  // mtime.
  for (const Node* node : order) {
    if (!node->mtime) continue;
    // Access and modification times both get the same whole-second value; AT_SYMLINK_NOFOLLOW lets
    // a link carry its own time.
    const timespec times[2] = {{static_cast<time_t>(*node->mtime), 0},
                               {static_cast<time_t>(*node->mtime), 0}};
    if (utimensat(AT_FDCWD, Path(node->path).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      Fail("utimensat", node->path);
    }
  }
}

// Options adds the fixture defaults before the program runs.
RunResult Fixture::Run(std::string_view program, RunOptions options) const {
  return RunProgram(program, Options(std::move(options)));
}

// ZEPHO_DRIVES becomes "C=<root>" only when the caller gave none, and the working directory
// defaults to the root rather than RunProgram's "/".
RunOptions Fixture::Options(RunOptions options) const {
  const bool has_drives = std::any_of(options.env.begin(), options.env.end(),
                                      [](const auto& var) { return var.first == "ZEPHO_DRIVES"; });
  if (!has_drives) options.env.insert(options.env.begin(), {"ZEPHO_DRIVES", "C=" + root_});
  if (options.cwd.empty()) options.cwd = root_;
  return options;
}

// ---- Snapshots ----

Snapshot TakeSnapshot(const std::string& root) {
  // Starts from an empty relative path, so top-level entries are keyed by their bare names.
  Snapshot snap;
  SnapInto(root, "", snap);
  return snap;
}

// Renders one entry as a line, e.g. a file "a.txt" with mode 0644 holding "hi\n" gives: f 0644
// a.txt 3 "hi\n"; a directory gives: d 0755 sub; a link gives: l x -> y.
std::string Describe(const std::string& path, const SnapEntry& entry) {
  std::string line(1, entry.kind);
  if (entry.kind == 'l') {
    line += " " + path + " -> " + entry.target;
  } else {
    char mode[8];
    std::snprintf(mode, sizeof mode, " %04o ", entry.mode);
    line += mode + path;
    if (entry.kind == 'f') {
      line += " " + std::to_string(entry.size) + " \"";
      AppendEscaped(line, entry.content);
      line += "\"";
    }
  }
  if (!entry.dosattrib.empty()) {
    line += " attr=";
    AppendEscaped(line, entry.dosattrib);
  }
  return line;
}

// Walks both snapshots in step like a merge, relying on both iterating keys in ascending order;
// identical snapshots yield an empty vector.
std::vector<std::string> Changes(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> changes;
  auto old_it = before.begin();
  auto new_it = after.begin();
  while (old_it != before.end() || new_it != after.end()) {
    // Either new is exhausted or the old key sorts first, so the path exists only before and is
    // reported as removed.
    if (new_it == after.end() || (old_it != before.end() && old_it->first < new_it->first)) {
      changes.push_back("- " + Describe(old_it->first, old_it->second));
      ++old_it;
    } else if (old_it == before.end() || new_it->first < old_it->first) {
      changes.push_back("+ " + Describe(new_it->first, new_it->second));
      ++new_it;
    } else {
      // An entry present in both is reported only when it differs, as its old line followed by its
      // new one.
      if (!(old_it->second == new_it->second)) {
        changes.push_back("- " + Describe(old_it->first, old_it->second));
        changes.push_back("+ " + Describe(new_it->first, new_it->second));
      }
      ++old_it;
      ++new_it;
    }
  }
  return changes;
}

// ---- Running programs ----

std::string ProgramPath(std::string_view program) {
  // A path containing a slash is used as given; a bare name is taken from ZEPHO_BIN_DIR.
  if (program.find('/') != std::string_view::npos) return std::string(program);
  return std::string(ZEPHO_BIN_DIR) + "/" + std::string(program);
}

// The search resumes one past each match, so overlapping matches count: "aa" occurs twice in
// "aaa"; an empty part counts text.size() plus one.
std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Drops every CR, so terminal "\r\n" output compares as "\n".
std::string Seen(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Passes i twice, so a format may use one or two integer conversions, e.g. "f%d.txt" with 3 gives
// "f3.txt"; output is cut at 255 characters.
std::string Numbered(const char* format, int i) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, i, i);
  return buf;
}

// done is checked before the clock, so an already true condition returns true even with a zero
// timeout; it then polls every 2 ms.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// ---- Host files ----

std::vector<std::string> HostOrder(const std::string& dir) {
  // Names come in readdir order, unsorted, so tests can see the order the host filesystem gives.
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    ADD_FAILURE() << "opendir " << dir << ": " << ErrnoText();
    return names;
  }
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

void SetDosAttr(const std::string& path, const char* value) {
  // ASSERT_EQ returns from this helper only, not from the calling test.
  ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", value, std::strlen(value), 0), 0) << path << ": " << ErrnoText();
}

// Returns empty when the attribute is missing or longer than 64 bytes.
std::string DosAttr(const std::string& path) {
  char buf[64];
  const ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Access and modification times both get seconds; a symlink gets its own time.
void SetMTime(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path << ": " << ErrnoText();
}

// nullopt when the file cannot be opened; binary mode keeps CR bytes.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every line, the last included, ends in CRLF: {"a","b"} gives "a\r\nb\r\n", and an empty list
// gives "".
std::string DosLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// gtest calls PrintTo to show a RunResult in failure messages; the signal and TIMED OUT parts
// appear only when set.
void PrintTo(const RunResult& result, std::ostream* os) {
  std::string out, err;
  AppendEscaped(out, result.out);
  AppendEscaped(err, result.err);
  *os << "{exit " << result.exit_code << (result.term_signal ? ", signal " : "")
      << (result.term_signal ? std::to_string(result.term_signal) : "")
      << (result.timed_out ? ", TIMED OUT" : "") << ", out \"" << out << "\", err \"" << err << "\"}";
}

// Unlike Fixture::Run, the working directory defaults to "/" here.
RunResult RunProgram(std::string_view program, const RunOptions& options) {
  IgnoreSigpipeOnce();
  RunResult result;
  ChildSetup setup(program, options, "/");
  // All pipes are O_CLOEXEC; dup2 clears that flag on the copies at 0, 1 and 2, so only those
  // survive exec.
  int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
  if (options.input) {
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return result;
  } else {
    in_pipe[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;

  // One deadline covers both the I/O loop and the final wait.
  const auto deadline = Clock::now() + options.timeout;
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // so a timeout also kills whatever the program started
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    setup.Exec();
  }
  // The parent closes the child's ends so EOF arrives once the child and its descendants close
  // their copies.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) close(fd);
    result.err = "harness: fork failed: " + ErrnoText();
    return result;
  }

  int in_fd = in_pipe[1], out_fd = out_pipe[0], err_fd = err_pipe[0];
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) SetNonBlocking(fd);
  }
  std::size_t written = 0;
  // Empty input closes stdin at once, so the program reads EOF immediately.
  if (in_fd >= 0 && options.input->empty()) {
    close(in_fd);
    in_fd = -1;
  }
  // Reading and writing share one poll loop, so a program that writes a lot before reading its
  // input cannot deadlock against the harness.
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    if (Clock::now() >= deadline) break;
    pollfd fds[3];
    nfds_t count = 0;
    for (int fd : {out_fd, err_fd}) {
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    if (poll(fds, count, MillisLeft(deadline)) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      // Maps the ready entry back to its variable so that closing it sets that variable to -1 for
      // the next round.
      int& fd = fds[i].fd == out_fd ? out_fd : fds[i].fd == err_fd ? err_fd : in_fd;
      if (&fd == &in_fd) {
        const std::string& input = *options.input;
        // The descriptor is non-blocking, so a partial write just advances written, in chunks of
        // at most 64 KiB.
        const ssize_t n = write(fd, input.data() + written, std::min<std::size_t>(input.size() - written, 65536));
        if (n > 0) written += static_cast<std::size_t>(n);
        // Stdin closes once all input is sent or on a hard error such as EPIPE after the program
        // exits.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          close(fd);
          fd = -1;
        }
      } else {
        char buf[65536];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
          (&fd == &out_fd ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          close(fd);
          fd = -1;
        }
      }
    }
  }
  // Closes what is still open after a deadline; Reap then kills at once if the deadline has
  // passed.
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) close(fd);
  }
  Reap(pid, deadline, result);
  return result;
}

// ---- Pseudo-terminal ----

PtySession::PtySession(std::string_view program, const RunOptions& options, unsigned short rows,
                       unsigned short cols) {
  // The window size is set at creation, so the program sees rows and cols from its first query.
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty: " << ErrnoText();
    return;
  }
  // Both ends are close-on-exec; the child keeps only the copies login_tty places on 0, 1 and 2.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Saves the settings before the program runs, as the baseline for SettingsRestored.
  tcgetattr(slave_, &initial_);
  // TERM defaults to xterm; options.env can override it.
  ChildSetup setup(program, options, "/", {{"TERM", "xterm"}});
  pid_ = fork();
  if (pid_ == 0) {
    // New session with the pty as controlling terminal on 0, 1 and 2.
    if (login_tty(slave_) != 0) _exit(126);
    setup.Exec();
  }
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << ErrnoText();
    return;
  }
  // Non-blocking lets Drain read until no data is left without hanging.
  SetNonBlocking(master_);
}

PtySession::~PtySession() {
  // Kills only a process that Wait has not already reaped.
  if (pid_ > 0 && !result_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

// Loops until every byte is written or a hard error is reported; EINTR just retries.
void PtySession::Send(std::string_view bytes) {
  while (!bytes.empty() && master_ >= 0) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      // Reading output frees pty buffer space so a program blocked on writing can go back to
      // reading input.
      Drain(10ms);  // the program may be blocked writing to us
    } else if (n < 0 && errno != EINTR) {
      ADD_FAILURE() << "pty write: " << ErrnoText();
      return;
    }
  }
}

// Waits up to wait for data, then reads until the master would block; a 0 ms wait only collects
// what is already there, and output_ is never cleared.
void PtySession::Drain(std::chrono::milliseconds wait) {
  if (master_ < 0) return;
  pollfd fd{master_, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return;
  char buf[4096];
  ssize_t n;
  while ((n = read(master_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<std::size_t>(n));
}

// Searches only from offset from, so a caller can pass the output size taken before sending to
// ignore earlier text; a from past the end keeps waiting.
bool PtySession::WaitFor(std::string_view text, std::chrono::milliseconds timeout, std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (output_.size() >= from && output_.find(text, from) != std::string::npos) return true;
    if (Clock::now() >= deadline || master_ < 0) return false;
    Drain(std::chrono::milliseconds(std::min(MillisLeft(deadline), 50)));
  }
}

void PtySession::Interrupt() { Signal(SIGINT); }

// Signals only the program itself, not its group, and only until it has been reaped.
void PtySession::Signal(int sig) {
  if (pid_ > 0 && !result_) kill(pid_, sig);
}

// The first result is cached, so later calls return it again; out holds everything the terminal
// showed, echoed input included, and err stays empty.
RunResult PtySession::Wait(std::chrono::milliseconds timeout) {
  if (result_) return *result_;
  RunResult result;
  if (pid_ <= 0) return result;
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) break;
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    // Drains while waiting so a program blocked on a full terminal can finish.
    Drain(5ms);
  }
  Decode(status, result);
  Drain(0ms);  // what was written before the exit is still in the terminal
  result.out = output_;
  result_ = result;
  return result;
}

termios PtySession::CurrentSettings() const {
  termios now{};
  // Reading through the slave end shows the settings the program has set.
  if (slave_ >= 0) tcgetattr(slave_, &now);
  return now;
}

bool PtySession::WaitForRaw(std::chrono::milliseconds timeout) const {
  // The terminal counts as raw when both ICANON and ECHO are cleared.
  return WaitUntil([this] { return (CurrentSettings().c_lflag & (ICANON | ECHO)) == 0; }, timeout);
}

bool PtySession::WaitForRestored(std::chrono::milliseconds timeout) const {
  return WaitUntil([this] { return SettingsRestored(); }, timeout);
}

// Returns false at once when there is no process or it has already been reaped.
bool PtySession::WaitForStopped(std::chrono::milliseconds timeout) const {
  if (pid_ <= 0 || result_) return false;
  const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
  return WaitUntil(
      [&] {
        // "pid (name) state ...": the name may hold blanks and parentheses.
        const std::string text = ReadFile(stat).value_or("");
        // Searches for the last ')' because the name may itself contain one: in "12 (a) b) T 1"
        // the state 'T' sits two characters after it.
        const std::size_t end = text.rfind(')');
        return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
      },
      timeout);
}

bool PtySession::WaitForTypeAhead(std::size_t bytes, std::chrono::milliseconds timeout) const {
  return WaitUntil(
      [&] {
        int queued = 0;
        // TIOCINQ on the slave counts bytes sent but not yet read by the program.
        return slave_ >= 0 && ioctl(slave_, TIOCINQ, &queued) == 0 && static_cast<std::size_t>(queued) >= bytes;
      },
      timeout);
}

bool PtySession::SettingsRestored() const {
  const termios now = CurrentSettings();
  // Compares the four flag words and the control characters; line speeds are not compared.
  return now.c_iflag == initial_.c_iflag && now.c_oflag == initial_.c_oflag &&
         now.c_cflag == initial_.c_cflag && now.c_lflag == initial_.c_lflag &&
         std::memcmp(now.c_cc, initial_.c_cc, sizeof now.c_cc) == 0;
}

}  // namespace zepho::e2e
