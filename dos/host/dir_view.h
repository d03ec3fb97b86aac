// The 8.3 view of one host directory, kept small enough for directories of
// millions of entries: every host name in one arena, the 8.3 name stored
// only where it is not simply the host name upper-cased, and an
// open-addressing index of entry numbers instead of a node per name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/names.h"

namespace zepho::dos {

struct ViewEntry {
  enum Flag : std::uint8_t {
    kDeleted = 1,
    // The fields below hold what the entry looked like when first
    // inspected in this run; every change made through the drive drops it.
    kInfoValid = 2,
    kViaLink = 4,
    kIsDir = 8,
    kIsRegular = 16,
  };
  std::uint64_t size = 0;
  std::uint32_t host = 0;   // offset of the host name (NUL-terminated) in the arena
  std::uint32_t alias = 0;  // index in the aliases, or kPlain
  PackedDateTime stamp = 0;
  std::uint8_t attr = 0;
  std::uint8_t type = 0;  // DT_DIR, DT_LNK, DT_REG, ... as readdir gives it
  std::uint8_t flags = 0;
  std::uint8_t host_length = 0;  // a host name has at most 255 bytes

  static constexpr std::uint32_t kPlain = 0xFFFFFFFF;
  bool Has(Flag f) const { return (flags & f) != 0; }
};

class DirView {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Reads the directory open as `fd` (the descriptor is not used up);
  // false with errno set when it cannot be read.
  bool Read(int fd);

  std::size_t size() const { return entries_.size(); }
  ViewEntry& operator[](std::size_t i) { return entries_[i]; }
  const ViewEntry& operator[](std::size_t i) const { return entries_[i]; }
  // Valid until the next Add.
  const char* Host(const ViewEntry& e) const { return arena_.data() + e.host; }
  std::string_view HostView(const ViewEntry& e) const { return {arena_.data() + e.host, e.host_length}; }
  Fcb FcbOf(const ViewEntry& e) const;
  std::string DosName(const ViewEntry& e) const { return FcbToName(FcbOf(e)); }

  // The live entry of that 8.3 name, or kNone.
  std::size_t Find(const Fcb& name) const;
  std::size_t Find(std::string_view name83) const { return Find(ToFcb(name83)); }
  // The live entry of that host name, or kNone (a walk over the entries).
  std::size_t FindHost(std::string_view host) const;
  // A new live entry; the name must not be in the view yet.
  std::size_t Add(std::string_view host, const Fcb& name, std::uint8_t type);
  void Remove(std::size_t i);

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  static std::uint64_t Hash(const Fcb& name);
  std::size_t Home(std::uint64_t hash) const;
  static std::uint8_t Tag(std::uint64_t hash) { return static_cast<std::uint8_t>(hash); }
  void Place(std::uint32_t i);
  void Rebuild(std::size_t capacity);
  std::uint32_t AppendHost(std::string_view host);

  std::vector<ViewEntry> entries_;
  std::string arena_;
  std::vector<Fcb> aliases_;
  std::vector<std::uint32_t> index_;  // entry numbers, linear probing
  // A byte of each indexed name's hash: a probe compares it before it
  // builds the name from the host name.
  std::vector<std::uint8_t> tags_;
  std::size_t live_ = 0;
};

}  // namespace zepho::dos
