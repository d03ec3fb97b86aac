// Process services: arguments, environment, console output, keys, the
// terminal, breaks, clock, version, country and screen.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <functional>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"

namespace zepho::dos {

namespace {

// ---- arguments ----
std::string g_tail;
std::vector<std::string> g_params;

// ---- console output ----
// A fixed buffer, so that the break handler can write out what the program
// has already written without touching the heap.
constexpr std::size_t kOutSize = 1 << 16;
char g_out[kOutSize];
volatile sig_atomic_t g_out_len = 0;
// Drives hold changes not yet written; g_out's first g_out_synced bytes
// report only changes that are on the disk.
volatile sig_atomic_t g_drives_pending = 0;
volatile sig_atomic_t g_out_synced = 0;
bool g_out_tty = false;
std::string g_program_name = "zepho";

void WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

// ---- terminal ----
bool g_stdin_tty = false;
struct termios g_saved_termios;
volatile sig_atomic_t g_raw_active = 0;
struct termios g_raw_termios;

void RestoreTerminal() {
  if (g_raw_active) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    g_raw_active = 0;
  }
}

// Raw mode for key reads only; false when someone already holds it or
// standard input is no terminal.
bool EnterRaw() {
  if (!g_stdin_tty || g_raw_active) return false;
  if (tcgetattr(STDIN_FILENO, &g_saved_termios) != 0) return false;
  g_raw_termios = g_saved_termios;
  g_raw_termios.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  g_raw_termios.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  g_raw_termios.c_cc[VMIN] = 1;
  g_raw_termios.c_cc[VTIME] = 0;
  g_raw_active = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_termios) != 0) {
    g_raw_active = 0;
    return false;
  }
  return true;
}

class RawMode {
 public:
  RawMode() : mine_(EnterRaw()) {}
  ~RawMode() {
    if (mine_) RestoreTerminal();
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  bool mine_;
};

// ---- keys and breaks ----
std::deque<int> g_pending;  // bytes already decoded, handed out first
bool g_input_ended = false;
volatile sig_atomic_t g_break_as_key = 0;
volatile sig_atomic_t g_break_seen = 0;
int g_wake_pipe[2] = {-1, -1};

void OnInterrupt(int) {
  if (g_break_as_key) {
    g_break_seen = 1;
    tcflush(STDIN_FILENO, TCIFLUSH);
    if (g_wake_pipe[1] >= 0) {
      char b = 1;
      [[maybe_unused]] ssize_t r = ::write(g_wake_pipe[1], &b, 1);
    }
    return;
  }
  RestoreTerminal();
  // Only what reports changes already on the disk: changes still held in
  // memory end here unwritten, and so do the lines that report them.
  WriteAll(STDOUT_FILENO, g_out, static_cast<std::size_t>(g_out_synced));
  _exit(255);
}

void OnTerminate(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnStop(int) {
  bool was_raw = g_raw_active;
  RestoreTerminal();
  g_raw_active = was_raw ? 2 : 0;  // remembered for SIGCONT
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
}

void OnContinue(int) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, nullptr);
  if (g_raw_active == 2) {
    tcgetattr(STDIN_FILENO, &g_saved_termios);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_termios);
    g_raw_active = 1;
  }
}

void InstallSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = OnTerminate;
  sa.sa_flags = static_cast<int>(SA_RESETHAND);
  // Every signal that ends the program gives the terminal back first; a
  // reader that went away (SIGPIPE) ends it quietly, as for any filter.
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF})
    sigaction(sig, &sa, nullptr);
  sa.sa_flags = 0;
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = OnContinue;
  sigaction(SIGCONT, &sa, nullptr);
  // A file-size limit must fail the write, not kill the program halfway
  // through a rewrite.
  signal(SIGXFSZ, SIG_IGN);
}

// Waits until standard input (or the break pipe) is readable.  Returns
// false on timeout.
bool PollInput(int timeout_ms) {
  struct pollfd fds[2];
  fds[0] = {STDIN_FILENO, POLLIN, 0};
  fds[1] = {g_wake_pipe[0], POLLIN, 0};
  int nfds = g_wake_pipe[0] >= 0 ? 2 : 1;
  while (true) {
    if (g_break_seen) return true;
    int r = poll(fds, static_cast<nfds_t>(nfds), timeout_ms);
    if (r < 0 && errno == EINTR) {
      if (g_break_seen) return true;
      continue;  // a stop and continue; the time-out restarts, which only lengthens a wait slightly
    }
    if (r <= 0) return r < 0;  // a poll error counts as ready so the read reports it
    if (nfds == 2 && (fds[1].revents & POLLIN)) {
      char drain[16];
      [[maybe_unused]] ssize_t n = ::read(g_wake_pipe[0], drain, sizeof drain);
    }
    if (fds[0].revents) return true;
    if (g_break_seen) return true;
  }
}

// One raw byte from standard input: 0..255, or kEndOfInput.
int ReadByte() {
  while (true) {
    unsigned char c;
    ssize_t r = ::read(STDIN_FILENO, &c, 1);
    if (r == 1) return c;
    if (r < 0 && errno == EINTR) {
      if (g_break_seen) return -3;
      continue;
    }
    if (r < 0 && errno == EAGAIN) {
      PollInput(-1);
      continue;
    }
    return kEndOfInput;
  }
}

// Terminal escape sequences of the cursor and function keys, as the
// scan codes of the PC keyboard.
int ScanCodeOf(char final_byte, int number) {
  switch (final_byte) {
    case 'A': return 72;
    case 'B': return 80;
    case 'C': return 77;
    case 'D': return 75;
    case 'H': return 71;
    case 'F': return 79;
    case 'P': return 59;
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;
    case '~':
      switch (number) {
        case 1: case 7: return 71;
        case 2: return 82;
        case 3: return 83;
        case 4: case 8: return 79;
        case 5: return 73;
        case 6: return 81;
        case 11: return 59;
        case 12: return 60;
        case 13: return 61;
        case 14: return 62;
        case 15: return 63;
        case 17: return 64;
        case 18: return 65;
        case 19: return 66;
        case 20: return 67;
        case 21: return 68;
        case 23: return 133;
        case 24: return 134;
        default: return -1;
      }
    default:
      return -1;
  }
}

// After ESC on a terminal: a key sequence becomes 0 and its scan code; an
// unknown one is handed out byte by byte as it came.
int DecodeEscape() {
  std::vector<int> seen;
  auto next = [&](int ms) -> int {
    if (!PollInput(ms) || g_break_seen) return -1;
    int b = ReadByte();
    if (b < 0) return -1;
    seen.push_back(b);
    return b;
  };
  int intro = next(30);
  if (intro == '[' || intro == 'O') {
    int number = 0;
    while (true) {
      int b = next(30);
      if (b < 0) break;
      if (b >= '0' && b <= '9') {
        number = number * 10 + (b - '0');
        if (number > 1000) break;
        continue;
      }
      if (b == ';') continue;
      if (b >= 0x40 && b <= 0x7e) {
        int code = ScanCodeOf(static_cast<char>(b), number);
        if (code >= 0) {
          g_pending.push_back(code);
          return 0;
        }
      }
      break;
    }
  }
  for (int b : seen) g_pending.push_back(b);
  return 27;
}

}  // namespace

// ---- output ----
void Flush() {
  // What the output reports is on the disk before the output is out.
  if (g_drives_pending) {
    g_drives_pending = 0;
    const std::vector<std::string> failed = SyncDrives();
    if (!failed.empty()) {
      // The lines that report changes which never reached the disk are
      // never written; the run ends here, its drive refusing all writes.
      g_out_len = g_out_synced;
      for (const std::string& problem : failed)
        ReportProblem(problem + "; the changes reported after this were not made, and the run ends here");
      RestoreTerminal();
      _exit(255);
    }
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
    if (!g_drives_pending) g_out_synced = g_out_len;
    text.remove_prefix(n);
  }
  if (g_out_tty) Flush();
}

void Write(char c) { Write(std::string_view(&c, 1)); }

std::string Shown(std::string_view from_disk) {
  std::string text(from_disk);
  if (g_out_tty)
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return text;
}

void WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

// ---- keys ----
int ReadKey(KeyFunction fn) {
  Flush();
  if (g_break_seen) {
    g_break_seen = 0;
    g_pending.clear();
    return 3;
  }
  int c;
  if (!g_pending.empty()) {
    c = g_pending.front();
    g_pending.pop_front();
  } else if (g_input_ended) {
    return kEndOfInput;
  } else {
    RawMode raw;
    if (fn == KeyFunction::kDirect && !PollInput(0)) return kNoKey;
    if (!PollInput(-1)) return kNoKey;
    if (g_break_seen) {
      g_break_seen = 0;
      g_pending.clear();
      return 3;
    }
    c = ReadByte();
    if (c == -3) {
      g_break_seen = 0;
      g_pending.clear();
      return 3;
    }
    if (c == kEndOfInput) {
      g_input_ended = true;
      return kEndOfInput;
    }
    if (c == 27 && g_stdin_tty) c = DecodeEscape();
  }
  if (c == 3 && fn == KeyFunction::kReadCheckBreak) ExitProgram(255);
  return c;
}

bool WaitForKeyOrTimeout(int timeout_ms) {
  Flush();
  if (g_break_seen || !g_pending.empty() || g_input_ended) return true;
  RawMode raw;
  return PollInput(timeout_ms);
}

RawKeyboard::RawKeyboard() : mine_(EnterRaw()) {}

RawKeyboard::~RawKeyboard() {
  if (mine_) RestoreTerminal();
}

void SetBreakDeliversKey(bool on) {
  if (on && g_wake_pipe[0] < 0) {
    if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
  }
  g_break_as_key = on ? 1 : 0;
}

// ---- clock and system ----
DosTime GetTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  time_t t = tv.tv_sec;
  localtime_r(&t, &tm);
  return DosTime{tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 10000)};
}

DosVersion GetVersion() { return DosVersion{6, 22}; }

// Date order and separators from the locale's date and time formats.
CountryInfo CountryFromFormats(std::string date_fmt, std::string_view time_fmt) {
  CountryInfo info{0, '-', ':'};
  for (std::size_t p; (p = date_fmt.find("%D")) != std::string::npos;) date_fmt.replace(p, 2, "%m/%d/%y");
  for (std::size_t p; (p = date_fmt.find("%F")) != std::string::npos;) date_fmt.replace(p, 2, "%Y-%m-%d");
  std::string order;
  char sep = 0;
  for (std::size_t i = 0; i + 1 < date_fmt.size(); ++i) {
    if (date_fmt[i] != '%') continue;
    std::size_t j = i + 1;
    while (j < date_fmt.size() && std::strchr("-_0EO^#", date_fmt[j]) != nullptr) ++j;
    if (j >= date_fmt.size()) break;
    char k = date_fmt[j];
    char field = (k == 'd' || k == 'e') ? 'd' : (k == 'm' || k == 'b' || k == 'B' || k == 'h') ? 'm' : (k == 'y' || k == 'Y') ? 'y' : 0;
    if (field != 0) {
      order += field;
      if (order.size() == 1 && j + 1 < date_fmt.size() && date_fmt[j + 1] != '%') sep = date_fmt[j + 1];
    }
    i = j;
  }
  if (order == "mdy" || order == "dmy" || order == "ymd") {
    info.date_order = order == "mdy" ? 0 : order == "dmy" ? 1 : 2;
    if (sep != 0 && sep != ' ') info.date_separator = sep;
  }
  std::string t(time_fmt);
  for (std::size_t p; (p = t.find("%T")) != std::string::npos;) t.replace(p, 2, "%H:%M:%S");
  for (std::size_t p; (p = t.find("%R")) != std::string::npos;) t.replace(p, 2, "%H:%M");
  std::size_t h = t.find("%H");
  if (h == std::string::npos) h = t.find("%I");
  if (h != std::string::npos && h + 2 < t.size() && t[h + 2] != '%' && t[h + 2] != ' ') info.time_separator = t[h + 2];
  return info;
}

CountryInfo GetCountryInfo() {
  CountryInfo info{0, '-', ':'};
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return info;
  const char* name = nullptr;
#ifdef _NL_LOCALE_NAME
  name = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), loc);
#endif
  bool plain = name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
               std::strncmp(name, "C.", 2) == 0;
  // The C locale stands for the U.S. defaults of DOS.
  if (!plain) info = CountryFromFormats(nl_langinfo_l(D_FMT, loc), nl_langinfo_l(T_FMT, loc));
  freelocale(loc);
  return info;
}

ScreenInfo ProbeScreen() {
  struct winsize ws;
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0)
    return ScreenInfo{true, ws.ws_row};
  return ScreenInfo{false, 25};
}

// ---- command line and environment ----
int ArgCount() { return static_cast<int>(g_params.size()); }

std::string ArgText(int index) {
  if (index < 1 || index > ArgCount()) return {};
  return g_params[static_cast<std::size_t>(index - 1)];
}

std::string CommandTail() { return g_tail; }

ShortText GetEnvVar(std::string_view name) {
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  const char* v = std::getenv(upper.c_str());
  return ShortText(v == nullptr ? std::string_view() : std::string_view(v));
}

void MarkDriveWritesPending() { g_drives_pending = 1; }

void ReportProblem(std::string_view text) {
  Flush();
  const std::string line = g_program_name + ": " + std::string(text) + "\n";
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

// ---- start and end ----
void Startup(int argc, char** argv, std::string_view program_name) {
  g_program_name = program_name;
  g_tail.clear();
  g_params.clear();
  // The Linux conventions, as the only argument: --version answers here,
  // --help is the program's own /?.
  const bool only = argc == 2;
  if (only && std::strcmp(argv[1], "--version") == 0) {
    const std::string line = std::string(program_name) + " (ZEPHO Utilities) " ZEPHO_VERSION "\n";
    WriteAll(STDOUT_FILENO, line.data(), line.size());
    _exit(0);
  }
  for (int i = 1; i < argc; ++i) {
    if (i > 1) g_tail += ' ';
    g_tail += only && std::strcmp(argv[i], "--help") == 0 ? "/?" : argv[i];
  }
  std::string word;
  for (char c : g_tail) {
    if (static_cast<unsigned char>(c) <= 32) {
      if (!word.empty()) g_params.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) g_params.push_back(std::move(word));

  g_out_tty = isatty(STDOUT_FILENO) != 0;
  g_stdin_tty = isatty(STDIN_FILENO) != 0;
  InstallSignals();
  std::atexit([] {
    RestoreTerminal();
    Flush();
  });

  const char* drives = std::getenv("ZEPHO_DRIVES");
  std::string error = ConfigureDrives(drives == nullptr ? "" : drives);
  if (!error.empty()) {
    // A wrong mapping must never let a program act on the wrong files.
    std::string line = std::string(program_name) + ": ZEPHO_DRIVES: " + error + "\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
    _exit(255);
  }
}

namespace {
std::vector<std::function<void()>> g_exit_hooks;
}  // namespace

void AtExit(std::function<void()> hook) { g_exit_hooks.push_back(std::move(hook)); }

void ExitProgram(int code) {
  if (code == 0) {
    std::vector<std::function<void()>> hooks;
    hooks.swap(g_exit_hooks);
    for (const auto& hook : hooks) hook();
  }
  RestoreTerminal();
  Flush();
  std::fflush(nullptr);
  _exit(code & 0xFF);
}

}  // namespace zepho::dos
