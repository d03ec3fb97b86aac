// A FAT12/16/32 volume on a disk: the boot sector's geometry, the
// allocation table, directories and cluster chains.  Every number read
// from the disk is checked before use; a damaged image gives errors, never
// a read or write outside the volume.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dos/disk/disk.h"
#include "dos/dos.h"
#include "dos/fat/entry.h"
#include "dos/names.h"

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
  std::uint32_t root_cluster = 0;   // FAT32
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

// Whether the name of a slot is one DOS could have written: no control
// byte, none of "*+,/:;<=>?[\\]|, no dot, no blank inside, no lower case, a
// first character; "." and ".." only where `dots_allowed` (the first two
// slots of a subdirectory).
bool IsDosName(const Fcb& name, bool dots_allowed);

// A directory: the fixed root (key 0) or the chain starting at a cluster.
struct Directory {
  std::uint32_t key = 0;
  std::vector<Slot> slots;
  std::vector<std::uint64_t> where;     // disk offset of each slot
  std::vector<std::uint32_t> clusters;  // empty for the fixed root
  // The 8.3 name each slot is shown and found by: its own, or an alias by
  // the host scheme when the bytes are no DOS name (a "\\", a dot, a control
  // byte): a name from the disk is never parsed as a path.
  std::vector<Fcb> shown;
  // No slot before this one is the end marker or holds a name that does not
  // start with a dot, so a search by such a name may start here: deleting a
  // directory's files in order then never rescans the deleted ones.
  // Lowered by every write before it; raised by the lookups.
  mutable std::size_t first_live = 0;
};

class Volume;

// The volume of `disk` (`partition` 1-4, or 0: the raw volume or else the
// first FAT partition).  Every letter that maps the same volume of the same
// disk gets the same Volume, so that no two views of it disagree; volumes
// of one disk that overlap are refused.  Null with `problem` set when the
// disk cannot be used.
std::shared_ptr<Volume> OpenVolume(std::shared_ptr<disk::Disk> disk, int partition, std::string& problem);
// The same of the image file at `path` (see disk::OpenImage).
std::shared_ptr<Volume> OpenVolume(const std::string& path, int partition, std::string& problem);

class Volume {
 public:
  Volume() = default;
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
  ~Volume();  // writes what waits

  // The volume at `offset` of the disk, ending at `limit` at the latest.
  [[nodiscard]] ErrorCode Open(std::shared_ptr<disk::Disk> disk, std::uint64_t offset, std::uint64_t limit,
                               std::string name);
  // Why Open failed, in a few words.
  const std::string& problem() const { return problem_; }
  const std::string& name() const { return name_; }
  bool writable() const { return writable_ && failure_.empty(); }
  // kWriteProtected, noting why the volume is only read when it is (an
  // image in use is also said, once); a failed write is said when the
  // drive syncs, so it is not noted.
  [[nodiscard]] ErrorCode WriteProtected() const;
  const Geometry& geometry() const { return g_; }
  const disk::Disk& disk() const { return *disk_; }
  std::uint64_t offset() const { return g_.offset; }
  std::uint64_t end() const { return g_.offset + g_.total_sectors * g_.bytes_per_sector; }

  // Allocation table, read through a small cache of its sectors.
  std::uint32_t Next(std::uint32_t cluster);
  bool IsEnd(std::uint32_t value) const;
  bool InRange(std::uint32_t cluster) const { return cluster >= 2 && cluster < g_.cluster_count + 2; }
  // The first `count` clusters of the chain from `first` (all of it when it
  // ends sooner, which is then an error); a cycle or a link out of range
  // is an error too.
  [[nodiscard]] ErrorCode Chain(std::uint32_t first, std::size_t count, std::vector<std::uint32_t>& chain);
  [[nodiscard]] ErrorCode SetFat(std::uint32_t cluster, std::uint32_t value);
  // A free cluster, marked as the end of a chain.
  [[nodiscard]] ErrorCode Allocate(std::uint32_t& cluster);
  // Frees the chain from `first` as far as it is sound: it stops at a
  // cluster out of range, already free, already freed, belonging to a
  // directory, or handed out in this run (unless `built`: the chain is one
  // this run made, see Built), and says so once (damage is never made
  // worse).
  [[nodiscard]] ErrorCode FreeChain(std::uint32_t first, bool built = false);
  // The entry in the slot at image offset `slot_at` holds a chain this run
  // made from `first`: freeing it may free what this run allocated.
  void NoteBuilt(std::uint64_t slot_at, std::uint32_t first);
  // Whether the entry at `slot_at` still holds the chain this run made for
  // it; `forget` drops the note (the entry is going).
  bool Built(std::uint64_t slot_at, std::uint32_t first, bool forget = false);
  // A cluster of a directory read in this run: never freed, relinked or
  // written as a file's.
  bool IsDirCluster(std::uint32_t cluster) const { return dir_clusters_.count(cluster) != 0; }
  // Frees clusters this run allocated, whatever links they hold.
  [[nodiscard]] ErrorCode FreeClusters(const std::vector<std::uint32_t>& clusters);

  // Directories, read once (again after a wait for a key, see Forget) and
  // kept in step with every write; at most
  // kMaxDirEntries entries (anything longer is damage).
  static constexpr std::size_t kMaxDirEntries = 65536;
  [[nodiscard]] ErrorCode LoadDir(std::uint32_t key, Directory*& dir);
  std::uint32_t RootKey() const { return g_.type == 32 ? g_.root_cluster : 0; }
  [[nodiscard]] ErrorCode WriteSlot(Directory& dir, std::size_t index, const Slot& slot);
  // A free slot, growing a chained directory by a zeroed cluster if needed.
  [[nodiscard]] ErrorCode FreeSlot(Directory& dir, std::size_t& index);

  // Deletion marks and freed clusters wait in memory so that many of them
  // go out in a few writes; everything else is written at once, after what
  // waits.  Sync writes it all: the entries, then every FAT copy, then the
  // FAT32 free count.  The drive table calls it whenever HoldsChanges()
  // before any output reaches the screen, before every key wait and at the
  // end, so what a program has reported is on the disk; a kill leaves the
  // older, consistent state.  A write that fails is kept as the volume's
  // failure: every later write and Sync fails with it, and failure() says why.
  [[nodiscard]] ErrorCode Sync();
  const std::string& failure() const { return failure_; }
  // Keeps `why` as the failure, as a write that failed would be: for what
  // no caller is left to be told of (a file dropped without Close).
  void KeepFailure(std::string why);
  // Something waits for Sync, or a failure still to be said (cheap: asked
  // at every output).
  // Before a wait for a key: another program may change the image while we
  // wait, so whatever is cached and clean is dropped (after a Sync) and
  // read again when needed.  Directory records are read anew, so no
  // Directory* is kept across it.
  void Forget();
  bool HoldsChanges() const {
    return !pending_slots_.empty() || dirty_sectors_ != 0 || fsinfo_dirty_ || !failure_.empty();
  }

  // Says a damage on standard error, each text once in the run.
  void Damage(const std::string& what);

  // Bytes of the data area.
  [[nodiscard]] ErrorCode ReadCluster(std::uint32_t cluster, std::uint32_t at, char* buf, std::uint32_t n);
  [[nodiscard]] ErrorCode WriteCluster(std::uint32_t cluster, std::uint32_t at, const char* buf,
                                       std::uint32_t n);

 private:
  struct FatSector {
    std::vector<std::uint8_t> bytes;
    bool dirty = false;
    std::uint64_t used = 0;  // for dropping the least recently used clean one
  };
  static constexpr std::size_t kCachedSectors = 64;
  static constexpr std::size_t kMaxDirtySectors = 256;
  static constexpr std::size_t kMaxPendingSlots = 4096;

  [[nodiscard]] ErrorCode ReadAt(std::uint64_t at, void* buf, std::size_t n);
  [[nodiscard]] ErrorCode WriteAt(std::uint64_t at, const void* buf, std::size_t n);
  [[nodiscard]] ErrorCode Fail(const char* what, const std::string& why);
  FatSector* Sector(std::uint32_t index);
  // The bytes of a cluster's entry in the first FAT (FAT12 entries may
  // span two sectors).
  bool EntryBytes(std::uint32_t cluster, std::uint8_t* out);
  std::uint32_t Get(std::uint32_t cluster);
  bool Put(std::uint32_t cluster, std::uint32_t value, std::uint64_t& at, std::size_t& n);
  [[nodiscard]] ErrorCode WriteFatBytes(std::uint64_t at, std::size_t n);
  [[nodiscard]] ErrorCode UpdateFsInfo();
  void ReadFsInfo();
  [[nodiscard]] ErrorCode CountFree();
  // Sets the bytes of `cluster`'s entry that lie in FAT sector `sector`,
  // held in `bytes`.
  void PatchEntry(std::uint32_t cluster, std::uint32_t value, std::uint32_t sector,
                  std::uint8_t* bytes) const;
  [[nodiscard]] ErrorCode WriteFsInfo();
  std::uint64_t ClusterOffset(std::uint32_t cluster) const {
    return g_.offset + g_.data_offset + static_cast<std::uint64_t>(cluster - 2) * g_.cluster_bytes;
  }

  std::shared_ptr<disk::Disk> disk_;
  bool writable_ = false;
  std::string read_only_why_;  // of the volume itself, as the disk's
  std::string name_;
  Geometry g_;
  std::unordered_map<std::uint32_t, FatSector> fat_cache_;  // by sector of the first FAT
  std::size_t dirty_sectors_ = 0;
  std::uint64_t clock_ = 0;
  std::uint32_t free_count_ = 0xFFFFFFFF;  // as FSInfo keeps it; unknown unless it says
  std::uint32_t next_free_ = 2;
  bool fsinfo_valid_ = false;
  bool recount_ = false;  // the FSInfo count or hint is impossible
  // FAT entries changed in memory and not yet written (freed clusters),
  // applied to each sector as read from the disk when it is written.
  std::map<std::uint32_t, std::uint32_t> pending_fat_;
  std::unordered_set<std::uint32_t> allocated_;             // handed out in this run
  std::unordered_map<std::uint64_t, std::uint32_t> built_;  // slot offset -> chain this run made
  std::unordered_map<std::uint32_t, Directory> dirs_;
  std::unordered_set<std::uint32_t> dir_clusters_;  // never freed
  std::string problem_;
  std::string failure_;
  std::set<std::string> damage_said_;
  std::map<std::uint64_t, std::array<std::uint8_t, kEntryBytes>> pending_slots_;  // by image offset
  bool fsinfo_dirty_ = false;
};

}  // namespace zepho::dos::fat
