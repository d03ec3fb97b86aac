// Key input: the terminal's raw mode, the signals that must give the
// terminal back, Ctrl-C and Ctrl-Break.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "dos/codepage.h"
#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/key_decoder.h"

namespace zepho::dos {

namespace {

// ---- terminal ----
bool g_stdin_tty = false;
struct termios g_saved_termios;
volatile sig_atomic_t g_raw_active = 0;
struct termios g_raw_termios;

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

// ---- keys and breaks ----
std::deque<int> g_pending;  // bytes already decoded, handed out first
bool g_input_ended = false;
volatile sig_atomic_t g_break_as_key = 0;
volatile sig_atomic_t g_break_seen = 0;
int g_wake_pipe[2] = {-1, -1};
void (*g_before_wait)() = nullptr;

void BeforeWait() {
  if (g_before_wait) g_before_wait();
}

// What a read gives when a Ctrl-Break came first.
constexpr int kBreak = -3;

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
  WriteSettledOutput();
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

// One raw byte from standard input: 0..255, kEndOfInput, or kBreak.
int ReadByte() {
  while (true) {
    unsigned char c;
    ssize_t r = ::read(STDIN_FILENO, &c, 1);
    if (r == 1) return c;
    if (r < 0 && errno == EINTR) {
      if (g_break_seen) return kBreak;
      continue;
    }
    if (r < 0 && errno == EAGAIN) {
      PollInput(-1);
      continue;
    }
    return kEndOfInput;
  }
}

// A UTF-8 character typed in a UTF-8 locale is one key, its byte in the
// drives' code page; what does not convert is handed out byte by byte.
int CodePageKey(int lead) {
  std::string bytes(1, static_cast<char>(lead));
  while (bytes.size() < Utf8Length(static_cast<unsigned char>(lead))) {
    if (g_stdin_tty && (!PollInput(30) || g_break_seen)) break;
    const int b = ReadByte();
    if (b < 0) {
      if (b == kEndOfInput) g_input_ended = true;
      break;
    }
    bytes += static_cast<char>(b);
  }
  unsigned char key;
  std::size_t used;
  if (DecodeLocaleChar(bytes, key, used) && used == bytes.size()) return key;
  for (std::size_t i = 1; i < bytes.size(); ++i) g_pending.push_back(static_cast<unsigned char>(bytes[i]));
  return lead;
}

// The next byte of a key read: what is decoded already, then standard
// input.  kBreak, kNoKey or kEndOfInput when there is none.
int NextByte(KeyFunction fn) {
  if (g_break_seen) return kBreak;
  if (!g_pending.empty()) {
    const int c = g_pending.front();
    g_pending.pop_front();
    return c;
  }
  if (g_input_ended) return kEndOfInput;
  RawKeyboard raw;
  if (fn == KeyFunction::kDirect && !PollInput(0)) return kNoKey;
  if (fn != KeyFunction::kDirect) BeforeWait();
  if (!PollInput(-1)) return kNoKey;
  if (g_break_seen) return kBreak;
  const int c = ReadByte();
  if (c == kEndOfInput) g_input_ended = true;
  if (c >= 0xC2 && CodePageActive()) return CodePageKey(c);
  if (c != 27 || !g_stdin_tty) return c;
  // A key sequence comes all at once; a lone ESC has nothing after it.
  const std::vector<int> keys = DecodeEscape([] {
    if (!PollInput(30) || g_break_seen) return -1;
    const int b = ReadByte();
    return b < 0 ? -1 : b;
  });
  g_pending.insert(g_pending.end(), keys.begin() + 1, keys.end());
  return keys.front();
}

}  // namespace

void RestoreTerminal() {
  if (g_raw_active) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    g_raw_active = 0;
  }
}

void StartKeys() {
  g_stdin_tty = isatty(STDIN_FILENO) != 0;
  InstallSignals();
}

int ReadKey(KeyFunction fn) {
  Flush();
  const int c = NextByte(fn);
  if (c == kBreak) {
    // Ctrl-Break drops the type-ahead and is read as Ctrl-C.
    g_break_seen = 0;
    g_pending.clear();
    return 3;
  }
  if (c == 3 && fn == KeyFunction::kReadCheckBreak) ExitProgram(255);
  return c;
}

bool WaitForKeyOrTimeout(int timeout_ms) {
  Flush();
  if (g_break_seen || !g_pending.empty() || g_input_ended) return true;
  BeforeWait();
  RawKeyboard raw;
  return PollInput(timeout_ms);
}

RawKeyboard::RawKeyboard() : mine_(EnterRaw()) {}

RawKeyboard::~RawKeyboard() {
  if (mine_) RestoreTerminal();
}

void SetKeyWaitHook(void (*before_wait)()) { g_before_wait = before_wait; }

void SetBreakDeliversKey(bool on) {
  if (on && g_wake_pipe[0] < 0) {
    if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
  }
  g_break_as_key = on ? 1 : 0;
}

}  // namespace zepho::dos
