// A FAT12/16/32 volume inside an image file: the boot sector's geometry,
// the allocation table, directories and cluster chains.  Every number read
// from the image is checked before use; a damaged image gives errors, never
// a read or write outside the volume.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/platform/dos.h"

namespace zepho::dos::fat {

struct Geometry {
  std::uint64_t offset = 0;  // of the volume in the image, bytes
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved_sectors = 0;
  std::uint32_t fat_count = 0;
  std::uint32_t root_entries = 0;  // fixed root (FAT12/16)
  std::uint64_t total_sectors = 0;
  std::uint32_t fat_sectors = 0;
  std::uint32_t root_cluster = 0;  // FAT32
  std::uint32_t fsinfo_sector = 0;  // FAT32, 0 when none
  int type = 0;                     // 12, 16 or 32
  std::uint32_t cluster_count = 0;
  std::uint32_t cluster_bytes = 0;
  std::uint64_t fat_offset = 0;   // bytes from the volume start
  std::uint64_t root_offset = 0;  // fixed root
  std::uint64_t data_offset = 0;
};

// Reads the boot sector at `offset`; an error text when it is no valid FAT
// volume that fits in `image_size` bytes.
std::string ParseBootSector(const std::uint8_t* sector, std::uint64_t offset, std::uint64_t image_size,
                            Geometry& g);

// One 32-byte directory slot.
struct Slot {
  std::uint8_t b[32];
  std::uint8_t attr() const { return b[11]; }
  bool free() const { return b[0] == 0xE5 || b[0] == 0x00; }
  bool end() const { return b[0] == 0x00; }
  bool long_name() const { return (b[11] & 0x3F) == 0x0F; }
  std::uint32_t cluster(int type) const;
  std::uint32_t size() const;
  std::uint32_t stamp() const;
};

// A directory: the fixed root (key 0) or the chain starting at a cluster.
struct Directory {
  std::uint32_t key = 0;
  std::vector<Slot> slots;
  std::vector<std::uint64_t> where;  // image offset of each slot
  std::vector<std::uint32_t> clusters;  // empty for the fixed root
  // No slot before this one is the end marker or holds a name that does not
  // start with a dot, so a search by such a name may start here: deleting a
  // directory's files in order then never rescans the deleted ones.
  // Lowered by every write before it; raised by the lookups.
  mutable std::size_t first_live = 0;
};

class Volume {
 public:
  // Opens the image (read-only when it cannot be written) and takes an
  // exclusive lock for the run.
  Volume() = default;
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
  ~Volume();  // writes what waits
  ErrorCode Open(const std::string& path, int partition);
  // Why Open failed, in a few words.
  const std::string& problem() const { return problem_; }
  bool writable() const { return writable_; }
  const Geometry& geometry() const { return g_; }

  // Allocation table.
  std::uint32_t Next(std::uint32_t cluster) const;
  bool IsEnd(std::uint32_t value) const;
  bool InRange(std::uint32_t cluster) const { return cluster >= 2 && cluster < g_.cluster_count + 2; }
  // The chain from `first`; an error for a cycle or a link out of range.
  ErrorCode Chain(std::uint32_t first, std::vector<std::uint32_t>& chain) const;
  ErrorCode SetFat(std::uint32_t cluster, std::uint32_t value);
  // A free cluster, marked as the end of a chain.
  ErrorCode Allocate(std::uint32_t& cluster);
  ErrorCode FreeChain(std::uint32_t first);
  // Frees the clusters named, whatever links they hold.
  ErrorCode FreeClusters(const std::vector<std::uint32_t>& clusters);

  // Directories, read once and kept in step with every write.
  ErrorCode LoadDir(std::uint32_t key, Directory*& dir);
  std::uint32_t RootKey() const { return g_.type == 32 ? g_.root_cluster : 0; }
  ErrorCode WriteSlot(Directory& dir, std::size_t index, const Slot& slot);
  // A free slot, growing a chained directory by a zeroed cluster if needed.
  ErrorCode FreeSlot(Directory& dir, std::size_t& index);

  // Deletion marks and freed clusters wait in memory so that many of them
  // go out in a few writes; everything else is written at once, after what
  // waits.  Sync writes it all: the entries, then every FAT copy, then the
  // FAT32 free count.  The console calls it (through SyncDrives) before any
  // output reaches the screen, before every key wait and at the end, so what
  // a program has reported is on the disk; a kill leaves the older,
  // consistent state.
  ErrorCode Sync();

  // Bytes of the data area.
  ErrorCode ReadCluster(std::uint32_t cluster, std::uint32_t at, char* buf, std::uint32_t n) const;
  ErrorCode WriteCluster(std::uint32_t cluster, std::uint32_t at, const char* buf, std::uint32_t n);

 private:
  ErrorCode ReadAt(std::uint64_t at, void* buf, std::size_t n) const;
  ErrorCode WriteAt(std::uint64_t at, const void* buf, std::size_t n);
  ErrorCode UpdateFsInfo();
  ErrorCode WriteFsInfo();
  static constexpr std::size_t kMaxPendingSlots = 4096;
  std::uint64_t ClusterOffset(std::uint32_t cluster) const {
    return g_.offset + g_.data_offset + static_cast<std::uint64_t>(cluster - 2) * g_.cluster_bytes;
  }

  int fd_ = -1;
  bool writable_ = false;
  std::uint64_t image_size_ = 0;
  Geometry g_;
  std::vector<std::uint32_t> fat_;
  std::uint32_t free_count_ = 0;
  std::uint32_t next_free_ = 2;
  bool fsinfo_valid_ = false;
  std::unordered_map<std::uint32_t, Directory> dirs_;
  std::string problem_;
  std::vector<std::uint8_t> raw_fat_;  // the first FAT as it is meant to be on disk
  std::map<std::uint64_t, std::array<std::uint8_t, 32>> pending_slots_;  // by image offset
  std::set<std::uint32_t> dirty_fat_sectors_;  // of the FAT, from its start
  bool fsinfo_dirty_ = false;
};

}  // namespace zepho::dos::fat
