/*
 * Turns command-line names into stored file and exception specifications, then readies each file
 * specification for its search. AddFileSpec and AddExceptionSpec check length and count before
 * storing a name and its locale form side by side, so both vectors share indices. MatchWildcard
 * compares padded 8.3 fields, and Excepted falls back to long-name matching.
 */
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

std::string_view LastComponent(std::string_view path) {
  // The text after the last backslash or colon, or the whole path: "C:\DIR\*.TXT" gives "*.TXT",
  // "B:NAME" gives "NAME".
  const std::size_t cut = path.find_last_of("\\:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool NamesDirectory(std::string_view name, std::string_view local, std::uint16_t mask) {
  dos::FindRecord found;
  const std::string_view last = LastComponent(name);
  if (last == "." || last == "..") {
    // The entries of that directory, as the search finds them.
    if (!FindEntry(name, mask, found)) return false;
  } else {
    // Other names are resolved by the rules for typed names, and the search also gets the typed
    // last component.
    const dos::TypedPath path = dos::ResolveTypedPath(name, local);
    dos::SearchState state;
    if (dos::FindFirstEntry(path.full, mask, state, found, path.local_name) != dos::kOk) return false;
  }
  // A failed search counts as no directory, so the name stays a plain specification.
  return (found.attr & dos::attr::kDirectory) != 0;
}

// A drive or directory alone means all of its files.
std::string CompleteSpec(std::string_view typed) {
  std::string pattern(typed);
  // "A:" becomes "A:*.*" and "DOCS\" becomes "DOCS\*.*"; an empty text stays empty.
  if (!pattern.empty() && (pattern.back() == ':' || pattern.back() == '/' || pattern.back() == '\\'))
    pattern += "*.*";
  return pattern;
}

// One field of an 8.3 name, padded with spaces or cut to `width`.
std::string Field(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  // resize pads a short text with spaces; substr has already cut a long one, so "LONGFILENAME"
  // keeps "LONGFILE".
  field.resize(width, ' ');
  // As the drives match names: with a code page, national letters too,
  // so that an exception typed in small letters keeps its file.
  for (char& c : field) c = static_cast<char>(dos::UpperNameByte(static_cast<unsigned char>(c)));
  return field;
}

void SplitFields(std::string_view text, std::string& base, std::string& ext) {
  // Split at the first dot: "read.me" gives "READ    " and "ME "; a name without a dot gets an
  // all-space extension.
  std::size_t dot = text.find('.');
  base = Field(text.substr(0, dot), 8);
  ext = Field(dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1), 3);
}

// Both fields come from Field with the same width, so name[i] is in range. Spec "A?" against name
// "A": at index 1 '?' meets a pad space, so no match; against "AB" it matches.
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

bool AddFileSpec(std::vector<std::string>& specs, std::vector<std::string>& locals, std::string_view name,
                 std::string_view local, std::uint16_t directory_mask) {
  // A name that is too long is skipped but returns true, so the scan goes on; the count limit
  // below ends it.
  if (name.size() > dos::kMaxPath) {
    ReportNameTooLong(name);
    return true;
  }
  if (specs.size() >= kMaxFileSpecs) {
    WriteMessage("Too many filespecs");
    return false;
  }
  std::string spec(name);
  std::string spec_local(local);
  // Only a name without wildcards is tested. A directory means all of its contents, and the grown
  // name is length-checked again.
  if (name.find_first_of("*?") == std::string_view::npos && NamesDirectory(name, local, directory_mask)) {
    spec += "\\*.*";
    spec_local += "\\*.*";
    if (spec.size() > dos::kMaxPath) {
      ReportNameTooLong(name);
      return true;
    }
  }
  specs.push_back(std::move(spec));
  locals.push_back(std::move(spec_local));
  return true;
}

bool AddExceptionSpec(std::vector<std::string>& exceptions, std::vector<std::string>& locals,
                      std::string_view name, std::string_view local) {
  if (name.find_first_of("\\/:") != std::string_view::npos) {
    WriteMessage("Drive/path not allowed in exception spec");
    return false;
  }
  if (name.size() > dos::kMaxPath || local.size() > dos::kMaxPath) {
    // Left out, it would keep nothing, and its file would go with the rest.
    dos::ReportProblem("the exception \"" + dos::ShownLocal(local) +
                       "\" is longer than a name can be (255 bytes); nothing was done");
    dos::ExitProgram(255);
  }
  if (exceptions.size() >= kMaxExceptionSpecs) {
    WriteMessage("Too many exception specs");
    return false;
  }
  exceptions.emplace_back(name);
  locals.emplace_back(local);
  return true;
}

// "*.TXT" against "NOTES.TXT": the base field starts with '*' and matches at once, and "TXT"
// equals "TXT".
bool MatchWildcard(std::string_view spec, std::string_view name) {
  std::string spec_base, spec_ext, name_base, name_ext;
  SplitFields(spec, spec_base, spec_ext);
  SplitFields(name, name_base, name_ext);
  return FieldMatches(spec_base, name_base) && FieldMatches(spec_ext, name_ext);
}

bool Excepted(std::span<const std::string> exceptions, std::span<const std::string> locals,
              const dos::FindRecord& found) {
  const std::string long_name = found.long_name.empty() ? dos::InLocale(found.name.view()) : found.long_name;
  for (std::size_t i = 0; i < exceptions.size(); ++i) {
    const std::string& exception = exceptions[i];
    const std::string_view local =
        i < locals.size() ? std::string_view(locals[i]) : std::string_view(exception);
    // An 8.3 exception matches the short name as fixed fields. Any other exception uses long-name
    // matching, which the dot entries never reach.
    if (dos::IsShortPattern(exception)) {
      if (MatchWildcard(exception, found.name.view())) return true;
      // A name without wildcards keeps its file whatever case it has.
      if (exception.find_first_of("*?") == std::string::npos && dos::MatchLongName(local, long_name))
        return true;
    } else if (found.name.view() != "." && found.name.view() != ".." &&
               dos::MatchLongName(local, long_name)) {
      return true;
    }
  }
  return false;
}

bool PrepareSpec(std::string_view typed, std::string_view local, bool typed_dirs, BareName bare,
                 const std::function<void()>& end_line, SearchSpec& out) {
  const std::string pattern = CompleteSpec(typed);
  const std::string pattern_local = CompleteSpec(local);
  if (typed_dirs) {
    dos::TypedPath path = dos::ResolveTypedPath(pattern, pattern_local);
    out.pattern = std::move(path.full);
    out.local_name = std::move(path.local_name);
  } else {
    out.pattern = ExpandPath(pattern);
    out.local_name = dos::TypedLastComponent(pattern_local);
  }
  const std::string_view last = LastComponent(out.pattern);
  // An empty or 8.3 last component keeps the parts SplitPath gives; anything else counts as a long
  // name.
  out.long_name = !last.empty() && !dos::IsShortPattern(last);
  out.parts = SplitPath(out.pattern);
  if (out.long_name) {
    // Never cut: the whole name is what the search looks for.
    const std::size_t dot = last.find('.');
    out.parts.name.assign(last.substr(0, dot));
    out.parts.ext.assign(dot == std::string_view::npos ? std::string_view() : last.substr(dot));
  }
  // "NOTES" becomes "NOTES." with kThatFile and "NOTES.*" with kAnyExtension, on both the pattern
  // and the local name.
  if (out.parts.ext.empty()) {
    out.parts.ext = bare == BareName::kThatFile ? "." : ".*";
    out.pattern += out.parts.ext;
    out.local_name += out.parts.ext;
  }
  if (out.pattern.size() > dos::kMaxPath) {
    ReportPathTooLong(DisplayCase(out.pattern), end_line);
    return false;
  }
  return true;
}

void WalkedName(std::string_view spec, std::string_view local, std::string& name, std::string& local_name) {
  const std::string full = ExpandPath(spec);
  local_name = dos::TypedLastComponent(local);
  const std::string_view last = LastComponent(full);
  // An empty or 8.3 last component is rebuilt from SplitPath's name and extension; a long name is
  // used whole.
  if (last.empty() || dos::IsShortPattern(last)) {
    const PathParts parts = SplitPath(full);
    name = parts.name + parts.ext;
  } else {
    name.assign(last);
  }
}

void ReportPathTooLong(std::string_view what, const std::function<void()>& end_line) {
  dos::Write("Path too long, ignoring ");
  dos::Write(what);
  end_line();
}

}  // namespace zepho
