// The names of the command line: file specifications, and after /E the
// exception specifications; each file specification made ready for its
// search, and the test of a found name against the exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/paths.h"

namespace zepho {

inline constexpr std::size_t kMaxFileSpecs = 20;
inline constexpr std::size_t kMaxExceptionSpecs = 20;

// Adds a file specification (`local`: the same as typed, in the locale's
// encoding, kept in `locals`); a name without wildcards that the search
// with `directory_mask` finds as a directory means that directory's
// contents.  A name too long to keep whole is reported and skipped, never
// stored cut.  False after an error that ends the scan (its message is
// written).
bool AddFileSpec(std::vector<std::string>& specs, std::vector<std::string>& locals, std::string_view name,
                 std::string_view local, std::uint16_t directory_mask);
// Adds an exception specification: a bare name pattern, stored as typed.
// False after an error that ends the scan (its message is written).  An
// exception too long to use refuses the whole run (exit code 255): left
// out, it would let its file be deleted.
bool AddExceptionSpec(std::vector<std::string>& exceptions, std::vector<std::string>& locals,
                      std::string_view name, std::string_view local);

// True when `name` (a found entry) matches the exception `spec`: base and
// extension compared as fixed 8.3 fields, case ignored.  "?" needs a
// character; "*" accepts the rest of its field and never crosses the dot.
bool MatchWildcard(std::string_view spec, std::string_view name);
// True when any exception keeps the entry `found`: an exception that is an
// 8.3 name or pattern keeps what MatchWildcard matches, one without
// wildcards also the entries of that long name in any case; any other
// exception keeps the entries whose long name it matches (never cut to
// 8.3).  `locals` are the exceptions as typed; `found` has its long name
// (dos::SetLongNamesForMatching).
bool Excepted(std::span<const std::string> exceptions, std::span<const std::string> locals,
              const dos::FindRecord& found);

// What a name without an extension stands for.
enum class BareName {
  kThatFile,      // exactly that name: "NAME" searches "NAME."
  kAnyExtension,  // any extension: "NAME" searches "NAME.*"
};

// A file specification as it is searched.
struct SearchSpec {
  std::string pattern;  // expanded, with its extension
  PathParts parts;      // of the pattern; dir ends in a backslash
  // The last component of the pattern as typed, in the locale's encoding,
  // with its extension: what the search matches long names with.
  std::string local_name;
  bool long_name = false;  // the last component is no 8.3 name: not cut
};

// Makes a file specification ready for its search: a drive or directory
// alone means all of its files, the path is expanded, and a bare name gets
// an extension as `bare` says.  `local` is the same path as typed, in the
// locale's encoding.  With `typed_dirs` the directories are as the user
// typed them and are looked up by the rules for typed names; else they
// are the 8.3 names of directories found.  A pattern too long to search is
// reported and never searched in a cut form: then false.
bool PrepareSpec(std::string_view typed, std::string_view local, bool typed_dirs, BareName bare,
                 const std::function<void()>& end_line, SearchSpec& out);
// The name and extension that a walked directory is searched for, in
// both forms, for a file specification and the same as typed (`local`):
// an 8.3 pattern's parts as SplitPath cuts them, any other whole.
void WalkedName(std::string_view spec, std::string_view local, std::string& name, std::string& local_name);
// "Path too long, ignoring " and `what`, ended by `end_line`.
void ReportPathTooLong(std::string_view what, const std::function<void()>& end_line);

}  // namespace zepho
