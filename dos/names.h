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

// A name that a new file or directory may be given: valid 8.3, not a device.
bool IsCreatableName(std::string_view name);

}  // namespace zepho::dos
