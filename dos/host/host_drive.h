// A host directory seen as a drive, and what the drive table needs of it
// beyond the Drive interface: where the working directory is on it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dos/drive.h"

namespace zepho::dos {

class HostDrive : public Drive {
 public:
  // The canonical host path of the drive's root.
  virtual const std::string& HostRoot() const = 0;
  // The DOS directory (components joined by backslashes, no leading one) of
  // an absolute host directory below this drive's root; false when it is
  // not below it or cannot be shown.
  virtual bool DosDirOfHostPath(std::string_view host_dir, std::string& dos_dir) = 0;
  // Whether the directory `dir` (8.3 components below the root) is the
  // host's root directory itself, however it is reached (a link, a bind
  // mount): the same device and inode as "/".
  virtual bool IsHostRootDirectory(const Components& dir) = 0;
};

// `letter` names the drive in what it reports on standard error.
std::unique_ptr<HostDrive> MakeHostDrive(const std::string& root, char letter, std::string& error);

}  // namespace zepho::dos
