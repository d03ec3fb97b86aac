// How a program starts (arguments, console, signals, drive table) and how
// it ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dos/codepage.h"
#include "dos/dos.h"
#include "dos/internal.h"

namespace zepho::dos {

namespace {
std::vector<std::function<void()>> g_exit_hooks;
}  // namespace

void Startup(int argc, char** argv, std::string_view program_name) {
  // The Linux conventions, as the only argument: --version answers here,
  // --help is the program's own /?.
  const bool only = argc == 2;
  if (only && std::strcmp(argv[1], "--version") == 0) {
    const std::string line = std::string(program_name) + " (ZEPHO Utilities) " ZEPHO_VERSION "\n";
    WriteAll(STDOUT_FILENO, line.data(), line.size());
    _exit(0);
  }
  const std::string code_page_error = ConfigureCodePage(std::getenv("ZEPHO_CODEPAGE"));
  if (!code_page_error.empty()) {
    // Names typed or shown in the wrong code page could name other files.
    const std::string line = std::string(program_name) + ": " + code_page_error + "\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
    _exit(255);
  }
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += only && std::strcmp(argv[i], "--help") == 0 ? "/?" : argv[i];
  }
  // The programs see what they are given in the drives' code page.
  std::string oem;
  (void)FromLocale(tail, oem);  // a character it lacks stays one that matches nothing
  SetCommandTail(std::move(oem), tail);

  StartConsole(program_name);
  StartKeys();
  std::atexit([] {
    RestoreTerminal();
    Flush();
  });

  ConnectDrives();
  const char* drives = std::getenv("ZEPHO_DRIVES");
  std::string error = ConfigureDrives(drives == nullptr ? "" : drives);
  if (!error.empty()) {
    // A wrong mapping must never let a program act on the wrong files.
    std::string line = std::string(program_name) + ": ZEPHO_DRIVES: " + error + "\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
    _exit(255);
  }
}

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
