// FAT images for the end-to-end tests, made at test time: mkfs.fat formats
// them, mtools fills them, and the same tools (and fsck.fat) read back what
// the programs left.  Nothing here reads a directory the way the programs
// do; the small raw reader at the end finds the bytes to damage and shows
// what no tool prints (the clusters that "." and ".." point at).
//
//   Fixture dir;
//   FatVolume v = BuildReference(dir, RefImage::kFat32);   // formatted and filled
//   RunResult r = RunProgram("zlist", {.args = {"/A"}, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}});
//   MdirListing want = v.Mdir("::/");                        // what mtools sees
//   v.ExpectClean();                                         // fsck.fat -n says nothing
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness.h"

namespace zepho::e2e {

// A system tool (looked up in the bin and sbin folders) with the harness's
// fixed environment, and MTOOLS_SKIP_CHECK so that mtools takes any image.
RunResult RunTool(std::string_view tool, std::vector<std::string> args);

// The working directory is never on an image, so a run whose drives are
// images has no current directory: names typed without a drive or without
// a full path ("README.TXT", "A:SUB") are given as full paths on `drive`
// ("A:\\README.TXT", "A:\\SUB"); switches and full paths pass unchanged.
std::vector<std::string> FullNames(std::vector<std::string> args, char drive = 'A');

enum class FatType { kFat12, kFat16, kFat32 };

struct VolumeSpec {
  FatType type = FatType::kFat12;
  std::uint32_t kib = 1440;
  unsigned sectors_per_cluster = 1;
  unsigned root_entries = 224;  // the fixed root of FAT12 and FAT16
  std::string label = "ZEPHO";  // empty: none
};
VolumeSpec Floppy144();   // FAT12, 1.44 MB, 224 root entries
VolumeSpec Fat16Spec();   // FAT16, 16 MB, 2 KiB clusters
VolumeSpec Fat32Spec();   // FAT32, 40 MB, 512-byte clusters

// One entry as `mdir -a` shows it, with its `mattrib` letters when asked.
struct MdirEntry {
  std::string name;       // the 8.3 name in upper case: "README.TXT", "SUB", ".."
  bool dir = false;
  std::uint64_t size = 0;
  std::string stamp;      // "YYYY-MM-DD HH:MM"
  std::string long_name;  // empty when the entry has none
  std::string attrs;      // any of "ASHR" in that order
  bool operator==(const MdirEntry&) const = default;
};
void PrintTo(const MdirEntry& e, std::ostream* os);

struct MdirListing {
  bool ok = false;        // mdir ran and found the directory
  std::vector<MdirEntry> entries;  // in on-disk order
  std::uint64_t files = 0, bytes = 0;  // its summary line
  std::uint64_t free_bytes = 0;
  std::string text;       // what mdir wrote, for messages
};

// A FAT volume in an image file: the whole file, or one partition of an
// MBR disk.
class FatVolume {
 public:
  FatVolume() = default;
  FatVolume(std::string path, std::uint64_t offset, std::uint64_t size, int partition)
      : path_(std::move(path)), offset_(offset), size_(size), partition_(partition) {}

  const std::string& path() const { return path_; }
  std::uint64_t offset() const { return offset_; }  // bytes
  std::uint64_t size() const { return size_; }
  std::string Target() const;       // for ZEPHO_DRIVES: path, or path@N for a partition
  std::string MtoolsImage() const;  // for mtools -i: path, or path@@offset

  // mtools, failing the test when a tool does.  Paths as mtools takes them:
  // "::/TREE/A.TXT".
  void CopyIn(const std::vector<std::string>& host_paths, std::string_view dos_dir = "::/") const;
  void Attrib(std::string_view change, std::string_view dos_path) const;  // "+h", "-a", ...
  void Label(std::string_view label) const;
  void MakeDir(std::string_view dos_path) const;  // mmd
  // `mdir -a` (or plain `mdir`), with the mattrib letters of every entry.
  MdirListing Mdir(std::string_view dos_dir, bool all = true) const;
  std::string Attribs(std::string_view dos_path) const;  // "ASHR" letters; "?" when not found
  std::optional<std::string> Type(std::string_view dos_path) const;  // mtype, bytes as stored
  std::string VolumeLabel() const;  // mlabel -s, trimmed

  // fsck.fat -n on the volume: any line beyond its banner and its summary
  // fails the test, and so does a non-zero exit.
  void ExpectClean(std::string_view when = "") const;

  std::string Bytes(std::uint64_t from = 0, std::uint64_t count = UINT64_MAX) const;  // of the volume
  void Patch(std::uint64_t volume_offset, std::string_view bytes) const;

 private:
  std::string path_;
  std::uint64_t offset_ = 0, size_ = 0;
  int partition_ = 0;  // 1-4 for a partition
};

// Hash of a whole file (or of one byte range), to prove it unchanged.
std::string FileHash(const std::string& path, std::uint64_t from = 0, std::uint64_t count = UINT64_MAX);
std::uint64_t FileSize(const std::string& path);

// A new raw volume in a new file.
FatVolume MakeVolume(const std::string& path, const VolumeSpec& spec);

// An MBR disk: a partition table written by hand, the FAT partitions
// formatted in place, every other byte a filler pattern so that a stray
// write shows.
struct PartitionSpec {
  std::uint8_t type = 0x06;
  std::uint32_t start = 0, sectors = 0;  // 512-byte sectors
  std::optional<VolumeSpec> format = std::nullopt;
};
// One FatVolume per partition, formatted or not, in table order.
std::vector<FatVolume> MakeMbrDisk(const std::string& path, std::uint32_t total_sectors,
                                   const std::vector<PartitionSpec>& partitions);

// ---- The reference images -------------------------------------------------

enum class RefImage { kFloppy12, kFat16, kFat32, kPartitioned };
std::string RefName(RefImage kind);

// Times of the files put on the reference images (UTC, even seconds).
inline constexpr std::int64_t kRefOld = 731495108;   // 1993-03-07 09:05:08
inline constexpr std::int64_t kRefEve = 1136039408;  // 2005-12-31 14:30:08
inline constexpr std::int64_t kRefTen = 1286705410;  // 2010-10-10 10:10:10

// The root, in on-disk order after the volume label:
//   README.TXT 1234 bytes        notes.txt (stored lower-case)   "A long file name.text"
//   RO.TXT +r   ROZ.TXT +r ending in Ctrl-Z   SYSTEM.SYS +s    HIDDEN.DAT +h
//   CTRLZ.TXT and HIDZ.TXT (+h) ending in Ctrl-Z
//   ONLYZ.TXT all Ctrl-Z         BOUND.TXT 2049 bytes ending in one Ctrl-Z
//   BIG.DAT 5000 bytes           DESCRIPT.ION +h
//   TREE\{A.TXT, L2\{B.TXT, L3\C.TXT}, M2\D.TXT}     SOLO\{ONLY.TXT, DESCRIPT.ION +h}
// and, when asked, MANY\ with 3000 empty files F0001.DAT ... F3000.DAT.
// On the partitioned disk it is partition 2 of 3 (the first FAT one).
FatVolume BuildReference(const Fixture& dir, RefImage kind, bool with_many = false);
extern const char* const kRefDescriptions;  // the root's DESCRIPT.ION

// The partitioned reference disk: 1 a Linux partition (never formatted),
// 2 FAT16 (the reference content), 3 FAT12 (empty), filler between them.
inline constexpr std::uint32_t kRefDiskSectors = 43008;
std::vector<PartitionSpec> RefDiskPartitions();
// Partition n (1-4) of the disk that holds `v`, as RefDiskPartitions has it.
FatVolume RefDiskPartition(const FatVolume& v, int n);

// ---- Raw layout, to damage a good image in chosen bytes ---------------------

struct FatLayout {
  std::uint32_t bytes_per_sector = 0, sectors_per_cluster = 0, reserved = 0, fats = 0;
  std::uint32_t root_entries = 0, fat_sectors = 0, total_sectors = 0, root_cluster = 0;
  std::uint32_t clusters = 0;
  FatType type = FatType::kFat12;
  std::uint64_t FatOffset(unsigned copy) const;
  std::uint64_t RootOffset() const;  // fixed root only
  std::uint64_t ClusterOffset(std::uint32_t cluster) const;
  std::uint32_t ClusterBytes() const { return bytes_per_sector * sectors_per_cluster; }
};
FatLayout ReadLayout(const FatVolume& v);

// A directory entry found by its 8.3 path ("TREE\\L2"), with its place in
// the volume.
struct RawEntry {
  std::uint64_t offset = 0;  // in the volume
  std::string bytes;         // the 32 bytes
  std::uint32_t cluster = 0;
  std::uint32_t size = 0;
};
std::optional<RawEntry> FindRawEntry(const FatVolume& v, std::string_view path);
std::uint32_t FatEntry(const FatVolume& v, std::uint32_t cluster);
void SetFatEntry(const FatVolume& v, std::uint32_t cluster, std::uint32_t value);  // every copy
std::vector<std::uint32_t> RawChain(const FatVolume& v, std::uint32_t first);   // stops at a repeat
// The 32-byte entries of a directory (0: the root), in disk order, up to
// the end of its chain.
std::vector<std::string> RawDirEntries(const FatVolume& v, std::uint32_t cluster);
// Fills the first `count` free clusters with a filler pattern, as a used
// disk has old data there: a new directory cluster must be cleared.
void FillFreeClusters(const FatVolume& v, std::uint32_t count);

}  // namespace zepho::e2e
