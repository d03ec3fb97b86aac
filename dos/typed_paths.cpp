// Paths as typed: the directories on the way found by the rules for typed
// names (exact long name, 8.3 name, one long name of any case).
#include <string>
#include <vector>

#include "dos/drive_table.h"
#include "dos/internal.h"
#include "dos/paths.h"

namespace zepho::dos {

namespace {

// The current directories in the locale's encoding, for a path as typed.
class LocalDirs : public CurrentDirSource {
 public:
  int CurrentDrive() const override { return dos::CurrentDrive(); }
  bool CurrentDir(int drive_number, std::string& dir) const override {
    if (!dos::CurrentDir(drive_number, dir)) return false;
    dir = InLocale(dir);
    return true;
  }
  bool HasNoCurrentDir(int drive_number) const override { return dos::HasNoCurrentDir(drive_number); }
};

// The components after "X:\" of an expanded path.
std::vector<std::string_view> ComponentsOf(std::string_view full) {
  std::vector<std::string_view> parts;
  if (full.size() < 3) return parts;
  std::string_view rest = full.substr(3);
  while (true) {
    const std::size_t bs = rest.find('\\');
    parts.push_back(rest.substr(0, bs));
    if (bs == std::string_view::npos) break;
    rest.remove_prefix(bs + 1);
  }
  return parts;
}

// The 8.3 name of the one directory in `dir` that the typed component
// names; false when none or more than one does.
bool FindTypedDir(Drive& drive, const Components& dir, std::string_view name, std::string_view local,
                  std::string& name83) {
  const NamePattern pattern = MakeNamePattern(name, local, true);
  if (pattern.wild) return false;
  SearchState state;
  FindRecord found;
  int count = 0;
  for (ErrorCode e = drive.FindFirst(dir, pattern, attr::kAnyDirectory, state, found); e == kOk;
       e = FindNextEntry(state, found)) {
    if ((found.attr & attr::kDirectory) == 0 || found.name.view() == "." || found.name.view() == "..")
      continue;
    // Two directories whose long names differ only in case: a guess could
    // act on the wrong one.
    if (++count > 1) return false;
    name83.assign(found.name.view());
  }
  return count == 1;
}

}  // namespace

std::string TypedLastComponent(std::string_view local) {
  const std::string kept = ExpandPathKeepCase(local, LocalDirs());
  return kept.substr(kept.find_last_of('\\') + 1);
}

TypedPath ResolveTypedPath(std::string_view typed, std::string_view local) {
  TypedPath out;
  out.full = ExpandPath(typed);
  const std::string kept = ExpandPathKeepCase(local, LocalDirs());
  const std::vector<std::string_view> names = ComponentsOf(out.full);
  const std::vector<std::string_view> locals = ComponentsOf(kept);
  // The two forms have the same shape; where they do not (a byte before
  // the colon that is no letter), the code-page form is all there is.
  if (names.size() != locals.size() || names.empty() || out.full.compare(0, 3, kept, 0, 3) != 0 ||
      out.full[2] != '\\') {
    out.local_name = InLocale(out.full.substr(out.full.find_last_of('\\') + 1));
    return out;
  }
  out.local_name.assign(locals.back());
  if (out.full.size() > kMaxPath) return out;
  const char letter = out.full[0];
  if (letter < 'A' || letter > 'Z') return out;
  Drive* drive = DriveOfLetter(letter);
  if (drive == nullptr) return out;
  Components found;
  std::string name83;
  while (found.size() + 1 < names.size() && !names[found.size()].empty() &&
         FindTypedDir(*drive, found, names[found.size()], locals[found.size()], name83))
    found.push_back(name83);
  if (found.empty()) return out;
  std::string full = out.full.substr(0, 3);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) full += '\\';
    full += i < found.size() ? std::string_view(found[i]) : names[i];
  }
  out.full = std::move(full);
  return out;
}

}  // namespace zepho::dos
