// A disk image file.  One file is open once however many drive letters map
// it or its partitions: one descriptor, one lock for the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dos/disk/disk.h"

namespace zepho::dos::disk {

class ImageFile final : public Disk {
 public:
  ~ImageFile() override;  // closing lets the lock go

  [[nodiscard]] ErrorCode ReadAt(std::uint64_t at, void* buf, std::size_t n) override;
  [[nodiscard]] ErrorCode WriteAt(std::uint64_t at, const void* buf, std::size_t n) override;
  std::uint64_t size() const override { return size_; }
  bool writable() const override { return writable_; }
  const std::string& name() const override { return path_; }
  std::string read_only_why() const override { return read_only_why_; }
  bool InUseUnsaid() override;

 private:
  friend std::shared_ptr<ImageFile> OpenImage(const std::string& path, std::string& problem);

  int fd_ = -1;
  bool writable_ = false;
  // Another program (an emulator) holds byte locks on it: used read-only,
  // which is said once, at the first change refused.
  bool in_use_ = false;
  bool in_use_said_ = false;
  std::string read_only_why_;
  std::string path_;
  std::uint64_t size_ = 0;
  std::uint64_t dev_ = 0, ino_ = 0;
};

// The image at `path`, locked against other programs; the one already
// open when another letter maps the same file (compared by device and
// inode).  Null with `problem` set when it cannot be opened.
std::shared_ptr<ImageFile> OpenImage(const std::string& path, std::string& problem);

}  // namespace zepho::dos::disk
