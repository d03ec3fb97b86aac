// An open file of a FAT volume.  Only appending is ever asked for: the
// files written are written anew.  What is written waits in memory until
// it is 64 KiB, or until Close (or the destructor) writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "dos/fat/fat_volume.h"

namespace zepho::dos::fat {

class FatFile : public FileHandle {
 public:
  // The file of slot `index` of the directory `dir_key`.
  FatFile(std::shared_ptr<Volume> volume, std::uint32_t dir_key, std::size_t index, bool writable)
      : volume_(std::move(volume)), dir_key_(dir_key), index_(index), writable_(writable) {}
  // Closes the file if Close was not called: nothing written is lost.
  ~FatFile() override;

  // `damage` says why a damaged entry cannot be opened.
  [[nodiscard]] ErrorCode Init(std::string& damage);

  static std::string ShortChain(std::uint64_t size, std::uint64_t room);

  [[nodiscard]] ErrorCode Read(char* buf, std::size_t n, std::size_t& got) override;
  [[nodiscard]] ErrorCode Write(const char* buf, std::size_t n) override;
  [[nodiscard]] ErrorCode Seek(std::uint64_t position) override;
  [[nodiscard]] ErrorCode Length(std::uint64_t& length) override;
  [[nodiscard]] ErrorCode Truncate() override;
  [[nodiscard]] ErrorCode Close() override;

 private:
  std::uint32_t ClusterBytes() const { return volume_->geometry().cluster_bytes; }
  int type() const { return volume_->geometry().type; }
  [[nodiscard]] ErrorCode FlushPending();
  [[nodiscard]] ErrorCode Fail(ErrorCode e, std::size_t had);
  [[nodiscard]] ErrorCode WriteEntry(bool closing = false);

  std::shared_ptr<Volume> volume_;
  std::uint32_t dir_key_;
  std::size_t index_;
  bool writable_;
  std::uint32_t first_ = 0;
  std::uint32_t size_ = 0;
  std::vector<std::uint32_t> chain_;
  std::uint64_t pos_ = 0;
  std::string pending_;
  bool modified_ = false;
  bool built_ = false;  // the chain was allocated by this handle
};

}  // namespace zepho::dos::fat
