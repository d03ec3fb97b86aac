// Turning typed paths into full DOS paths, and taking them apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zepho {

// Where the current drive and the current directories come from.  The
// platform supplies the real one; tests supply their own.
class CurrentDirSource {
 public:
  virtual ~CurrentDirSource() = default;
  virtual int CurrentDrive() const = 0;  // 0 = A:
  // Directory below the root of drive `drive_number` (1 = A:), without a
  // leading or trailing backslash, empty for the root; false for a drive
  // that is not there.
  virtual bool CurrentDir(int drive_number, std::string& dir) const = 0;
  // The drive is there but has no current directory (its CurrentDir is
  // false): a path that needs one expands to nothing.
  virtual bool HasNoCurrentDir(int /*drive_number*/) const { return false; }
};

// The full path: drive, directory from the root, upper case, dot components
// resolved.  Never cut: a result longer than 255 bytes is returned whole and
// the platform refuses to act on it.  Empty for a path that needs a current
// directory where there is none: no file is named by it.
std::string ExpandPath(std::string_view typed);
std::string ExpandPath(std::string_view typed, const CurrentDirSource& dirs);
// The same steps without the upper-casing of step 5 (the drive letter
// apart): a typed name kept as typed.
std::string ExpandPathKeepCase(std::string_view typed, const CurrentDirSource& dirs);
// Expands every name once before any of them is used: a name that needs a
// current directory where there is none ends the run with one line on
// standard error and exit code 255, before anything was listed or changed.
void ExpandAllFirst(const std::vector<std::string>& names);

struct PathParts {
  std::string dir;   // up to and including the last backslash or colon
  std::string name;  // up to the first dot after that, at most 8 bytes
  std::string ext;   // from that dot, dot included, at most 4 bytes
};
// The directory part is kept whole (not cut to 67 bytes).
PathParts SplitPath(std::string_view path);

}  // namespace zepho
