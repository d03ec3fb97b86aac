// Pieces of the platform layer that its own files share.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drive.h"

namespace zepho::dos {

// Connects the drive table to the console (what the drives hold is written
// before the output that reports it) and to the key wait (what they cached
// is dropped).  Startup does it first.
void ConnectDrives();

// Builds the drive table from a ZEPHO_DRIVES value (empty: C: is the host
// root).  Returns an error text, empty on success.
std::string ConfigureDrives(std::string_view spec);

// The failure note of the service call under way (see LastFailure): the
// first note of a call stands; every path service clears it first.
void NoteFailure(Refusal cause, std::string text);
void ClearFailure();
// Whether a drive letter (0 = A:) is mapped, and the drive map in words
// for a message ("C: and D: are mapped by ZEPHO_DRIVES").
bool DriveMapped(int index);
std::string DriveMapText();

// Maps `letter` to `drive` in place of what it mapped, at its root.  Such
// a drive has no host directory, so it never holds the working directory.
void InstallDrive(char letter, std::shared_ptr<Drive> drive);

// Date order and separators from strftime date and time formats.
CountryInfo CountryFromFormats(std::string date_fmt, std::string_view time_fmt);

// What output waits for (console.cpp): a change is on the disk before the
// output that reports it leaves the program.  `held` says whether some
// change is still only in memory (asked at every write and flush, so it
// must be cheap); `write` puts all of them on the disk and gives the
// problems of writes that failed, each once.  On a failure the output
// that reports the lost changes is dropped and the run ends with 255.
struct OutputGate {
  bool (*held)() = nullptr;
  std::vector<std::string> (*write)() = nullptr;
};
void SetOutputGate(OutputGate gate);

// What a wait for a key needs first (keys.cpp): the drives drop what they
// cached, since other programs may change the disks while we wait.
void SetKeyWaitHook(void (*before_wait)());

// What start-up and the break handler need of the console (console.cpp,
// keys.cpp, system.cpp).
void StartConsole(std::string_view program_name);  // and whether output is a terminal
void StartKeys();                                  // standard input's terminal, and the signal handlers
// Every byte, again after a signal; async-signal-safe.
void WriteAll(int fd, const char* p, std::size_t n);
// Async-signal-safe: writes the output so far that reports only changes
// already on the disk.
void WriteSettledOutput();
// Async-signal-safe: gives the terminal back its own mode.
void RestoreTerminal();
// The command line as one tail, split into ArgText's words (system.cpp).
// `local_tail` is the same as typed, in the locale's encoding.
void SetCommandTail(std::string tail, std::string_view local_tail = {});

// A drive backed by a disk image file: the whole file, or partition 1 to 4
// of the disk in it.
std::unique_ptr<Drive> MakeImageDrive(const std::string& path, int partition);

}  // namespace zepho::dos
