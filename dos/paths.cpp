/*
 * Builds a full DOS path from a typed one. The drive comes from the text or from a
 * CurrentDirSource, that drive's current directory is put in front of a relative path, and "." and
 * ".." are resolved while the result is copied. PlatformDirs forwards to the dos layer for the
 * one-argument ExpandPath, and tests pass their own source. SplitPath takes a path apart into
 * directory, name and extension within DOS field widths.
 */
#include "dos/paths.h"

#include <cstddef>

#include "dos/dos.h"
#include "dos/shorttext.h"

namespace zepho {

namespace {

class PlatformDirs : public CurrentDirSource {
 public:
  int CurrentDrive() const override { return dos::CurrentDrive(); }
  bool CurrentDir(int drive_number, std::string& dir) const override {
    return dos::CurrentDir(drive_number, dir);
  }
  bool HasNoCurrentDir(int drive_number) const override { return dos::HasNoCurrentDir(drive_number); }
};

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The result always starts with the drive letter and its colon; nothing
// before them is ever removed, so ".." at the root stays at the root.
constexpr std::size_t kDrivePrefix = 2;

// Called at each backslash and once at the end, so it sees the text up to the component just
// finished. "C:\A\B\.." loses "\..", then "B", then the backslash before it, leaving "C:\A"; at
// the root "C:\.." shrinks to "C:" and the loops stop there.
void DropDotComponent(std::string& out) {
  if (EndsWith(out, "\\.")) {
    out.resize(out.size() - 2);
  } else if (EndsWith(out, "\\..")) {
    out.resize(out.size() - 3);
    while (out.size() > kDrivePrefix && out.back() != '\\') out.pop_back();
    if (out.size() > kDrivePrefix) out.pop_back();
  }
}

}  // namespace

std::string ExpandPath(std::string_view typed) { return ExpandPath(typed, PlatformDirs()); }

namespace {

// With no "X:" in front, drive number 0 becomes 'A'. A relative rest gets the current directory
// inserted, so "C:foo" with current directory "DOS" becomes "C:\DOS\foo". A drive byte that is not
// a letter skips the lookup and builds from the root.
std::string Expand(std::string_view typed, const CurrentDirSource& dirs, bool upper) {
  char drive;
  std::string_view rest;
  if (typed.size() >= 2 && typed[1] == ':') {
    drive = UpCase(typed[0]);
    rest = typed.substr(2);
  } else {
    drive = static_cast<char>('A' + dirs.CurrentDrive());
    rest = typed;
  }

  std::string full;
  full += drive;
  full += ':';
  if (rest.empty() || rest.front() != '\\') {
    full += '\\';
    // A byte that is no drive letter names no drive (and must not become
    // drive number 0, which would mean the current one).
    std::string dir;
    const bool letter = drive >= 'A' && drive <= 'Z';
    if (letter && dirs.CurrentDir(drive - 'A' + 1, dir)) {
      if (!dir.empty()) {
        full += dir;
        full += '\\';
      }
    } else if (letter && dirs.HasNoCurrentDir(drive - 'A' + 1)) {
      return {};
    }
  }
  full += rest;
  if (upper) full = UpperCaseString(full);

  std::string out;
  out.reserve(full.size() + 1);
  for (char c : full) {
    if (c == '\\') DropDotComponent(out);
    out += c;
  }
  DropDotComponent(out);
  // Resolving ".." at the root leaves only "C:", so the root backslash is put back.
  if (out.back() == ':') out += '\\';
  return out;
}

}  // namespace

std::string ExpandPath(std::string_view typed, const CurrentDirSource& dirs) {
  return Expand(typed, dirs, true);
}

std::string ExpandPathKeepCase(std::string_view typed, const CurrentDirSource& dirs) {
  return Expand(typed, dirs, false);
}

// The first name that expands to nothing ends the run, so later names are never checked.
void ExpandAllFirst(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!ExpandPath(name).empty()) continue;
    dos::ReportProblem(dos::NoCurrentDirReason() + "; nothing was done");
    dos::ExitProgram(255);
  }
}

// The name stops at the first dot of the last component: "C:\DOS\readme.text" gives dir "C:\DOS\",
// name "readme" and ext ".tex", and "a.b.c" gives name "a" and ext ".b.c".
PathParts SplitPath(std::string_view path) {
  PathParts parts;
  const std::size_t last = path.find_last_of("\\:");
  std::string_view rest = path;
  if (last != std::string_view::npos) {
    parts.dir.assign(path.substr(0, last + 1));
    rest = path.substr(last + 1);
  }
  const std::size_t dot = rest.find('.');
  parts.name.assign(rest.substr(0, dot).substr(0, 8));
  if (dot != std::string_view::npos) parts.ext.assign(rest.substr(dot, 4));
  return parts;
}

}  // namespace zepho
