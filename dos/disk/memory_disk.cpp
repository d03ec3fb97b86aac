/*
 * Serves a disk from a string that grows only as far as writes reach: reads give zeros beyond the
 * stored bytes, and both reads and writes stay within the declared size.
 */
#include "dos/disk/memory_disk.h"

#include <algorithm>
#include <cstring>

namespace zepho::dos::disk {

MemoryDisk::MemoryDisk(std::string bytes, std::uint64_t size, std::string name, bool writable)
    : bytes_(std::move(bytes)),
      size_(std::max<std::uint64_t>(size, bytes_.size())),
      name_(std::move(name)),
      writable_(writable) {}

ErrorCode MemoryDisk::ReadAt(std::uint64_t at, void* buf, std::size_t n) {
  if (!Fits(at, n)) {
    problem_ = "it ended early";
    return kReadFault;
  }
  char* p = static_cast<char*>(buf);
  // Copies the stored part and zero-fills the rest; e.g. 100 bytes stored, at 90 and n 20 copy 10
  // bytes, then 10 zeros.
  const std::size_t held = at < bytes_.size() ? std::min<std::size_t>(n, bytes_.size() - at) : 0;
  if (held != 0) std::memcpy(p, bytes_.data() + at, held);
  std::memset(p + held, 0, n - held);
  return kOk;
}

ErrorCode MemoryDisk::WriteAt(std::uint64_t at, const void* buf, std::size_t n) {
  if (!writable_ || !Fits(at, n)) {
    problem_ = writable_ ? "past the end of the disk" : "the disk is only read";
    return kWriteFault;
  }
  if (n == 0) return kOk;
  // Grows the store to the write's end, zero-filling any gap; Fits keeps at + n within size_.
  if (at + n > bytes_.size()) bytes_.resize(at + n, '\0');
  std::memcpy(bytes_.data() + at, buf, n);
  return kOk;
}

}  // namespace zepho::dos::disk
