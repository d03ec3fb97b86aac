// The backend side of the platform layer: one Drive per mapped letter.
// Paths reach a backend already expanded and split into components (upper
// case, no "." or ".." left, the drive's root excluded).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/names.h"

namespace zepho::dos {

class FileHandle {
 public:
  virtual ~FileHandle() = default;
  [[nodiscard]] virtual ErrorCode Read(char* buf, std::size_t n, std::size_t& got) = 0;
  [[nodiscard]] virtual ErrorCode Write(const char* buf, std::size_t n) = 0;
  [[nodiscard]] virtual ErrorCode Seek(std::uint64_t position) = 0;
  [[nodiscard]] virtual ErrorCode Length(std::uint64_t& length) = 0;
  [[nodiscard]] virtual ErrorCode Truncate() = 0;  // at the current position
  [[nodiscard]] virtual ErrorCode Close() = 0;
};

enum class OpenMode { kRead, kReadWrite, kCreate };

// One file being rewritten through a temporary file of its directory (see
// dos::FileRewrite for what a backend must guarantee).
class Rewrite {
 public:
  virtual ~Rewrite() = default;
  [[nodiscard]] virtual ErrorCode Read(char* buf, std::size_t n, std::size_t& got) = 0;
  [[nodiscard]] virtual ErrorCode Write(const char* buf, std::size_t n) = 0;
  // Puts the temporary file in place of the old one with `attr`, or removes
  // both when `remove`; kSharingViolation when the old file changed.  With
  // `take_appended`, bytes appended to the old file since it was read are
  // copied to the new one as they are (which is then kept).
  [[nodiscard]] virtual ErrorCode Commit(std::uint8_t attr, bool remove, bool take_appended) = 0;
  virtual void Abandon() = 0;
};

using Components = std::vector<std::string>;

// Starts a search with `cursor`'s first entry; kFileNotFound (and no
// cursor kept) when it has none, or the error that kept it from one.
[[nodiscard]] ErrorCode StartSearch(std::unique_ptr<SearchCursor> cursor, SearchState& state,
                                    FindRecord& out);

class Drive {
 public:
  virtual ~Drive() = default;
  [[nodiscard]] virtual ErrorCode FindFirst(const Components& dir, std::string_view pattern,
                                            std::uint16_t mask, SearchState& state, FindRecord& out) = 0;
  // The search of a typed last component: 8.3 patterns as above; a
  // backend that keeps long names also finds by them (names.h).  This
  // form knows 8.3 names only.
  [[nodiscard]] virtual ErrorCode FindFirst(const Components& dir, const NamePattern& pattern,
                                            std::uint16_t mask, SearchState& state, FindRecord& out) {
    if (!pattern.short_form) return kFileNotFound;
    return FindFirst(dir, std::string_view(pattern.name), mask, state, out);
  }
  [[nodiscard]] virtual ErrorCode GetAttr(const Components& path, std::uint8_t& attr) = 0;
  [[nodiscard]] virtual ErrorCode SetAttr(const Components& path, std::uint8_t attr) = 0;
  [[nodiscard]] virtual ErrorCode Erase(const Components& path) = 0;
  // Erases a file whatever its read-only, hidden and system bits.  The
  // plain form clears them first and sets them back when the erase fails.
  [[nodiscard]] virtual ErrorCode EraseSpecial(const Components& path);
  // Puts the file `from` in place of the existing file `to`: the last step
  // of the plain rewrite below, so only a backend that uses it needs it.
  [[nodiscard]] virtual ErrorCode Replace(const Components& /*from*/, const Components& /*to*/) {
    return kAccessDenied;
  }
  [[nodiscard]] virtual ErrorCode MakeDir(const Components& path) = 0;
  [[nodiscard]] virtual ErrorCode Open(const Components& path, OpenMode mode,
                                       std::unique_ptr<FileHandle>& file) = 0;
  // Whether a change is still held in memory (or a failed write still to
  // be said); asked before every output, so it must be cheap.
  virtual bool HoldsChanges() const { return false; }
  // Writes any change still held in memory; false with the reason when a
  // write failed (the drive then refuses every further change).
  virtual bool Sync(std::string& /*problem*/) { return true; }
  // Called before every wait for a key, after Sync: another program may
  // change the drive meanwhile, so nothing cached is trusted after it.
  virtual void Forget() {}
  // Starts a rewrite of `path` through `temp` (same directory).  The plain
  // form, built from the operations above, suits a backend without links,
  // permissions or other writers (an image the run holds locked).
  [[nodiscard]] virtual ErrorCode BeginRewrite(const Components& path, const Components& temp,
                                               std::unique_ptr<Rewrite>& out);
};

}  // namespace zepho::dos
