// How a refusal by Linux reaches the program: the nearest DOS error for an
// errno, and the failure note that says why.
#pragma once

#include <string>

#include "dos/dos.h"

namespace zepho::dos::host {

// Maps errno of a failed host call to the nearest DOS error.
[[nodiscard]] ErrorCode ErrorFromErrno(int err, ErrorCode not_found = kFileNotFound);

// Notes why Linux refused a change (the program says it once) and gives
// the DOS error.  `path` is the entry's host path and `entry_fd` an open
// descriptor of it, or -1; `dir_fd` and `dir_path` are its directory's.
ErrorCode Refused(int err, const std::string& path, int entry_fd, int dir_fd, const std::string& dir_path,
                  ErrorCode not_found = kFileNotFound);

}  // namespace zepho::dos::host
