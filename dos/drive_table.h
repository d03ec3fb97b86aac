// The drive table as the other services of dos/ see it: a DOS path
// resolved to its drive and the components below the drive's root.
#pragma once

#include <string_view>

#include "dos/drive.h"

namespace zepho::dos {

// Expands a path and splits it below the drive root.  The last component
// may be empty (a path that ends in a backslash).  Every path service
// starts here, so the failure note is cleared here.
[[nodiscard]] ErrorCode Resolve(std::string_view path, Drive*& drive, Components& parts);
bool HasEmptyComponent(const Components& parts, bool allow_empty_last);
// Resolves a path that names one entry; a trailing backslash is dropped.
[[nodiscard]] ErrorCode ResolveEntry(std::string_view path, Drive*& drive, Components& parts);
// The drive a letter ('A' to 'Z') maps, or null.
Drive* DriveOfLetter(char letter);

}  // namespace zepho::dos
