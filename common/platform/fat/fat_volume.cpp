/*
 * Opens a disk image that holds a FAT volume, either bare or behind an MBR partition entry, and
 * checks its boot sector into a Geometry. The first allocation table stays in memory twice: as raw
 * bytes, and as one decoded entry per cluster. Directories are cached as 32-byte slots, each with
 * its absolute offset in the image. Freeing a cluster and marking an entry deleted only queue
 * their bytes. Every other write first calls Sync, which writes queued entries before queued table
 * sectors, so a cluster turns free on the disk only after no entry there points at it.
 */
#include "common/platform/fat/fat_volume.h"

#include "common/platform/platform_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zepho::dos::fat {

namespace {

// Every on-disk field is little-endian: bytes 0x34 0x12 read as 0x1234.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Zero fails too, so a zero sector or cluster size is rejected.
bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Signatures required at offsets 0 and 484 of the FSInfo sector before its fields are used.
constexpr std::uint32_t kFsInfoLead = 0x41615252;
constexpr std::uint32_t kFsInfoStruct = 0x61417272;

}  // namespace

// The first cluster is the low word at byte 26; only FAT32 adds the high word at byte 20, which
// FAT12 and FAT16 ignore.
std::uint32_t Slot::cluster(int type) const {
  std::uint32_t lo = U16(b + 26);
  std::uint32_t hi = type == 32 ? U16(b + 20) : 0;
  return (hi << 16) | lo;
}
std::uint32_t Slot::size() const { return U32(b + 28); }
std::uint32_t Slot::stamp() const { return (static_cast<std::uint32_t>(U16(b + 24)) << 16) | U16(b + 22); }

// Returns an empty string when every check passes, else the reason; `image_size` is the end the
// volume must fit below, which Open sets to the partition's end.
std::string ParseBootSector(const std::uint8_t* s, std::uint64_t offset, std::uint64_t image_size, Geometry& g) {
  g = Geometry{};
  g.offset = offset;
  if (s[0] != 0xEB && s[0] != 0xE9) return "no boot sector";
  g.bytes_per_sector = U16(s + 11);
  g.sectors_per_cluster = s[13];
  g.reserved_sectors = U16(s + 14);
  g.fat_count = s[16];
  g.root_entries = U16(s + 17);
  // Zero in the 16-bit count means the 32-bit count at byte 32 holds the size.
  g.total_sectors = U16(s + 19) != 0 ? U16(s + 19) : U32(s + 32);
  std::uint32_t fat16_sectors = U16(s + 22);
  g.fat_sectors = fat16_sectors != 0 ? fat16_sectors : U32(s + 36);
  if (g.bytes_per_sector < 512 || g.bytes_per_sector > 4096 || !PowerOfTwo(g.bytes_per_sector))
    return "bad bytes per sector";
  if (!PowerOfTwo(g.sectors_per_cluster) || g.sectors_per_cluster > 128) return "bad sectors per cluster";
  g.cluster_bytes = g.bytes_per_sector * g.sectors_per_cluster;
  if (g.cluster_bytes > 65536) return "clusters too large";
  if (g.reserved_sectors == 0) return "no reserved sectors";
  if (g.fat_count == 0 || g.fat_count > 4) return "bad number of FATs";
  if (g.total_sectors == 0 || g.fat_sectors == 0) return "bad sizes";
  const std::uint64_t bps = g.bytes_per_sector;
  const std::uint64_t root_bytes = static_cast<std::uint64_t>(g.root_entries) * 32;
  const std::uint64_t root_sectors = (root_bytes + bps - 1) / bps;
  const std::uint64_t meta = g.reserved_sectors + static_cast<std::uint64_t>(g.fat_count) * g.fat_sectors + root_sectors;
  if (meta >= g.total_sectors) return "no data area";
  // Example: 20480 sectors of 512 bytes, 1 reserved, 2 FATs of 20 sectors and 512 root entries
  // give meta 1 + 40 + 32 = 73, and (20480 - 73) / 4 = 5101 clusters of 4 sectors; 4085 <= 5101 <
  // 65525 makes it FAT16.
  const std::uint64_t clusters = (g.total_sectors - meta) / g.sectors_per_cluster;
  if (clusters == 0 || clusters > 0x0FFFFFF5) return "bad cluster count";
  g.cluster_count = static_cast<std::uint32_t>(clusters);
  g.type = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  if (g.type == 32) {
    if (g.root_entries != 0 || fat16_sectors != 0) return "inconsistent FAT32 fields";
    g.root_cluster = U32(s + 44);
    g.fsinfo_sector = U16(s + 48);
    if (g.root_cluster < 2 || g.root_cluster >= g.cluster_count + 2) return "bad root cluster";
    // An FSInfo sector outside the reserved area counts as absent, so Open then reads no FSInfo.
    if (g.fsinfo_sector == 0 || g.fsinfo_sector >= g.reserved_sectors) g.fsinfo_sector = 0;
  } else if (g.root_entries == 0) {
    return "no root directory";
  }
  // The table must be large enough for every cluster.
  const std::uint64_t fat_bytes = static_cast<std::uint64_t>(g.fat_sectors) * bps;
  // Entries 0 and 1 are reserved, hence the +2; FAT12 takes one extra byte because each entry is
  // read as a 2-byte word. In the example 5103 * 2 = 10206 bytes fit in 20 sectors.
  const std::uint64_t needed = g.type == 12 ? (static_cast<std::uint64_t>(g.cluster_count) + 2) * 3 / 2 + 1
                               : g.type == 16 ? (static_cast<std::uint64_t>(g.cluster_count) + 2) * 2
                                              : (static_cast<std::uint64_t>(g.cluster_count) + 2) * 4;
  if (fat_bytes < needed) return "FAT too small";
  g.fat_offset = g.reserved_sectors * bps;
  g.root_offset = g.fat_offset + static_cast<std::uint64_t>(g.fat_count) * fat_bytes;
  g.data_offset = g.root_offset + root_sectors * bps;
  if (offset + g.total_sectors * bps > image_size) return "volume larger than the image";
  return {};
}

// Short reads continue and EINTR retries; end of file or any other error is a fault.
ErrorCode Volume::ReadAt(std::uint64_t at, void* buf, std::size_t n) const {
  if (at < g_.offset || at + n > g_.offset + g_.total_sectors * g_.bytes_per_sector || at + n > image_size_)
    return kReadFault;
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return kReadFault;
    p += r;
    at += static_cast<std::uint64_t>(r);
    n -= static_cast<std::size_t>(r);
  }
  return kOk;
}

ErrorCode Volume::WriteAt(std::uint64_t at, const void* buf, std::size_t n) {
  // The protection check comes before the bounds check, so a read-only volume answers
  // kWriteProtected even for a bad offset.
  if (!writable_) return kWriteProtected;
  // Never a byte outside the volume.
  if (at < g_.offset || at + n > g_.offset + g_.total_sectors * g_.bytes_per_sector || at + n > image_size_)
    return kWriteFault;
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = ::pwrite(fd_, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return kWriteFault;
    p += r;
    at += static_cast<std::uint64_t>(r);
    n -= static_cast<std::size_t>(r);
  }
  return kOk;
}

// `partition` 0 tries a bare volume first, then the first partition entry of a FAT kind; 1 to 4
// demands that entry. Every failure stores its reason in problem_ and reports kDriveNotReady.
ErrorCode Volume::Open(const std::string& path, int partition) {
  // The reason goes with the error, for the one line that names it.
  auto fail = [this](std::string why) {
    problem_ = std::move(why);
    return kDriveNotReady;
  };
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  // writable_ records whether the read-write open succeeded; the read-only retry leaves it false.
  writable_ = fd_ >= 0;
  if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return fail(std::strerror(errno));
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
  // An image without write permission is used read-only, also by root.
  if (writable_ && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    const int ro = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ro < 0) return fail(std::strerror(errno));
    ::close(fd_);
    fd_ = ro;
    writable_ = false;
  }
  // Two programs never write one image at once.
  while (flock(fd_, LOCK_EX) != 0) {
    // The lock is exclusive even for a read-only open, and it waits for any holder.
    if (errno != EINTR) return fail(std::strerror(errno));
  }
  image_size_ = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t sector[512];
  if (image_size_ < 512 || ::pread(fd_, sector, 512, 0) != 512) return fail("shorter than one sector");
  std::uint64_t offset = 0;
  std::uint64_t limit = image_size_;  // where the volume must end at the latest
  Geometry probe;
  const std::string raw_problem = partition == 0 ? ParseBootSector(sector, 0, image_size_, probe) : "";
  const bool raw = partition == 0 && raw_problem.empty();
  if (!raw) {
    if (sector[510] != 0x55 || sector[511] != 0xAA)
      return fail(partition == 0 ? "not a FAT volume (" + raw_problem + ") and no partition table"
                                 : "no partition table");
    bool found = false;
    for (int i = 0; i < 4 && !found; ++i) {
      const std::uint8_t* e = sector + 446 + 16 * i;
      const std::uint8_t kind = e[4];
      const bool fat_kind = kind == 0x01 || kind == 0x04 || kind == 0x06 || kind == 0x0B || kind == 0x0C || kind == 0x0E;
      // An explicit number takes entry partition - 1 and fails if its kind is not in the FAT list.
      if (partition != 0 ? i + 1 == partition : fat_kind) {
        const std::string which = "partition " + std::to_string(i + 1);
        if (!fat_kind) return fail(which + " is not a FAT partition");
        // Start and length count 512-byte sectors: a start of 2048 puts the volume at byte
        // 1,048,576.
        offset = static_cast<std::uint64_t>(U32(e + 8)) * 512;
        limit = offset + static_cast<std::uint64_t>(U32(e + 12)) * 512;
        // A partition that does not lie wholly inside the image is damage.
        if (U32(e + 12) == 0 || limit > image_size_) return fail(which + " does not lie inside the image");
        found = true;
      }
    }
    if (!found) return fail("not a FAT volume (" + raw_problem + ") and no FAT partition");
  }
  // The boot sector may be larger than 512 bytes; its first 512 hold the fields.
  if (offset + 512 > image_size_ || ::pread(fd_, sector, 512, static_cast<off_t>(offset)) != 512)
    return fail("the volume lies outside the image");
  // Passing `limit` as the image size makes the volume end inside its partition.
  if (std::string why = ParseBootSector(sector, offset, limit, g_); !why.empty()) return fail("not a FAT volume (" + why + ")");
  // The whole first table, in memory.
  const std::uint64_t fat_bytes = static_cast<std::uint64_t>(g_.fat_sectors) * g_.bytes_per_sector;
  raw_fat_.assign(static_cast<std::size_t>(fat_bytes), 0);
  std::vector<std::uint8_t>& raw_fat = raw_fat_;
  if (ReadAt(g_.offset + g_.fat_offset, raw_fat.data(), raw_fat.size()) != kOk)
    return fail("the allocation table cannot be read");
  fat_.assign(g_.cluster_count + 2, 0);
  for (std::uint32_t c = 0; c < g_.cluster_count + 2; ++c) {
    if (g_.type == 12) {
      // FAT12 entries share bytes: cluster 5 starts at byte 7 and, being odd, takes the upper 12
      // bits of the word at bytes 7 and 8.
      std::size_t at = c + c / 2;
      std::uint32_t v = raw_fat[at] | (raw_fat[at + 1] << 8);
      fat_[c] = (c & 1) ? (v >> 4) : (v & 0xFFF);
    } else if (g_.type == 16) {
      fat_[c] = U16(&raw_fat[c * 2]);
    } else {
      fat_[c] = U32(&raw_fat[c * 4]) & 0x0FFFFFFF;
    }
  }
  // The free count comes from the table; FSInfo supplies only the search hint.
  free_count_ = 0;
  for (std::uint32_t c = 2; c < g_.cluster_count + 2; ++c)
    if (fat_[c] == 0) ++free_count_;
  if (g_.fsinfo_sector != 0) {
    std::uint8_t info[512];
    if (ReadAt(g_.offset + static_cast<std::uint64_t>(g_.fsinfo_sector) * g_.bytes_per_sector, info, 512) == kOk &&
        U32(info) == kFsInfoLead && U32(info + 484) == kFsInfoStruct) {
      fsinfo_valid_ = true;
      std::uint32_t hint = U32(info + 492);
      // A hint that InRange rejects is ignored, and next_free_ keeps its value.
      if (InRange(hint)) next_free_ = hint;
    }
  }
  return kOk;
}

// Chain ends are the top eight values of each entry width, 0xFF8 and up for FAT12.
bool Volume::IsEnd(std::uint32_t v) const {
  return g_.type == 12 ? v >= 0xFF8 : g_.type == 16 ? v >= 0xFFF8 : v >= 0x0FFFFFF8;
}

std::uint32_t Volume::Next(std::uint32_t cluster) const { return InRange(cluster) ? fat_[cluster] : 0; }

// A link that InRange rejects, including `first`, gives kReadFault, with the clusters gathered so
// far left in `chain`.
ErrorCode Volume::Chain(std::uint32_t first, std::vector<std::uint32_t>& chain) const {
  chain.clear();
  std::uint32_t c = first;
  while (true) {
    if (!InRange(c)) return kReadFault;
    // More links than clusters can only be a cycle.
    if (chain.size() >= g_.cluster_count) return kReadFault;
    chain.push_back(c);
    std::uint32_t next = fat_[c];
    if (IsEnd(next)) return kOk;
    c = next;
  }
}

// A nonzero value goes to every FAT copy at once; 0 only marks the touched sectors dirty for Sync.
ErrorCode Volume::SetFat(std::uint32_t cluster, std::uint32_t value) {
  if (!InRange(cluster)) return kWriteFault;
  if (!writable_) return kWriteProtected;
  // A freed cluster may wait (see Sync); anything else goes to the disk now,
  // after everything that waits.
  const bool defer = value == 0;
  if (!defer) {
    // Queued deletions and frees reach the disk before this link.
    ErrorCode e = Sync();
    if (e != kOk) return e;
  }
  std::size_t at, n;
  std::uint8_t* b;
  if (g_.type == 12) {
    at = cluster + cluster / 2;
    n = 2;
    b = &raw_fat_[at];
    std::uint32_t v = b[0] | (b[1] << 8);
    // The nibble that belongs to the neighbouring entry is kept: the low one for an odd cluster,
    // the high one for an even one.
    v = (cluster & 1) ? ((v & 0x000F) | ((value & 0xFFF) << 4)) : ((v & 0xF000) | (value & 0xFFF));
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
  } else if (g_.type == 16) {
    at = static_cast<std::size_t>(cluster) * 2;
    n = 2;
    b = &raw_fat_[at];
    b[0] = static_cast<std::uint8_t>(value);
    b[1] = static_cast<std::uint8_t>(value >> 8);
  } else {
    at = static_cast<std::size_t>(cluster) * 4;
    n = 4;
    b = &raw_fat_[at];
    // The top four bits are reserved and kept.
    Put32(b, (U32(b) & 0xF0000000) | (value & 0x0FFFFFFF));
  }
  const std::uint32_t old = fat_[cluster];
  // Cut to the entry width, 0x0FFFFFFF from Allocate becomes 0xFFF on FAT12, which is still an end
  // marker.
  fat_[cluster] = g_.type == 12 ? (value & 0xFFF) : g_.type == 16 ? (value & 0xFFFF) : (value & 0x0FFFFFFF);
  if (old == 0 && fat_[cluster] != 0) --free_count_;
  if (old != 0 && fat_[cluster] == 0) ++free_count_;
  if (defer) {
    // A FAT12 entry can straddle two sectors: with 512-byte sectors, cluster 341 starts at byte
    // 511, so sectors 0 and 1 are both marked.
    for (std::size_t sector = at / g_.bytes_per_sector; sector <= (at + n - 1) / g_.bytes_per_sector; ++sector)
      dirty_fat_sectors_.insert(static_cast<std::uint32_t>(sector));
    MarkDriveWritesPending();
    return kOk;
  }
  const std::uint64_t fat_bytes = static_cast<std::uint64_t>(g_.fat_sectors) * g_.bytes_per_sector;
  for (std::uint32_t copy = 0; copy < g_.fat_count; ++copy) {
    ErrorCode e = WriteAt(g_.offset + g_.fat_offset + copy * fat_bytes + at, b, n);
    if (e != kOk) return e;
  }
  return kOk;
}

ErrorCode Volume::Sync() {
  if (pending_slots_.empty() && dirty_fat_sectors_.empty() && !fsinfo_dirty_) return kOk;
  ErrorCode first = kOk;
  // Every queued write is attempted even after a failure; only the first error is returned.
  auto keep = [&first](ErrorCode e) {
    if (first == kOk) first = e;
  };
  // Entries first, then the tables: a cluster is free on the disk only once
  // no entry there points at it.  Neighbouring entries go in one write.
  std::vector<std::uint8_t> run;
  std::uint64_t run_at = 0;
  for (const auto& [at, bytes] : pending_slots_) {
    // Slots whose offsets follow on, as the container yields them, go out together: slots at 1024
    // and 1056 make one 64-byte write.
    if (!run.empty() && at != run_at + run.size()) {
      keep(WriteAt(run_at, run.data(), run.size()));
      run.clear();
    }
    if (run.empty()) run_at = at;
    run.insert(run.end(), bytes.begin(), bytes.end());
  }
  if (!run.empty()) keep(WriteAt(run_at, run.data(), run.size()));
  pending_slots_.clear();
  const std::uint64_t fat_bytes = static_cast<std::uint64_t>(g_.fat_sectors) * g_.bytes_per_sector;
  for (auto it = dirty_fat_sectors_.begin(); it != dirty_fat_sectors_.end();) {
    // Runs of consecutive sector numbers go out as one write per copy: sectors 3, 4, 5 and then 9
    // make a three-sector and a one-sector write.
    const std::uint32_t first_sector = *it;
    std::uint32_t count = 0;
    while (it != dirty_fat_sectors_.end() && *it == first_sector + count) {
      ++count;
      ++it;
    }
    const std::uint64_t from = static_cast<std::uint64_t>(first_sector) * g_.bytes_per_sector;
    const std::uint64_t len = static_cast<std::uint64_t>(count) * g_.bytes_per_sector;
    for (std::uint32_t copy = 0; copy < g_.fat_count; ++copy)
      keep(WriteAt(g_.offset + g_.fat_offset + copy * fat_bytes + from, &raw_fat_[from], len));
  }
  // The queues empty whether or not their writes succeeded.
  dirty_fat_sectors_.clear();
  if (fsinfo_dirty_) {
    fsinfo_dirty_ = false;
    keep(WriteFsInfo());
  }
  return first;
}

Volume::~Volume() {
  if (fd_ >= 0) {
    // A failed final Sync cannot be reported here; closing the descriptor also releases the flock
    // lock.
    Sync();
    ::close(fd_);
  }
}

ErrorCode Volume::UpdateFsInfo() {
  if (!fsinfo_valid_) return kOk;
  // With freed clusters still waiting, the count waits with them.
  if (!dirty_fat_sectors_.empty()) {
    fsinfo_dirty_ = true;
    return kOk;
  }
  return WriteFsInfo();
}

// Reads the free count and hint at bytes 488 to 495 first, so the unknown-count marker survives
// the rewrite.
ErrorCode Volume::WriteFsInfo() {
  if (!fsinfo_valid_) return kOk;
  const std::uint64_t at = g_.offset + static_cast<std::uint64_t>(g_.fsinfo_sector) * g_.bytes_per_sector;
  std::uint8_t info[8];
  if (ReadAt(at + 488, info, 8) != kOk) return kReadFault;
  // An unknown count stays unknown; a known one is kept exact.
  if (U32(info) != 0xFFFFFFFF) Put32(info, free_count_);
  Put32(info + 4, next_free_);
  return WriteAt(at + 488, info, 8);
}

// Searches round from next_free_, wrapping to cluster 2: with 100 clusters (2 to 101) and
// next_free_ 101, it tries 101, then 2, 3 and on.
ErrorCode Volume::Allocate(std::uint32_t& cluster) {
  if (!writable_) return kWriteProtected;
  // A cluster freed in memory is handed out only once its old entry and
  // chain are gone on the disk too.
  ErrorCode synced = Sync();
  if (synced != kOk) return synced;
  const std::uint32_t end = g_.cluster_count + 2;
  for (std::uint32_t i = 0; i < g_.cluster_count; ++i) {
    std::uint32_t c = next_free_ + i;
    if (c >= end) c = 2 + (c - end);
    if (fat_[c] != 0) continue;
    ErrorCode e = SetFat(c, 0x0FFFFFFF);
    if (e != kOk) return e;
    cluster = c;
    next_free_ = c + 1 < end ? c + 1 : 2;
    UpdateFsInfo();
    return kOk;
  }
  return kAccessDenied;  // the disk is full
}

ErrorCode Volume::FreeChain(std::uint32_t first) {
  // A first cluster of 0 means there is nothing to free.
  if (first == 0) return kOk;
  std::vector<std::uint32_t> chain;
  // Free what can be followed; a damaged link ends the freeing there.
  Chain(first, chain);
  return FreeClusters(chain);
}

// The first failure stops the loop and skips the FSInfo update.
ErrorCode Volume::FreeClusters(const std::vector<std::uint32_t>& clusters) {
  for (std::uint32_t c : clusters) {
    ErrorCode e = SetFat(c, 0);
    if (e != kOk) return e;
  }
  UpdateFsInfo();
  return kOk;
}

ErrorCode Volume::ReadCluster(std::uint32_t cluster, std::uint32_t at, char* buf, std::uint32_t n) const {
  if (!InRange(cluster) || at + n > g_.cluster_bytes) return kReadFault;
  return ReadAt(ClusterOffset(cluster) + at, buf, n);
}

ErrorCode Volume::WriteCluster(std::uint32_t cluster, std::uint32_t at, const char* buf, std::uint32_t n) {
  if (!InRange(cluster) || at + n > g_.cluster_bytes) return kWriteFault;
  // Queued entries and table sectors land before the data.
  ErrorCode e = Sync();
  if (e != kOk) return e;
  return WriteAt(ClusterOffset(cluster) + at, buf, n);
}

// Key 0 is the fixed FAT12/FAT16 root, which FAT32 lacks; any other key is the first cluster of
// the directory's chain. Each slot's image offset goes into `where`, for WriteSlot.
ErrorCode Volume::LoadDir(std::uint32_t key, Directory*& dir) {
  auto it = dirs_.find(key);
  if (it != dirs_.end()) {
    dir = &it->second;
    return kOk;
  }
  Directory d;
  d.key = key;
  std::vector<char> bytes;
  if (key == 0) {
    if (g_.type == 32) return kPathNotFound;
    bytes.resize(static_cast<std::size_t>(g_.root_entries) * 32);
    if (ReadAt(g_.offset + g_.root_offset, bytes.data(), bytes.size()) != kOk) return kPathNotFound;
    for (std::size_t i = 0; i < g_.root_entries; ++i) d.where.push_back(g_.offset + g_.root_offset + i * 32);
  } else {
    if (Chain(key, d.clusters) != kOk) return kPathNotFound;
    bytes.resize(d.clusters.size() * g_.cluster_bytes);
    for (std::size_t i = 0; i < d.clusters.size(); ++i) {
      if (ReadCluster(d.clusters[i], 0, bytes.data() + i * g_.cluster_bytes, g_.cluster_bytes) != kOk)
        return kPathNotFound;
      for (std::uint32_t s = 0; s < g_.cluster_bytes / 32; ++s)
        d.where.push_back(ClusterOffset(d.clusters[i]) + s * 32);
    }
  }
  d.slots.resize(bytes.size() / 32);
  for (std::size_t i = 0; i < d.slots.size(); ++i) std::memcpy(d.slots[i].b, bytes.data() + i * 32, 32);
  auto [pos, inserted] = dirs_.emplace(key, std::move(d));
  dir = &pos->second;
  return kOk;
}

ErrorCode Volume::WriteSlot(Directory& dir, std::size_t index, const Slot& slot) {
  if (index >= dir.slots.size()) return kWriteFault;
  // 0xE5 in the first byte marks a deleted entry.
  if (slot.b[0] == 0xE5) {
    // A deletion mark may wait (see Sync): until it is written the entry is
    // simply still there, whole.
    if (!writable_) return kWriteProtected;
    const std::uint64_t at = dir.where[index];
    // The bounds of WriteAt are checked now, because the queued write happens later.
    if (at < g_.offset || at + 32 > g_.offset + g_.total_sectors * g_.bytes_per_sector || at + 32 > image_size_)
      return kWriteFault;
    std::array<std::uint8_t, 32> bytes;
    std::memcpy(bytes.data(), slot.b, 32);
    // A later mark for the same offset replaces the queued one.
    pending_slots_[at] = bytes;
    dir.slots[index] = slot;
    if (index < dir.first_live) dir.first_live = index;
    MarkDriveWritesPending();
    // Reaching kMaxPendingSlots flushes every queue.
    return pending_slots_.size() >= kMaxPendingSlots ? Sync() : kOk;
  }
  ErrorCode e = Sync();
  if (e != kOk) return e;
  e = WriteAt(dir.where[index], slot.b, 32);
  // The cached slot changes only if the write succeeded.
  if (e == kOk) dir.slots[index] = slot;
  if (index < dir.first_live) dir.first_live = index;
  return e;
}

// Returns the first deleted slot, or else the first end marker; with neither, the chain grows by
// one cluster and that cluster's first slot is returned.
ErrorCode Volume::FreeSlot(Directory& dir, std::size_t& index) {
  for (std::size_t i = 0; i < dir.slots.size(); ++i) {
    if (dir.slots[i].b[0] == 0xE5) {
      index = i;
      return kOk;
    }
    if (dir.slots[i].end()) {
      // The slot after a reused end marker must mark the end in turn.
      if (i + 1 < dir.slots.size() && !dir.slots[i + 1].end()) {
        Slot blank{};
        ErrorCode e = WriteSlot(dir, i + 1, blank);
        if (e != kOk) return e;
      }
      index = i;
      return kOk;
    }
  }
  if (dir.key == 0) return kAccessDenied;  // a full fixed root cannot grow
  if (!writable_) return kWriteProtected;
  // Grow by one zeroed cluster: allocated and cleared before it is linked.
  std::uint32_t fresh = 0;
  ErrorCode e = Allocate(fresh);
  if (e != kOk) return e;
  std::vector<char> zero(g_.cluster_bytes, 0);
  e = WriteCluster(fresh, 0, zero.data(), g_.cluster_bytes);
  if (e == kOk) e = SetFat(dir.clusters.back(), fresh);
  if (e != kOk) {
    // On failure the fresh cluster is freed again.
    FreeClusters({fresh});
    return e;
  }
  // With 2048-byte clusters this adds 64 empty slots.
  index = dir.slots.size();
  dir.clusters.push_back(fresh);
  for (std::uint32_t s = 0; s < g_.cluster_bytes / 32; ++s) {
    dir.slots.push_back(Slot{});
    dir.where.push_back(ClusterOffset(fresh) + s * 32);
  }
  return kOk;
}

}  // namespace zepho::dos::fat
