// A disk held in memory: an image's bytes without a file, for tests and
// the fuzzer (no system call per access).
#pragma once

#include <cstdint>
#include <string>

#include "dos/disk/disk.h"

namespace zepho::dos::disk {

class MemoryDisk : public Disk {
 public:
  // `bytes`, then zeros up to `size` (if larger): only what is written
  // past `bytes` takes memory, so a short start can stand for a large
  // volume.
  MemoryDisk(std::string bytes, std::uint64_t size, std::string name, bool writable = true);

  [[nodiscard]] ErrorCode ReadAt(std::uint64_t at, void* buf, std::size_t n) override;
  [[nodiscard]] ErrorCode WriteAt(std::uint64_t at, const void* buf, std::size_t n) override;
  std::uint64_t size() const override { return size_; }
  bool writable() const override { return writable_; }
  const std::string& name() const override { return name_; }

  // The bytes up to the last one ever given or written; all after it are
  // zeros.
  const std::string& stored() const { return bytes_; }

 private:
  std::string bytes_;
  std::uint64_t size_;
  std::string name_;
  bool writable_;
};

}  // namespace zepho::dos::disk
