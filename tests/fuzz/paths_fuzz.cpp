// Path expansion and splitting, and the two ways names are matched against
// wildcards: the exception test (MatchWildcard) and the directory search
// (PatternToFcb + FcbMatch).
//
// Input lines: 1 the current drive and directory ("C:GAMES\DOOM"), 2 a
// typed path, 3 a pattern, 4 a name.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/filespecs.h"
#include "dos/paths.h"
#include "dos/names.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace dos = zepho::dos;

// The current drive holds the fuzzed directory; of the others, every
// second letter is a drive at its root and the rest are not there.
class FuzzDirs : public zepho::CurrentDirSource {
 public:
  FuzzDirs(int drive, std::string dir) : drive_(drive), dir_(std::move(dir)) {}
  int CurrentDrive() const override { return drive_; }
  bool CurrentDir(int drive_number, std::string& dir) const override {
    FUZZ_CHECK(drive_number >= 1 && drive_number <= 26);
    dir.clear();
    if (drive_number == drive_ + 1) {
      dir = dir_;
      return true;
    }
    return drive_number % 2 == 1;
  }

 private:
  int drive_;
  std::string dir_;
};

char Up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

void CheckExpanded(std::string_view typed, const std::string& full, const FuzzDirs& dirs) {
  FUZZ_CHECK(full.size() >= 3);
  const char drive = typed.size() >= 2 && typed[1] == ':' ? Up(typed[0])
                                                          : static_cast<char>('A' + dirs.CurrentDrive());
  FUZZ_CHECK(full[0] == drive);
  FUZZ_CHECK(full[1] == ':' && full[2] == '\\');
  for (char c : full) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
  // No "." or ".." component is left.
  for (const std::string& part : zepho::fuzz::SplitInput(std::string_view(full).substr(3), '\\'))
    FUZZ_CHECK(part != "." && part != "..");
  // A full path expands to itself.
  FUZZ_CHECK(zepho::ExpandPath(full, dirs) == full);
}

void CheckSplit(std::string_view path) {
  const zepho::PathParts parts = zepho::SplitPath(path);
  FUZZ_CHECK(parts.name.size() <= 8);
  FUZZ_CHECK(parts.ext.size() <= 4);
  FUZZ_CHECK(parts.ext.empty() || parts.ext[0] == '.');
  FUZZ_CHECK(path.starts_with(parts.dir));
  FUZZ_CHECK(parts.dir.empty() || parts.dir.back() == '\\' || parts.dir.back() == ':');
  const std::string_view rest = path.substr(parts.dir.size());
  FUZZ_CHECK(rest.find_first_of("\\:") == std::string_view::npos);
  FUZZ_CHECK(rest.starts_with(parts.name));
  // Uncut parts give the path back.
  const std::size_t dot = rest.find('.');
  const std::size_t base = dot == std::string_view::npos ? rest.size() : dot;
  if (base <= 8 && rest.size() - base <= 4) FUZZ_CHECK(parts.dir + parts.name + parts.ext == path);
}

void CheckMatch(std::string_view spec, std::string_view name) {
  const bool matched = zepho::MatchWildcard(spec, name);
  dos::Fcb pattern;
  const bool usable = dos::PatternToFcb(spec, pattern);
  if (!dos::IsValid83(name)) return;
  FUZZ_CHECK(zepho::MatchWildcard(name, name));
  FUZZ_CHECK(zepho::MatchWildcard("*.*", name));
  const dos::Fcb fcb = dos::ToFcb(name);
  dos::Fcb self;
  FUZZ_CHECK(dos::PatternToFcb(name, self) && dos::FcbMatch(self, fcb));
  if (!usable) return;
  // "?" needs a character in the exception test but not in a search, so the
  // search finds at least what the exception test accepts, and without "?"
  // exactly that.
  if (matched) FUZZ_CHECK(dos::FcbMatch(pattern, fcb));
  if (spec.find('?') == std::string_view::npos) FUZZ_CHECK(matched == dos::FcbMatch(pattern, fcb));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines = zepho::fuzz::SplitInput(zepho::fuzz::AsText(data, size), '\n');
  lines.resize(std::max<std::size_t>(lines.size(), 4));
  std::string_view current = lines[0];
  int drive = 2;
  if (current.size() >= 2 && current[1] == ':') {
    const char letter = Up(current[0]);
    drive = letter >= 'A' && letter <= 'Z' ? letter - 'A' : static_cast<unsigned char>(letter) % 26;
    current.remove_prefix(2);
  }
  const FuzzDirs dirs(drive, std::string(current));
  const std::string_view typed = lines[1];

  const std::string full = zepho::ExpandPath(typed, dirs);
  CheckExpanded(typed, full, dirs);
  CheckSplit(typed);
  CheckSplit(full);

  CheckMatch(lines[2], lines[3]);
  const zepho::PathParts parts = zepho::SplitPath(full);
  CheckMatch(lines[2], parts.name + parts.ext);
  CheckMatch(parts.name + parts.ext, lines[3]);
  return 0;
}
