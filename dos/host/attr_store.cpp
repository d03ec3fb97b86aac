#include "dos/host/attr_store.h"

#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/host/host_path.h"

namespace zepho::dos::host {

namespace {

constexpr const char* kAttrName = "user.DOSATTRIB";

// Stored attribute bits: the text "0x" and hex digits, possibly followed by
// a NUL and a binary part.  Anything else, or a number beyond the attribute
// bits, is not ours to trust: the defaults apply.
bool ParseStoredAttr(char* buf, ssize_t n, std::uint8_t& bits) {
  if (n <= 2 || buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return false;
  unsigned value = 0;
  ssize_t i = 2;
  for (; i < n && buf[i] != '\0'; ++i) {
    const char c = buf[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > attr::kAll) return false;
  }
  if (i == 2) return false;
  bits =
      static_cast<std::uint8_t>(value & (attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kArchive));
  return true;
}

// The text stored: "0x" and the bits in hex.
struct StoredText {
  explicit StoredText(std::uint8_t bits) {
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(bits));
  }
  char text[16];
};

}  // namespace

bool ReadStoredAttr(const std::string& path, std::uint8_t& bits) {
  char buf[256];
  return ParseStoredAttr(buf, getxattr(path.c_str(), kAttrName, buf, sizeof buf - 1), bits);
}

// Relative to the open directory (getxattrat, Linux 6.13): no walk of the
// whole path for every entry.  Older kernels, or a sandbox that refuses
// the call, take the path.
bool ReadStoredAttrAt(int dirfd, const char* name, const std::string& dir_path, std::uint8_t& bits) {
  static bool at_works = true;
  if (at_works) {
    struct {
      std::uint64_t value;
      std::uint32_t size;
      std::uint32_t flags;
    } args;
    char buf[256];
    args.value = reinterpret_cast<std::uintptr_t>(buf);
    args.size = sizeof buf - 1;
    args.flags = 0;
    constexpr long kGetXattrAt = 464;
    const long n = syscall(kGetXattrAt, dirfd, name, 0, kAttrName, &args, sizeof args);
    if (n >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL))
      return ParseStoredAttr(buf, n, bits);
    at_works = false;
  }
  return ReadStoredAttr(JoinHost(dir_path, name), bits);
}

bool ReadStoredAttrFd(int fd, std::uint8_t& bits) {
  char buf[256];
  return ParseStoredAttr(buf, fgetxattr(fd, kAttrName, buf, sizeof buf - 1), bits);
}

bool WriteStoredAttr(const std::string& path, std::uint8_t bits) {
  const StoredText stored(bits);
  return lsetxattr(path.c_str(), kAttrName, stored.text, std::strlen(stored.text), 0) == 0;
}

bool WriteStoredAttrFd(int fd, std::uint8_t bits) {
  const StoredText stored(bits);
  return fsetxattr(fd, kAttrName, stored.text, std::strlen(stored.text), 0) == 0;
}

}  // namespace zepho::dos::host
