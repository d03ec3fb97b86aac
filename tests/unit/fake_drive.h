// A drive held in memory, for the error paths a real device gives only when
// it fails: any call of a chosen operation can fail with a chosen DOS error,
// the disk can be full, and a file can vanish right after a search found it.
// Searches, attributes and refusals behave as on a FAT volume.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drive.h"

namespace zepho::dos {

class FakeDrive : public Drive {
 public:
  enum class Op { kOpen, kRead, kWrite, kLength, kTruncate, kClose, kSetAttr, kErase, kReplace, kFind };

  FakeDrive();
  ~FakeDrive() override;

  // Paths are relative to the root, components separated by a backslash,
  // any case; a file's missing directories are made on the way.
  void AddDir(std::string_view path, std::uint8_t attr = attr::kDirectory);
  void AddFile(std::string_view path, std::string_view data, std::uint8_t attr = attr::kArchive);
  void Remove(std::string_view path);

  // The `nth` call (from 1) of `op` fails with `error`; with `file`, only
  // the calls on that file are counted.  Reads, writes, lengths, truncations
  // and closes count per call on an open file, the others per call on the
  // drive.
  void FailNth(Op op, int nth, ErrorCode error, std::string_view file = {});
  // Writes that would need more than `bytes` of new space store what fits
  // and fail as on a full disk; shortening or erasing a file frees space.
  void SetFreeSpace(std::uint64_t bytes);
  // The file is gone as soon as a search has returned it.
  void VanishWhenFound(std::string_view path);

  // What the drive holds now: nullopt for a path that is not there.
  std::optional<std::string> Content(std::string_view path) const;
  std::optional<std::uint8_t> Attr(std::string_view path) const;
  // Every entry but the dot entries, one line each in directory order,
  // directories before what they hold: W1\A.TXT 20 "text" (bytes outside
  // printable ASCII as \xNN; long data as its start, size and a hash).
  std::string Listing() const;
  // How often `op` was called, failed calls included.
  int Calls(Op op) const;

  [[nodiscard]] ErrorCode FindFirst(const Components& dir, std::string_view pattern, std::uint16_t mask, SearchState& state,
                      FindRecord& out) override;
  [[nodiscard]] ErrorCode GetAttr(const Components& path, std::uint8_t& attr) override;
  [[nodiscard]] ErrorCode SetAttr(const Components& path, std::uint8_t attr) override;
  [[nodiscard]] ErrorCode Erase(const Components& path) override;
  [[nodiscard]] ErrorCode Replace(const Components& from, const Components& to) override;
  [[nodiscard]] ErrorCode MakeDir(const Components& path) override;
  [[nodiscard]] ErrorCode Open(const Components& path, OpenMode mode, std::unique_ptr<FileHandle>& file) override;

  // The stamp every entry gets when it is made or changed.
  static const PackedDateTime kStamp;

  struct Node;

 private:
  friend class FakeFile;
  friend class FakeCursor;

  // The error injected into this call of `op`, or kOk.
  [[nodiscard]] ErrorCode Check(Op op, const Components& path);
  // The directory `count` components of `path` lead to, or null.
  Node* WalkDirs(const Components& path, std::size_t count) const;
  // The live entry named by the last component, or null (`error` says why).
  Node* FindEntry(const Components& path, ErrorCode& error) const;
  Node* MakeEntry(Node& dir, const std::string& name, std::uint8_t attr);
  // Grows or shrinks a file's data within the free space; false when the
  // disk is full (the data then holds what fitted).
  bool Resize(Node& file, std::uint64_t size);
  void Found(Node& dir, Node& entry);

  struct Fault {
    Op op;
    int nth;
    ErrorCode error;
    Components file;
    int seen = 0;
  };
  std::unique_ptr<Node> root_;
  std::vector<Fault> faults_;
  std::map<Op, int> calls_;
  std::optional<std::uint64_t> free_;
  std::set<Components> vanishing_;
};

}  // namespace zepho::dos
