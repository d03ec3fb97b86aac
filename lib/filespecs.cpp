#include "lib/filespecs.h"

#include "dos/dos.h"
#include "lib/options.h"
#include "lib/search.h"
#include "lib/text.h"

namespace zepho {

namespace {

// A name longer than a path may be is never kept in a cut form: cut, it
// could name another file.
void ReportNameTooLong(std::string_view name) {
  std::string line = "Path too long, ignoring ";
  line += name;
  WriteMessage(line);
}

bool NamesDirectory(std::string_view name, std::uint16_t mask) {
  dos::FindRecord found;
  return FindEntry(name, mask, found) && (found.attr & dos::attr::kDirectory) != 0;
}

// One field of an 8.3 name, padded with spaces or cut to `width`.
std::string Field(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  // As the drives match names: with a code page, national letters too,
  // so that an exception typed in small letters keeps its file.
  for (char& c : field) c = static_cast<char>(dos::UpperNameByte(static_cast<unsigned char>(c)));
  return field;
}

void SplitFields(std::string_view text, std::string& base, std::string& ext) {
  std::size_t dot = text.find('.');
  base = Field(text.substr(0, dot), 8);
  ext = Field(dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1), 3);
}

bool FieldMatches(const std::string& spec, const std::string& name) {
  for (std::size_t i = 0; i < spec.size(); ++i) {
    if (spec[i] == '*') return true;
    if (spec[i] == '?') {
      if (name[i] == ' ') return false;
    } else if (spec[i] != name[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool AddFileSpec(std::vector<std::string>& specs, std::string_view name, std::uint16_t directory_mask) {
  if (name.size() > dos::kMaxPath) {
    ReportNameTooLong(name);
    return true;
  }
  if (specs.size() >= kMaxFileSpecs) {
    WriteMessage("Too many filespecs");
    return false;
  }
  std::string spec(name);
  if (name.find_first_of("*?") == std::string_view::npos && NamesDirectory(name, directory_mask)) {
    spec += "\\*.*";
    if (spec.size() > dos::kMaxPath) {
      ReportNameTooLong(name);
      return true;
    }
  }
  specs.push_back(std::move(spec));
  return true;
}

bool AddExceptionSpec(std::vector<std::string>& exceptions, std::string_view name) {
  if (name.find_first_of("\\/:") != std::string_view::npos) {
    WriteMessage("Drive/path not allowed in exception spec");
    return false;
  }
  if (name.size() > dos::kMaxPath) {
    ReportNameTooLong(name);
    return true;
  }
  if (exceptions.size() >= kMaxExceptionSpecs) {
    WriteMessage("Too many exception specs");
    return false;
  }
  exceptions.emplace_back(name);
  return true;
}

bool MatchWildcard(std::string_view spec, std::string_view name) {
  std::string spec_base, spec_ext, name_base, name_ext;
  SplitFields(spec, spec_base, spec_ext);
  SplitFields(name, name_base, name_ext);
  return FieldMatches(spec_base, name_base) && FieldMatches(spec_ext, name_ext);
}

bool Excepted(std::span<const std::string> exceptions, std::string_view name) {
  for (const std::string& exception : exceptions)
    if (MatchWildcard(exception, name)) return true;
  return false;
}

bool PrepareSpec(std::string_view typed, BareName bare, const std::function<void()>& end_line,
                 SearchSpec& out) {
  std::string pattern(typed);
  if (!pattern.empty() && (pattern.back() == ':' || pattern.back() == '/' || pattern.back() == '\\'))
    pattern += "*.*";
  out.pattern = ExpandPath(pattern);
  out.parts = SplitPath(out.pattern);
  if (out.parts.ext.empty()) {
    out.parts.ext = bare == BareName::kThatFile ? "." : ".*";
    out.pattern += out.parts.ext;
  }
  if (out.pattern.size() > dos::kMaxPath) {
    ReportPathTooLong(DisplayCase(out.pattern), end_line);
    return false;
  }
  return true;
}

void ReportPathTooLong(std::string_view what, const std::function<void()>& end_line) {
  dos::Write("Path too long, ignoring ");
  dos::Write(what);
  end_line();
}

}  // namespace zepho
