// Console output: the buffer, its way out, and the gate that keeps a report
// from leaving before the change it reports is on the disk.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"

namespace zepho::dos {

namespace {

// A fixed buffer, so that the break handler can write out what the program
// has already written without touching the heap.
constexpr std::size_t kOutSize = 1 << 16;
char g_out[kOutSize];
volatile sig_atomic_t g_out_len = 0;
// g_out's first g_out_synced bytes report only changes that are on the disk.
volatile sig_atomic_t g_out_synced = 0;
bool g_out_tty = false;
bool g_err_tty = false;
std::string g_program_name = "zepho";

OutputGate g_gate;
// Output made while the gate writes the changes (a problem said on the way,
// or the reasons it failed) goes out without asking the gate again.
bool g_in_gate = false;

bool ChangesHeld() { return g_gate.held != nullptr && !g_in_gate && g_gate.held(); }

}  // namespace

void WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

void StartConsole(std::string_view program_name) {
  g_program_name = program_name;
  g_out_tty = isatty(STDOUT_FILENO) != 0;
  g_err_tty = isatty(STDERR_FILENO) != 0;
}

void SetOutputGate(OutputGate gate) { g_gate = gate; }

void WriteSettledOutput() {
  // Changes still held in memory end unwritten, and so do the lines that
  // report them.
  WriteAll(STDOUT_FILENO, g_out, static_cast<std::size_t>(g_out_synced));
}

void Flush() {
  if (ChangesHeld()) {
    g_in_gate = true;
    const std::vector<std::string> failed = g_gate.write();
    if (!failed.empty()) {
      // The lines that report changes which never reached the disk are
      // never written; the run ends here, its drive refusing all writes.
      g_out_len = g_out_synced;
      for (const std::string& problem : failed)
        ReportProblem(problem + "; the changes reported after this were not made, and the run ends here");
      RestoreTerminal();
      _exit(255);
    }
    g_in_gate = false;
    g_out_synced = g_out_len;
  }
  std::size_t n = static_cast<std::size_t>(g_out_len);
  if (n == 0) return;
  WriteAll(STDOUT_FILENO, g_out, n);
  g_out_len = 0;
  g_out_synced = 0;
}

void Write(std::string_view text) {
  while (!text.empty()) {
    std::size_t len = static_cast<std::size_t>(g_out_len);
    std::size_t room = kOutSize - len;
    if (room == 0) {
      Flush();
      continue;
    }
    std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(g_out + len, text.data(), n);
    g_out_len = static_cast<sig_atomic_t>(len + n);
    if (!ChangesHeld()) g_out_synced = g_out_len;
    text.remove_prefix(n);
  }
  if (g_out_tty) Flush();
}

void Write(char c) { Write(std::string_view(&c, 1)); }

std::string Shown(std::string_view from_disk) {
  return CodePageActive() ? ShownLocal(InLocale(from_disk)) : ShownLocal(from_disk);
}

namespace {

// Text for a terminal: every control byte as "?".
std::string ForTerminal(std::string_view text, bool tty) {
  std::string shown(text);
  if (!tty) return shown;
  const bool utf8 = CodePageActive();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto c = static_cast<unsigned char>(shown[i]);
    if (c < 32 || c == 127) shown[i] = '?';
    // The C1 controls (CSI, OSC, ...) drive terminals too: as bytes 128 to
    // 159 on an 8-bit terminal, as U+0080 to U+009F in UTF-8.
    if (c >= 0x80 && c < 0xA0 && !utf8) shown[i] = '?';
    if (c == 0xC2 && utf8 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(shown[i + 1]) < 0xA0)
      shown.replace(i, 2, "?");
  }
  return shown;
}

}  // namespace

std::string ShownLocal(std::string_view text) { return ForTerminal(text, g_out_tty); }

void WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

namespace {
std::size_t g_problems = 0;
}  // namespace

std::size_t ProblemCount() { return g_problems; }

void ReportProblem(std::string_view text) {
  ++g_problems;
  Flush();
  // Host paths in a problem come from disk as well.
  const std::string line = g_program_name + ": " + ForTerminal(text, g_err_tty) + "\n";
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace zepho::dos
