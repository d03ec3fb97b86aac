// The partition table of a PC disk (MBR): four primary entries in the
// first sector.
#pragma once

#include <array>
#include <cstdint>

namespace zepho::dos::disk {

inline constexpr std::uint32_t kTableSectorBytes = 512;

struct PartitionEntry {
  std::uint8_t kind = 0;
  std::uint32_t first_sector = 0;  // of 512 bytes
  std::uint32_t sectors = 0;
  std::uint64_t offset() const { return std::uint64_t{first_sector} * kTableSectorBytes; }
  std::uint64_t end() const { return offset() + std::uint64_t{sectors} * kTableSectorBytes; }
};

// The entries of the table in `sector` (512 bytes), numbered 1-4 from the
// first; false when the sector has no boot signature.
bool ReadPartitionTable(const std::uint8_t* sector, std::array<PartitionEntry, 4>& entries);

// Whether `kind` is one of the FAT partition types.
bool IsFatKind(std::uint8_t kind);

}  // namespace zepho::dos::disk
