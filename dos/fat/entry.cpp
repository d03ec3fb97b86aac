/*
 * Reads and writes the fields of one 32-byte FAT directory entry through little-endian byte
 * helpers, at the offsets the header names. Cluster numbers are split over two halves on FAT32
 * only, the stamp packs date above time, and a name starting 0xE5 is stored as 0x05.
 */
#include "dos/fat/entry.h"

#include <ctime>

namespace zepho::dos::fat {

namespace {

// Little-endian: bytes 0x34, 0x12 with bytes = 2 give 0x1234.
std::uint32_t Get(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void Put(std::uint8_t* p, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::uint32_t Slot::cluster(int type) const {
  const std::uint32_t lo = Get(b + kClusterLow, 2);
  // Only FAT32 uses the high half; on other types those bytes are ignored, even if set.
  const std::uint32_t hi = type == 32 ? Get(b + kClusterHigh, 2) : 0;
  return (hi << 16) | lo;
}

std::uint32_t Slot::size() const { return Get(b + kSize, 4); }

// Date in the high 16 bits and time in the low 16, the layout SetStampNow writes.
std::uint32_t Slot::stamp() const { return (Get(b + kDate, 2) << 16) | Get(b + kTime, 2); }

Fcb Slot::name() const {
  Fcb f;
  for (std::size_t i = 0; i < kNameBytes; ++i) f[i] = static_cast<char>(b[kName + i]);
  if (b[kName] == kStoredE5) f[0] = static_cast<char>(kDeletedMark);
  return f;
}

void SetName(Slot& s, const Fcb& f) {
  for (std::size_t i = 0; i < kNameBytes; ++i) s.b[kName + i] = static_cast<std::uint8_t>(f[i]);
  // A stored 0xE5 would read as deleted, so it is kept as 0x05.
  if (s.b[kName] == kDeletedMark) s.b[kName] = kStoredE5;
}

void SetCluster(Slot& s, std::uint32_t c, int type) {
  Put(s.b + kClusterLow, c, 2);
  if (type == 32) Put(s.b + kClusterHigh, c >> 16, 2);
}

void SetSize(Slot& s, std::uint32_t size) { Put(s.b + kSize, size, 4); }

void SetStampNow(Slot& s) {
  PackedDateTime now = PackedFromUnixTime(static_cast<std::int64_t>(std::time(nullptr)));
  Put(s.b + kTime, static_cast<std::uint32_t>(now), 2);
  Put(s.b + kDate, static_cast<std::uint32_t>(now) >> 16, 2);
}

std::uint8_t LongNameChecksum(const std::uint8_t* name) {
  std::uint8_t sum = 0;
  // Rotates the sum right by one bit, then adds the next name byte, modulo 256.
  for (std::size_t i = 0; i < kNameBytes; ++i)
    sum = static_cast<std::uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name[i]);
  return sum;
}

}  // namespace zepho::dos::fat
