// A disk as the file systems see it: bytes by offset, whatever holds them
// (an image file, or memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/dos.h"

namespace zepho::dos::disk {

class Disk {
 public:
  Disk() = default;
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;
  virtual ~Disk();

  // All `n` bytes at `at`, or kReadFault (kWriteFault) with problem()
  // saying why.  Nothing past size() is ever read or written.
  [[nodiscard]] virtual ErrorCode ReadAt(std::uint64_t at, void* buf, std::size_t n) = 0;
  [[nodiscard]] virtual ErrorCode WriteAt(std::uint64_t at, const void* buf, std::size_t n) = 0;
  virtual std::uint64_t size() const = 0;
  virtual bool writable() const = 0;
  // What messages call it (an image's path).
  virtual const std::string& name() const = 0;
  // Why it is only read, as a clause for a refusal's note ("the image ...
  // is on a read-only file system"); empty when that is not known.
  virtual std::string read_only_why() const { return {}; }
  // True once in the run, the first time asked, when it is only read
  // because another program uses it (which is then said).
  virtual bool InUseUnsaid() { return false; }

  // Why the last ReadAt or WriteAt failed, in a few words.
  const std::string& problem() const { return problem_; }

 protected:
  bool Fits(std::uint64_t at, std::size_t n) const { return at <= size() && n <= size() - at; }
  std::string problem_;
};

}  // namespace zepho::dos::disk
