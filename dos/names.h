// 8.3 names: validity, the alias of a host name that is not one, and the
// DOS search pattern in its fixed 11-character form.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zepho::dos {

using Fcb = std::array<char, 11>;  // base padded to 8, extension padded to 3

bool IsNameChar(unsigned char c);       // a character DOS allows in a name (ASCII)
bool IsValid83(std::string_view name);  // any case; at most one dot; ASCII only
// The same, with the national characters (bytes 0x80-0xFF) of an active
// code page allowed.
bool IsValidCodePageName(std::string_view name);
// The 8.3 name a host name has without an alias: itself when it is a valid
// 8.3 name, else with a code page active its code-page form when that is
// one; never a device name.
bool PlainName(std::string_view host_name, std::string& name83);
bool IsReservedDevice(std::string_view name);  // CON, NUL, COM1, ... (extension ignored)

// The 8.3 view of every host name of one directory, in the same order:
// valid names upper-cased, all others (and device names) an alias of up to
// 3 characters, "~" and 4 base-36 digits of a hash of the exact host name,
// plus up to 3 characters of the extension.  Unique in the directory and
// the same on every run for the same set of names.
std::vector<std::string> AssignAliases(const std::vector<std::string>& host_names);
std::string HashedAlias(std::string_view host_name, unsigned salt);
// The one hash of dos/ (64-bit FNV-1a): aliases, name lookups, and the
// check that a file still holds what was read.  `h` continues a hash.
inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t h = kFnvOffset);

// The fixed form of a name of the view ("." and ".." included).
Fcb ToFcb(std::string_view name83);
// The name of the view that a fixed form stands for.
std::string FcbToName(const Fcb& fcb);

// The same rule for a view that keeps its names in its own compact form:
// `give(i, name)` offers entry i its 8.3 name and returns false when that
// name is already given (it is then offered another).  `host(i)` must stay
// valid for the whole call.
void AssignAliases(std::size_t count, const std::function<std::string_view(std::size_t)>& host,
                   const std::function<bool(std::size_t, const Fcb&)>& give);
// The fixed form of a search pattern: "*" fills the rest of its part with
// "?"; false for a pattern that cannot match a DOS name (a part too long,
// a character DOS refuses, an empty pattern).
bool PatternToFcb(std::string_view pattern, Fcb& out);
bool HasWildcard(std::string_view pattern);
// "?" matches any character, the padding blank included.
bool FcbMatch(const Fcb& pattern, const Fcb& name);

// The last component of a path as a search looks for it.
struct NamePattern {
  std::string name;         // in the code page, upper case (what 8.3 names are matched with)
  std::string local;        // as typed, in the locale's encoding (what long names are matched with)
  bool short_form = false;  // IsShortPattern(name)
  bool wild = false;        // holds "*" or "?"
  // Without wildcards: an entry whose long name is exactly `local` (or
  // `local` without a final ".") is the one named, before any case folding.
  bool exact_first = false;
  Fcb fcb{};  // of `name`, when short_form
};
// `typed`: a name as the user typed it, matched by the rules above; else
// a name the programs made (from names found) that matches as 8.3 names
// do wherever it can be one.
NamePattern MakeNamePattern(std::string_view name, std::string_view local, bool typed);
// Whether `long_name` is exactly what a pattern without wildcards names.
bool ExactlyNamed(const NamePattern& p, std::string_view long_name);
// Whether an entry of 8.3 name `name` and long name `long_name` (its
// 8.3 name in the locale's encoding when it has none) matches.
bool PatternMatches(const NamePattern& p, const Fcb& name, std::string_view long_name);

// A name that a new file or directory may be given: valid 8.3, not a device.
bool IsCreatableName(std::string_view name);

}  // namespace zepho::dos
