// Pieces of the platform layer that its own files share.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drive.h"

namespace zepho::dos {

// Builds the drive table from a ZEPHO_DRIVES value (empty: C: is the host
// root).  Returns an error text, empty on success.
std::string ConfigureDrives(std::string_view spec);

// Maps `letter` to `drive` in place of what it mapped, at its root.  Such
// a drive has no host directory, so it never holds the working directory.
void InstallDrive(char letter, std::shared_ptr<Drive> drive);

// Date order and separators from strftime date and time formats.
CountryInfo CountryFromFormats(std::string date_fmt, std::string_view time_fmt);

// A drive holds changes in memory (console.cpp): they are written by
// SyncDrives before any further output leaves the program.
void MarkDriveWritesPending();
// Writes what every drive holds (drives.cpp); the problems of writes that
// failed.
std::vector<std::string> SyncDrives();

// A drive backed by a disk image file: the whole file, or partition 1 to 4
// of the disk in it.
std::unique_ptr<Drive> MakeImageDrive(const std::string& path, int partition);

}  // namespace zepho::dos
