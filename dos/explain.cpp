// Why a typed path found nothing: the words a newcomer needs, worked out
// only after a search came back empty, so a run that finds its files pays
// nothing for them.
#include <string>
#include <string_view>
#include <vector>

#include "dos/internal.h"

namespace zepho::dos {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

// Splits text typed without its backslashes into directories that exist
// below `dir` and a last part that names something there.  Directory
// listings are bounded, so a name that cannot be split costs little.
class Splitter {
 public:
  // `dir` is a DOS directory ending in a backslash; `rest` is in the
  // locale's encoding.  On success `parts` holds the typed pieces.
  bool Split(const std::string& dir, std::string_view rest, std::vector<std::string_view>& parts) {
    if (!parts.empty() && Names(dir, rest)) return true;
    if (budget_ <= 0) return false;
    --budget_;
    std::vector<std::pair<std::string, std::string>> dirs;  // 8.3 name, name as it may be typed
    SearchState state;
    FindRecord rec;
    for (ErrorCode e = FindFirstEntry(dir + "*.*", attr::kAnyDirectory, state, rec); e == kOk;
         e = FindNextEntry(state, rec)) {
      if ((rec.attr & attr::kDirectory) == 0 || rec.name.view() == "." || rec.name.view() == "..") continue;
      dirs.emplace_back(rec.name.str(), InLocale(rec.name.view()));
      if (!rec.long_name.empty()) dirs.emplace_back(rec.name.str(), rec.long_name);
    }
    for (const auto& [name83, typed] : dirs) {
      if (typed.size() >= rest.size() || !StartsWithNoCase(rest, typed)) continue;
      parts.push_back(rest.substr(0, typed.size()));
      if (Split(dir + name83 + "\\", rest.substr(typed.size()), parts)) return true;
      parts.pop_back();
    }
    return false;
  }

 private:
  // Whether `name` (as typed) names or matches an entry of `dir`.
  static bool Names(const std::string& dir, std::string_view name) {
    std::string oem;
    if (!FromLocale(name, oem)) return false;
    SearchState state;
    FindRecord rec;
    return FindFirstEntry(dir + oem, attr::kAnyDirectory, state, rec, name) == kOk;
  }

  int budget_ = 64;
};

}  // namespace

std::string MissingPathReason(std::string_view full) {
  if (full.size() < 2 || full[1] != ':') return {};
  const int index = full[0] - 'A';
  if (!DriveMapped(index))
    return std::string("drive ") + InLocale(full.substr(0, 1)) + ": is not mapped; " + DriveMapText();
  if (full.size() < 3 || full[2] != '\\') return {};
  std::string dir(full.substr(0, 3));
  std::string_view rest = full.substr(3);
  for (std::size_t bs = rest.find('\\'); bs != std::string_view::npos; bs = rest.find('\\')) {
    const std::string_view name = rest.substr(0, bs);
    rest.remove_prefix(bs + 1);
    if (name.empty()) return {};
    const std::string shown_dir = InLocale(dir);
    if (HasWildcard(name)) return shown_dir + " has no directory " + InLocale(name);
    SearchState state;
    FindRecord rec;
    const ErrorCode e = FindFirstEntry(dir + std::string(name), attr::kAnyDirectory, state, rec);
    if (e == kOk && (rec.attr & attr::kDirectory) == 0)
      return InLocale(dir) + InLocale(name) + " is a file, not a directory";
    // An unreadable directory or a damaged image is said by its drive.
    if (e != kOk)
      return e == kFileNotFound || e == kNoMoreFiles ? shown_dir + " has no directory " + InLocale(name)
                                                     : std::string();
    dir.append(name);
    dir += '\\';
  }
  return {};
}

std::string ShellQuotingHint(std::string_view local) {
  if (local.empty() || local.find_first_of("\\/") != std::string_view::npos) return {};
  std::string_view rest = local;
  std::string drive;
  const bool has_drive =
      local.size() > 2 && local[1] == ':' && Lower(local[0]) >= 'a' && Lower(local[0]) <= 'z';
  if (has_drive) {
    drive.assign(1, static_cast<char>(Lower(local[0]) - 'a' + 'A'));
    rest.remove_prefix(2);
  } else {
    drive.assign(1, static_cast<char>('A' + CurrentDrive()));
  }
  const int index = drive[0] - 'A';
  if (rest.find(':') != std::string_view::npos || !DriveMapped(index)) return {};
  const std::string lead = "nothing matches " + std::string(local) +
                           ": a Linux shell removes the backslashes of a path typed without quotes; ";
  // The root first where a drive was typed (C:\GAMES\DOOM), the current
  // directory first where none was (GAMES\DOOM).
  std::string current;
  if (!CurrentDir(index + 1, current)) return {};
  const std::string here = current.empty() ? std::string("\\") : "\\" + current + "\\";
  std::vector<std::string> starts = {"\\", here};
  if (!has_drive) std::swap(starts[0], starts[1]);
  const bool had_long_names = LongNamesFilled();
  SetLongNamesForMatching(true);
  Splitter splitter;
  std::string meant;
  for (std::size_t i = 0; i < starts.size() && meant.empty(); ++i) {
    if (i == 1 && starts[1] == starts[0]) break;
    std::vector<std::string_view> parts;
    if (!splitter.Split(drive + ":" + starts[i], rest, parts)) continue;
    // Relative where it was found below the current directory, unless a
    // drive was typed and the current directory is its root.
    meant = has_drive ? drive + ":" : std::string();
    if (starts[i] != here || (has_drive && here == "\\")) meant += "\\";
    std::size_t used = 0;
    for (std::string_view part : parts) {
      meant.append(part);
      meant += '\\';
      used += part.size();
    }
    meant.append(rest.substr(used));
    if (has_drive) meant.replace(0, 1, local.substr(0, 1));
  }
  SetLongNamesForMatching(had_long_names);
  if (!meant.empty()) return lead + "type '" + meant + "'";
  // Without a match on the drive: a drive letter followed by more than an
  // 8.3 name holds looks like several names run together.
  if (!has_drive) return {};
  const std::size_t dot = rest.find('.');
  const std::size_t stem = dot == std::string_view::npos ? rest.size() : dot;
  const bool long_run =
      stem > 8 || (dot != std::string_view::npos &&
                   (rest.size() - dot - 1 > 3 || rest.find('.', dot + 1) != std::string_view::npos));
  if (!long_run) return {};
  return lead + "put DOS paths in single quotes, as in '" + drive + ":\\GAMES\\DOOM'";
}

}  // namespace zepho::dos
