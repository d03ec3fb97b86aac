// The names of the command line: file specifications, and after /E the
// exception specifications; and the test of a found name against an
// exception specification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace zepho
