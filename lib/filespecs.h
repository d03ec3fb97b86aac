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

#include "dos/paths.h"

namespace zepho {

inline constexpr std::size_t kMaxFileSpecs = 20;
inline constexpr std::size_t kMaxExceptionSpecs = 20;

// Adds a file specification; a name without wildcards that the search with
// `directory_mask` finds as a directory means that directory's contents.
// A name too long to keep whole is reported and skipped, never stored cut.
// False after an error that ends the scan (its message is written).
bool AddFileSpec(std::vector<std::string>& specs, std::string_view name, std::uint16_t directory_mask);
// Adds an exception specification: a bare name pattern, stored as typed.
// False after an error that ends the scan (its message is written).
bool AddExceptionSpec(std::vector<std::string>& exceptions, std::string_view name);

// True when `name` (a found entry) matches the exception `spec`: base and
// extension compared as fixed 8.3 fields, case ignored.  "?" needs a
// character; "*" accepts the rest of its field and never crosses the dot.
bool MatchWildcard(std::string_view spec, std::string_view name);
// True when any of `exceptions` matches `name`.
bool Excepted(std::span<const std::string> exceptions, std::string_view name);

// What a name without an extension stands for.
enum class BareName {
  kThatFile,      // exactly that name: "NAME" searches "NAME."
  kAnyExtension,  // any extension: "NAME" searches "NAME.*"
};

// A file specification as it is searched.
struct SearchSpec {
  std::string pattern;  // expanded, with its extension
  PathParts parts;      // of the pattern; dir ends in a backslash
};

// Makes a file specification ready for its search: a drive or directory
// alone means all of its files, the path is expanded, and a bare name gets
// an extension as `bare` says.  A pattern too long to search is reported
// and never searched in a cut form: then false.
bool PrepareSpec(std::string_view typed, BareName bare, const std::function<void()>& end_line,
                 SearchSpec& out);
// "Path too long, ignoring " and `what`, ended by `end_line`.
void ReportPathTooLong(std::string_view what, const std::function<void()>& end_line);

}  // namespace zepho
