// The DOS attributes a host entry keeps in its user.DOSATTRIB extended
// attribute, for the bits the Linux mode cannot hold.  Every read, check
// and write of that attribute is here.
#pragma once

#include <cstdint>
#include <string>

namespace zepho::dos::host {

// The stored bits of the entry at `path`; false when it has none we trust
// (the defaults then apply).
bool ReadStoredAttr(const std::string& path, std::uint8_t& bits);
// The same for `name` in the directory open as `dirfd`, whose path is
// `dir_path`.
bool ReadStoredAttrAt(int dirfd, const char* name, const std::string& dir_path, std::uint8_t& bits);
// The same for an open file.
bool ReadStoredAttrFd(int fd, std::uint8_t& bits);

// Stores `bits` for the entry at `path`, not through a link; false with
// errno set when it cannot.
bool WriteStoredAttr(const std::string& path, std::uint8_t bits);
// The same for an open file.
bool WriteStoredAttrFd(int fd, std::uint8_t bits);

}  // namespace zepho::dos::host
