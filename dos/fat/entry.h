// The 32-byte directory entries of FAT: the short entry of a file or
// directory, and the VFAT long-name entries before it.  Every byte offset
// has its name here; the code reads and writes entries only by these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "dos/names.h"

namespace zepho::dos::fat {

inline constexpr std::size_t kEntryBytes = 32;

// A short entry.
inline constexpr std::size_t kName = 0;  // 8 + 3 bytes, blank-padded, no dot
inline constexpr std::size_t kNameBytes = 11;
inline constexpr std::size_t kAttr = 11;
inline constexpr std::size_t kCaseFlags = 12;    // bytes 12-19: case, creation, last access
inline constexpr std::size_t kClusterHigh = 20;  // FAT32 only, 2 bytes
inline constexpr std::size_t kTime = 22;         // of the last change, 2 bytes
inline constexpr std::size_t kDate = 24;         // 2 bytes
inline constexpr std::size_t kClusterLow = 26;   // 2 bytes
inline constexpr std::size_t kSize = 28;         // 4 bytes
// A rename keeps the bytes from kAttr to here of the entry it takes.
inline constexpr std::size_t kStampedEnd = kClusterLow;

// The first name byte.
inline constexpr std::uint8_t kEndMark = 0x00;      // this entry and all after it are free
inline constexpr std::uint8_t kDeletedMark = 0xE5;  // free
inline constexpr std::uint8_t kStoredE5 = 0x05;     // a name that starts with 0xE5

// A long-name entry: 13 UTF-16 units of the name, in three runs.
inline constexpr std::size_t kOrder = 0;  // part number from 1, kLastPart on the farthest
inline constexpr std::uint8_t kLastPart = 0x40;
inline constexpr std::uint8_t kLongNameAttr = 0x0F;  // in kAttr, of the low six bits
inline constexpr std::size_t kChecksum = 13;         // of the short entry's name
inline constexpr std::size_t kUnitsPerPart = 13;
inline constexpr std::size_t kUnitAt[kUnitsPerPart] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// One directory entry, as its bytes.
struct Slot {
  std::uint8_t b[kEntryBytes];
  std::uint8_t attr() const { return b[kAttr]; }
  bool free() const { return b[kName] == kDeletedMark || b[kName] == kEndMark; }
  bool end() const { return b[kName] == kEndMark; }
  bool long_name() const { return (b[kAttr] & 0x3F) == kLongNameAttr; }
  std::uint32_t cluster(int type) const;
  std::uint32_t size() const;
  std::uint32_t stamp() const;
  Fcb name() const;  // as stored, a leading 0x05 read as 0xE5
};

void SetName(Slot& s, const Fcb& f);
void SetCluster(Slot& s, std::uint32_t c, int type);
void SetSize(Slot& s, std::uint32_t size);
void SetStampNow(Slot& s);

// The checksum of a short entry's name that its long-name entries carry.
std::uint8_t LongNameChecksum(const std::uint8_t* name);

}  // namespace zepho::dos::fat
