/*
 * Decodes the four primary entries of an MBR sector and tells which partition type bytes mark FAT.
 */
#include "dos/disk/partitions.h"

#include <cstddef>

namespace zepho::dos::disk {

namespace {

constexpr std::size_t kTableAt = 446;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kKindAt = 4, kFirstAt = 8, kSectorsAt = 12;

// Little-endian 32-bit value, as the table stores its numbers.
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool ReadPartitionTable(const std::uint8_t* sector, std::array<PartitionEntry, 4>& entries) {
  // Without the 0x55 0xAA signature at bytes 510-511, the entries are left untouched.
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entry i starts at 446 + 16*i; the fourth (i 3) starts at 494 and ends at 510.
    const std::uint8_t* e = sector + kTableAt + kEntryBytes * i;
    entries[i].kind = e[kKindAt];
    entries[i].first_sector = U32(e + kFirstAt);
    entries[i].sectors = U32(e + kSectorsAt);
  }
  return true;
}

bool IsFatKind(std::uint8_t kind) {
  return kind == 0x01 || kind == 0x04 || kind == 0x06 || kind == 0x0B || kind == 0x0C || kind == 0x0E;
}

}  // namespace zepho::dos::disk
