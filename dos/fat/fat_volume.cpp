#include "dos/fat/fat_volume.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "dos/disk/image_file.h"
#include "dos/disk/partitions.h"
#include "dos/internal.h"

namespace zepho::dos::fat {

namespace {

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

constexpr std::uint32_t kFsInfoLead = 0x41615252;
constexpr std::uint32_t kFsInfoStruct = 0x61417272;

}  // namespace

bool IsDosName(const Fcb& name, bool dots_allowed) {
  static const Fcb kDot = ToFcb("."), kDotDot = ToFcb("..");
  if (name == kDot || name == kDotDot) return dots_allowed;
  auto part = [&](std::size_t from, std::size_t width, bool may_be_empty) {
    std::size_t used = width;
    while (used > 0 && name[from + used - 1] == ' ') --used;
    if (used == 0) return may_be_empty;
    for (std::size_t i = from; i < from + used; ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      // DOS stores upper case only: a lower-case byte could never be typed
      // (with a code page, neither could a national one it upper-cases).
      if (c < 0x80 ? !IsNameChar(c) || (c >= 'a' && c <= 'z') : UpperNameByte(c) != c) return false;
    }
    return true;
  };
  return part(0, 8, false) && part(8, 3, true);
}

namespace {

// Shown names of a whole directory: DOS names as they are, the others
// aliased until unique among all of them, in slot order.
void NameSlots(Directory& d) {
  d.shown.assign(d.slots.size(), Fcb{});
  std::vector<Fcb> names;  // sorted once; aliases, rare, go to `added`
  std::vector<std::size_t> need_alias;
  for (std::size_t i = 0; i < d.slots.size(); ++i) {
    const Slot& s = d.slots[i];
    if (s.end()) break;
    if (s.free() || s.long_name()) continue;
    const Fcb name = s.name();
    if ((s.attr() & 0x08) || IsDosName(name, d.key != 0 && i < 2)) {
      d.shown[i] = name;
      names.push_back(name);
    } else {
      need_alias.push_back(i);
    }
  }
  if (need_alias.empty()) return;
  std::sort(names.begin(), names.end());
  std::set<Fcb> added;
  auto taken = [&](const Fcb& f) {
    return std::binary_search(names.begin(), names.end(), f) || !added.insert(f).second;
  };
  for (std::size_t i : need_alias) {
    // Hashed as "BASE.EXT", so that the alias keeps what it can of both.
    const Fcb raw = d.slots[i].name();
    std::string base(raw.data(), 8), ext(raw.data() + 8, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    const std::string text = ext.empty() ? base : base + "." + ext;
    for (unsigned salt = 0;; ++salt) {
      const Fcb alias = ToFcb(HashedAlias(text, salt));
      if (!taken(alias)) {
        d.shown[i] = alias;
        break;
      }
    }
  }
}

}  // namespace

std::string ParseBootSector(const std::uint8_t* s, std::uint64_t offset, std::uint64_t image_size,
                            Geometry& g) {
  g = Geometry{};
  g.offset = offset;
  if (s[0] != 0xEB && s[0] != 0xE9) return "no boot sector";
  g.bytes_per_sector = U16(s + 11);
  g.sectors_per_cluster = s[13];
  g.reserved_sectors = U16(s + 14);
  g.fat_count = s[16];
  g.root_entries = U16(s + 17);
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
  const std::uint64_t meta =
      g.reserved_sectors + static_cast<std::uint64_t>(g.fat_count) * g.fat_sectors + root_sectors;
  if (meta >= g.total_sectors) return "no data area";
  const std::uint64_t clusters = (g.total_sectors - meta) / g.sectors_per_cluster;
  if (clusters == 0 || clusters > 0x0FFFFFF5) return "bad cluster count";
  g.cluster_count = static_cast<std::uint32_t>(clusters);
  g.type = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  if (g.type == 32) {
    if (g.root_entries != 0 || fat16_sectors != 0) return "inconsistent FAT32 fields";
    g.root_cluster = U32(s + 44);
    g.fsinfo_sector = U16(s + 48);
    if (g.root_cluster < 2 || g.root_cluster >= g.cluster_count + 2) return "bad root cluster";
    if (g.fsinfo_sector == 0 || g.fsinfo_sector >= g.reserved_sectors) g.fsinfo_sector = 0;
  } else if (g.root_entries == 0) {
    return "no root directory";
  }
  // The table must be large enough for every cluster.
  const std::uint64_t fat_bytes = static_cast<std::uint64_t>(g.fat_sectors) * bps;
  const std::uint64_t needed = g.type == 12   ? (static_cast<std::uint64_t>(g.cluster_count) + 2) * 3 / 2 + 1
                               : g.type == 16 ? (static_cast<std::uint64_t>(g.cluster_count) + 2) * 2
                                              : (static_cast<std::uint64_t>(g.cluster_count) + 2) * 4;
  if (fat_bytes < needed) return "FAT too small";
  g.fat_offset = g.reserved_sectors * bps;
  g.root_offset = g.fat_offset + static_cast<std::uint64_t>(g.fat_count) * fat_bytes;
  g.data_offset = g.root_offset + root_sectors * bps;
  if (offset + g.total_sectors * bps > image_size) return "volume larger than the image";
  return {};
}

namespace {

// Every volume open now: the drives own them, and a drive table set up
// anew lets them go.
std::vector<std::weak_ptr<Volume>>& Opened() {
  static auto* volumes = new std::vector<std::weak_ptr<Volume>>;
  std::erase_if(*volumes, [](const auto& w) { return w.expired(); });
  return *volumes;
}

// Where the volume lies: the whole disk, or partition `partition` (0: the
// first FAT one) of its partition table.
bool FindVolume(disk::Disk& d, int partition, std::uint64_t& offset, std::uint64_t& limit,
                std::string& problem) {
  std::uint8_t sector[disk::kTableSectorBytes];
  if (d.size() < sizeof sector || d.ReadAt(0, sector, sizeof sector) != kOk) {
    problem = "shorter than one sector";
    return false;
  }
  offset = 0;
  limit = d.size();
  Geometry probe;
  const std::string raw_problem = partition == 0 ? ParseBootSector(sector, 0, d.size(), probe) : "";
  if (partition == 0 && raw_problem.empty()) return true;
  std::array<disk::PartitionEntry, 4> table;
  if (!disk::ReadPartitionTable(sector, table)) {
    problem = partition == 0 ? "not a FAT volume (" + raw_problem + ") and no partition table"
                             : "no partition table";
    return false;
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    const disk::PartitionEntry& e = table[i];
    const bool fat_kind = disk::IsFatKind(e.kind);
    if (partition != 0 ? static_cast<int>(i) + 1 != partition : !fat_kind) continue;
    const std::string which = "partition " + std::to_string(i + 1);
    if (!fat_kind) {
      problem = which + " is not a FAT partition";
      return false;
    }
    offset = e.offset();
    limit = e.end();
    // A partition that does not lie wholly inside the image is damage.
    if (e.sectors == 0 || limit > d.size()) {
      problem = which + " does not lie inside the image";
      return false;
    }
    return true;
  }
  problem = "not a FAT volume (" + raw_problem + ") and no FAT partition";
  return false;
}

std::shared_ptr<Volume> OpenOn(std::shared_ptr<disk::Disk> d, int partition, std::string& problem) {
  std::uint64_t offset = 0, limit = 0;
  if (!FindVolume(*d, partition, offset, limit, problem)) return nullptr;
  auto& opened = Opened();
  for (const auto& w : opened)
    if (auto v = w.lock(); v && &v->disk() == d.get() && v->offset() == offset) return v;
  auto volume = std::make_shared<Volume>();
  const std::string name = partition == 0 ? d->name() : d->name() + "@" + std::to_string(partition);
  if (volume->Open(d, offset, limit, name) != kOk) {
    problem = volume->problem();
    return nullptr;
  }
  // Two overlapping volumes would each write over the other.
  for (const auto& w : opened) {
    auto v = w.lock();
    if (v && &v->disk() == d.get() && volume->offset() < v->end() && v->offset() < volume->end()) {
      problem = "overlaps " + v->name() + ", which is mapped already";
      return nullptr;
    }
  }
  opened.push_back(volume);
  return volume;
}

}  // namespace

std::shared_ptr<Volume> OpenVolume(std::shared_ptr<disk::Disk> disk, int partition, std::string& problem) {
  try {
    return OpenOn(std::move(disk), partition, problem);
  } catch (const std::bad_alloc&) {
    problem = "not enough memory";
    return nullptr;
  }
}

std::shared_ptr<Volume> OpenVolume(const std::string& path, int partition, std::string& problem) {
  try {
    std::shared_ptr<disk::ImageFile> image = disk::OpenImage(path, problem);
    if (!image) return nullptr;
    return OpenOn(std::move(image), partition, problem);
  } catch (const std::bad_alloc&) {
    problem = "not enough memory";
    return nullptr;
  }
}

ErrorCode Volume::ReadAt(std::uint64_t at, void* buf, std::size_t n) {
  if (at < g_.offset || at + n > end() || at + n > disk_->size()) return kReadFault;
  if (disk_->ReadAt(at, buf, n) != kOk) {
    Damage("the image cannot be read: " + disk_->problem());
    return kReadFault;
  }
  return kOk;
}

ErrorCode Volume::Fail(const char* what, const std::string& why) {
  // Kept, so the next output waits for a Sync, which then fails: the run
  // stops at the last line whose change is on the disk, and says why.
  if (failure_.empty()) failure_ = std::string(what) + ": " + why;
  return kWriteFault;
}

void Volume::KeepFailure(std::string why) {
  if (failure_.empty()) failure_ = std::move(why);
}

ErrorCode Volume::WriteAt(std::uint64_t at, const void* buf, std::size_t n) {
  if (!failure_.empty()) return kWriteFault;
  if (!writable_) return WriteProtected();
  // Never a byte outside the volume.
  if (at < g_.offset || at + n > end() || at + n > disk_->size()) return kWriteFault;
  if (disk_->WriteAt(at, buf, n) != kOk) return Fail("writing the image failed", disk_->problem());
  return kOk;
}

ErrorCode Volume::WriteProtected() const {
  if (writable_) return kWriteProtected;
  if (disk_->InUseUnsaid())
    ReportProblem(disk_->name() +
                  ": the image is in use by another program (an emulator?); it is used read-only");
  const std::string disk_why = disk_->read_only_why();
  const std::string& why = !disk_why.empty() ? disk_why : read_only_why_;
  NoteFailure(Refusal::kReadOnlyDisk, why.empty() ? "the image " + name_ + " is only read in this run" : why);
  return kWriteProtected;
}

void Volume::Damage(const std::string& what) {
  if (!damage_said_.insert(what).second) return;
  ReportProblem(name_ + ": " + what);
}

ErrorCode Volume::Open(std::shared_ptr<disk::Disk> disk, std::uint64_t offset, std::uint64_t limit,
                       std::string name) {
  disk_ = std::move(disk);
  writable_ = disk_->writable();
  name_ = std::move(name);
  auto fail = [this](std::string why) {
    problem_ = std::move(why);
    return kDriveNotReady;
  };
  // The boot sector may be larger than 512 bytes; its first 512 hold the fields.
  std::uint8_t sector[512];
  if (offset + 512 > disk_->size() || disk_->ReadAt(offset, sector, 512) != kOk)
    return fail("the volume lies outside the image");
  if (std::string why = ParseBootSector(sector, offset, limit, g_); !why.empty())
    return fail("not a FAT volume (" + why + ")");
  // A table that does not start with the media byte is damaged (zeroed,
  // or not a table at all): what it says is read, nothing is written.
  std::uint8_t head[2];
  if (ReadAt(g_.offset + g_.fat_offset, head, 2) != kOk) return fail("the allocation table cannot be read");
  if (head[0] != sector[21] || head[0] < 0xF0) {
    Damage(
        "the allocation table does not start with the media byte: it is damaged, and the drive is used "
        "read-only");
    writable_ = false;
    // Named with the image just above.
    read_only_why_ = "the image's allocation table is damaged, so this run only reads it";
  }
  ReadFsInfo();
  return kOk;
}

void Volume::ReadFsInfo() {
  fsinfo_valid_ = false;
  recount_ = false;
  free_count_ = 0xFFFFFFFF;
  if (g_.fsinfo_sector == 0) return;
  std::uint8_t info[512];
  if (ReadAt(g_.offset + static_cast<std::uint64_t>(g_.fsinfo_sector) * g_.bytes_per_sector, info, 512) !=
          kOk ||
      U32(info) != kFsInfoLead || U32(info + 484) != kFsInfoStruct)
    return;
  fsinfo_valid_ = true;
  const std::uint32_t count = U32(info + 488);
  if (count <= g_.cluster_count) free_count_ = count;
  // The count is a hint: 0 (a full disk, or a count nobody kept) and a
  // count no volume can have are settled by counting, once, when needed.
  if (count == 0 || (count != 0xFFFFFFFF && count > g_.cluster_count)) recount_ = true;
  const std::uint32_t hint = U32(info + 492);
  if (InRange(hint)) next_free_ = hint;
}

ErrorCode Volume::CountFree() {
  recount_ = false;
  std::uint32_t count = 0;
  std::uint8_t b[4];
  for (std::uint32_t c = 2; c < g_.cluster_count + 2; ++c) {
    // An unreadable table leaves the count unknown: the search finds out.
    if (!EntryBytes(c, b)) {
      free_count_ = 0xFFFFFFFF;
      return kOk;
    }
    if (Get(c) == 0) ++count;
  }
  free_count_ = count;
  return kOk;
}

void Volume::Forget() {
  // What could not be written stays held; the failure is said at the next
  // output.
  if (Sync() != kOk) return;
  fat_cache_.clear();
  dirs_.clear();
  // Another program may have changed the free count too.
  if (fsinfo_valid_) ReadFsInfo();
}

void Volume::NoteBuilt(std::uint64_t slot_at, std::uint32_t first) {
  if (first != 0)
    built_[slot_at] = first;
  else
    built_.erase(slot_at);
}

bool Volume::Built(std::uint64_t slot_at, std::uint32_t first, bool forget) {
  auto it = built_.find(slot_at);
  if (it == built_.end()) return false;
  const bool built = first != 0 && it->second == first;
  if (forget) built_.erase(it);
  return built;
}

Volume::FatSector* Volume::Sector(std::uint32_t index) {
  auto it = fat_cache_.find(index);
  if (it != fat_cache_.end()) {
    it->second.used = ++clock_;
    return &it->second;
  }
  if (fat_cache_.size() >= kCachedSectors + dirty_sectors_) {
    // The least recently used clean sector makes room; dirty ones wait
    // for Sync.
    auto victim = fat_cache_.end();
    for (auto i = fat_cache_.begin(); i != fat_cache_.end(); ++i)
      if (!i->second.dirty && (victim == fat_cache_.end() || i->second.used < victim->second.used))
        victim = i;
    if (victim != fat_cache_.end()) fat_cache_.erase(victim);
  }
  FatSector fresh;
  fresh.bytes.resize(g_.bytes_per_sector);
  if (ReadAt(g_.offset + g_.fat_offset + static_cast<std::uint64_t>(index) * g_.bytes_per_sector,
             fresh.bytes.data(), fresh.bytes.size()) != kOk)
    return nullptr;
  fresh.used = ++clock_;
  return &fat_cache_.emplace(index, std::move(fresh)).first->second;
}

namespace {
std::size_t EntryWidth(int type) { return type == 32 ? 4 : 2; }
std::uint64_t EntryOffset(int type, std::uint32_t cluster) {
  return type == 12 ? cluster + cluster / 2 : static_cast<std::uint64_t>(cluster) * (type == 16 ? 2 : 4);
}
}  // namespace

bool Volume::EntryBytes(std::uint32_t cluster, std::uint8_t* out) {
  const std::uint64_t at = EntryOffset(g_.type, cluster);
  for (std::size_t i = 0; i < EntryWidth(g_.type); ++i) {
    FatSector* s = Sector(static_cast<std::uint32_t>((at + i) / g_.bytes_per_sector));
    if (s == nullptr) return false;
    out[i] = s->bytes[(at + i) % g_.bytes_per_sector];
  }
  return true;
}

std::uint32_t Volume::Get(std::uint32_t cluster) {
  std::uint8_t b[4] = {0, 0, 0, 0};
  // An entry that cannot be read links nowhere.
  if (!EntryBytes(cluster, b)) return 0;
  if (g_.type == 12) {
    const std::uint32_t v = b[0] | (b[1] << 8);
    return (cluster & 1) ? (v >> 4) : (v & 0xFFF);
  }
  if (g_.type == 16) return U16(b);
  return U32(b) & 0x0FFFFFFF;
}

bool Volume::Put(std::uint32_t cluster, std::uint32_t value, std::uint64_t& at, std::size_t& n) {
  at = EntryOffset(g_.type, cluster);
  n = EntryWidth(g_.type);
  std::uint8_t b[4];
  if (!EntryBytes(cluster, b)) return false;
  if (g_.type == 12) {
    std::uint32_t v = b[0] | (b[1] << 8);
    v = (cluster & 1) ? ((v & 0x000F) | ((value & 0xFFF) << 4)) : ((v & 0xF000) | (value & 0xFFF));
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
  } else if (g_.type == 16) {
    b[0] = static_cast<std::uint8_t>(value);
    b[1] = static_cast<std::uint8_t>(value >> 8);
  } else {
    // The top four bits are reserved and kept.
    Put32(b, (U32(b) & 0xF0000000) | (value & 0x0FFFFFFF));
  }
  for (std::size_t i = 0; i < n; ++i) {
    FatSector* s = Sector(static_cast<std::uint32_t>((at + i) / g_.bytes_per_sector));
    if (s == nullptr) return false;
    s->bytes[(at + i) % g_.bytes_per_sector] = b[i];
  }
  return true;
}

void Volume::PatchEntry(std::uint32_t cluster, std::uint32_t value, std::uint32_t sector,
                        std::uint8_t* bytes) const {
  const std::uint64_t at = EntryOffset(g_.type, cluster);
  const std::uint64_t from = static_cast<std::uint64_t>(sector) * g_.bytes_per_sector;
  for (std::size_t i = 0; i < EntryWidth(g_.type); ++i) {
    if (at + i < from || at + i >= from + g_.bytes_per_sector) continue;
    std::uint8_t& b = bytes[at + i - from];
    const std::uint32_t shift = static_cast<std::uint32_t>(8 * i);
    if (g_.type == 12) {
      // Twelve bits: the neighbour's half byte is kept.
      if (cluster & 1)
        b = i == 0 ? static_cast<std::uint8_t>((b & 0x0F) | ((value & 0x0F) << 4))
                   : static_cast<std::uint8_t>(value >> 4);
      else
        b = i == 0 ? static_cast<std::uint8_t>(value)
                   : static_cast<std::uint8_t>((b & 0xF0) | ((value >> 8) & 0x0F));
    } else if (g_.type == 32 && i == 3) {
      b = static_cast<std::uint8_t>((b & 0xF0) | ((value >> 24) & 0x0F));
    } else {
      b = static_cast<std::uint8_t>(value >> shift);
    }
  }
}

bool Volume::IsEnd(std::uint32_t v) const {
  return g_.type == 12 ? v >= 0xFF8 : g_.type == 16 ? v >= 0xFFF8 : v >= 0x0FFFFFF8;
}

std::uint32_t Volume::Next(std::uint32_t cluster) { return InRange(cluster) ? Get(cluster) : 0; }

ErrorCode Volume::Chain(std::uint32_t first, std::size_t count, std::vector<std::uint32_t>& chain) {
  chain.clear();
  // No sound chain is longer than the volume has clusters.
  count = std::min<std::size_t>(count, std::size_t{g_.cluster_count} + 1);
  std::uint32_t c = first;
  // Brent's cycle check on the way: a chain that meets itself is found
  // within a few times its length, however many clusters a size claims.
  std::uint32_t saved = first;
  std::size_t power = 1, steps = 0;
  while (chain.size() < count) {
    if (!InRange(c)) {
      Damage("a cluster chain leads out of the volume (cluster " + std::to_string(c) + ")");
      return kReadFault;
    }
    chain.push_back(c);
    const std::uint32_t next = Get(c);
    if (IsEnd(next)) break;
    c = next;
    if (c == saved) {
      Damage("a cluster chain meets itself (at cluster " + std::to_string(first) + ")");
      return kReadFault;
    }
    if (++steps == power) {
      saved = c;
      power *= 2;
      steps = 0;
    }
  }
  // A cluster twice is a chain that meets itself.
  std::vector<std::uint32_t> sorted = chain;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    Damage("a cluster chain meets itself (at cluster " + std::to_string(first) + ")");
    return kReadFault;
  }
  return kOk;
}

ErrorCode Volume::WriteFatBytes(std::uint64_t at, std::size_t n) {
  // The entry's bytes only, to every copy: another program's entries in the
  // same sector stay as that program wrote them.
  std::uint8_t b[4];
  for (std::size_t i = 0; i < n; ++i) {
    FatSector* s = Sector(static_cast<std::uint32_t>((at + i) / g_.bytes_per_sector));
    if (s == nullptr) return kReadFault;
    b[i] = s->bytes[(at + i) % g_.bytes_per_sector];
  }
  const std::uint64_t fat_bytes = static_cast<std::uint64_t>(g_.fat_sectors) * g_.bytes_per_sector;
  for (std::uint32_t copy = 0; copy < g_.fat_count; ++copy) {
    ErrorCode e = WriteAt(g_.offset + g_.fat_offset + copy * fat_bytes + at, b, n);
    if (e != kOk) return e;
  }
  return kOk;
}

ErrorCode Volume::SetFat(std::uint32_t cluster, std::uint32_t value) {
  if (!InRange(cluster)) return kWriteFault;
  if (!failure_.empty()) return kWriteFault;
  if (!writable_) return WriteProtected();
  // A freed cluster may wait (see Sync); anything else goes to the disk now,
  // after everything that waits.
  const bool defer = value == 0;
  if (!defer) {
    ErrorCode e = Sync();
    if (e != kOk) return e;
  }
  const std::uint32_t old = Get(cluster);
  std::uint64_t at;
  std::size_t n;
  if (!Put(cluster, value, at, n)) return kReadFault;
  const std::uint32_t now = Get(cluster);
  if (free_count_ != 0xFFFFFFFF) {
    if (old == 0 && now != 0) --free_count_;
    if (old != 0 && now == 0) ++free_count_;
  }
  if (defer) {
    pending_fat_[cluster] = value;
    for (std::uint64_t sector = at / g_.bytes_per_sector; sector <= (at + n - 1) / g_.bytes_per_sector;
         ++sector) {
      FatSector* s = Sector(static_cast<std::uint32_t>(sector));
      if (s != nullptr && !s->dirty) {
        s->dirty = true;
        ++dirty_sectors_;
      }
    }
    return dirty_sectors_ >= kMaxDirtySectors ? Sync() : kOk;
  }
  return WriteFatBytes(at, n);
}

ErrorCode Volume::Sync() {
  if (!failure_.empty()) return kWriteFault;
  if (pending_slots_.empty() && dirty_sectors_ == 0 && !fsinfo_dirty_) return kOk;
  // Entries first, then the tables: a cluster is free on the disk only once
  // no entry there points at it.  Neighbouring entries go in one write.
  std::vector<std::uint8_t> run;
  std::uint64_t run_at = 0;
  for (const auto& [at, bytes] : pending_slots_) {
    if (!run.empty() && at != run_at + run.size()) {
      if (WriteAt(run_at, run.data(), run.size()) != kOk) return kWriteFault;
      run.clear();
    }
    if (run.empty()) run_at = at;
    run.insert(run.end(), bytes.begin(), bytes.end());
  }
  if (!run.empty() && WriteAt(run_at, run.data(), run.size()) != kOk) return kWriteFault;
  pending_slots_.clear();
  std::vector<std::uint32_t> dirty;
  for (const auto& [index, sector] : fat_cache_)
    if (sector.dirty) dirty.push_back(index);
  std::sort(dirty.begin(), dirty.end());
  // Each run of neighbouring dirty sectors is read from each copy as it is
  // on the disk now, given only the entries this run changed, and written
  // back: another program's allocations there survive.
  const std::uint64_t bps = g_.bytes_per_sector;
  const std::uint64_t fat_bytes = static_cast<std::uint64_t>(g_.fat_sectors) * bps;
  std::vector<std::uint8_t> bytes;
  for (std::size_t from = 0; from < dirty.size();) {
    std::size_t to = from + 1;
    while (to < dirty.size() && dirty[to] == dirty[to - 1] + 1) ++to;
    const std::uint32_t first = dirty[from];
    const std::uint32_t count = static_cast<std::uint32_t>(to - from);
    // The entries that may touch these sectors (a FAT12 entry may start in
    // the sector before).
    const std::uint64_t lo = static_cast<std::uint64_t>(first) * bps;
    const std::uint64_t hi = lo + count * bps;
    const std::uint64_t start =
        g_.type == 12 ? (lo > 0 ? (lo - 1) * 2 / 3 : 0) : lo / (g_.type == 16 ? 2 : 4);
    bytes.resize(static_cast<std::size_t>(count * bps));
    for (std::uint32_t copy = 0; copy < g_.fat_count; ++copy) {
      const std::uint64_t at = g_.offset + g_.fat_offset + copy * fat_bytes + lo;
      if (ReadAt(at, bytes.data(), bytes.size()) != kOk) {
        return Fail("reading the allocation table failed", std::strerror(EIO));
      }
      for (auto it = pending_fat_.lower_bound(static_cast<std::uint32_t>(start));
           it != pending_fat_.end() && EntryOffset(g_.type, it->first) < hi; ++it)
        for (std::uint32_t i = 0; i < count; ++i)
          PatchEntry(it->first, it->second, first + i, bytes.data() + i * bps);
      if (WriteAt(at, bytes.data(), bytes.size()) != kOk) return kWriteFault;
      if (copy == 0)
        for (std::uint32_t i = 0; i < count; ++i)
          std::memcpy(fat_cache_.at(first + i).bytes.data(), bytes.data() + i * bps, bps);
    }
    from = to;
  }
  for (std::uint32_t index : dirty) fat_cache_.at(index).dirty = false;
  dirty_sectors_ = 0;
  pending_fat_.clear();
  if (fsinfo_dirty_) {
    fsinfo_dirty_ = false;
    if (WriteFsInfo() != kOk) return kWriteFault;
  }
  return kOk;
}

Volume::~Volume() {
  // Normally synced already, by the console before the last output leaves;
  // there is nobody left to tell about a failure here.
  if (disk_) (void)Sync();
}

ErrorCode Volume::UpdateFsInfo() {
  if (!fsinfo_valid_) return kOk;
  // The first change writes a count that is right.
  if (recount_) (void)CountFree();
  // With freed clusters still waiting, the count waits with them.
  if (dirty_sectors_ != 0) {
    fsinfo_dirty_ = true;
    return kOk;
  }
  return WriteFsInfo();
}

ErrorCode Volume::WriteFsInfo() {
  if (!fsinfo_valid_) return kOk;
  const std::uint64_t at = g_.offset + static_cast<std::uint64_t>(g_.fsinfo_sector) * g_.bytes_per_sector;
  std::uint8_t info[8];
  if (ReadAt(at + 488, info, 8) != kOk) return kReadFault;
  // An unknown count stays unknown; a known one is kept in step.
  if (U32(info) != 0xFFFFFFFF && free_count_ != 0xFFFFFFFF) Put32(info, free_count_);
  Put32(info + 4, next_free_);
  return WriteAt(at + 488, info, 8);
}

ErrorCode Volume::Allocate(std::uint32_t& cluster) {
  if (!failure_.empty()) return kWriteFault;
  if (!writable_) return WriteProtected();
  // A cluster freed in memory is handed out only once its old entry and
  // chain are gone on the disk too.
  ErrorCode synced = Sync();
  if (synced != kOk) return synced;
  const std::uint32_t end_cluster = g_.cluster_count + 2;
  auto full = [this] {
    NoteFailure(Refusal::kDiskFull, "the image " + name_ + " is full: no cluster is free");
    return kAccessDenied;
  };
  if (recount_) (void)CountFree();
  if (free_count_ == 0) return full();
  for (std::uint32_t i = 0; i < g_.cluster_count; ++i) {
    std::uint32_t c = next_free_ + i;
    if (c >= end_cluster) c = 2 + (c - end_cluster);
    if (Get(c) != 0) continue;
    ErrorCode e = SetFat(c, 0x0FFFFFFF);
    if (e != kOk) return e;
    cluster = c;
    allocated_.insert(c);
    next_free_ = c + 1 < end_cluster ? c + 1 : 2;
    return UpdateFsInfo();
  }
  return full();
}

ErrorCode Volume::FreeChain(std::uint32_t first, bool built) {
  if (first == 0) return kOk;
  std::uint32_t c = first;
  while (true) {
    if (!InRange(c)) {
      Damage("a file's cluster chain leads out of the volume; it was freed as far as it goes");
      break;
    }
    if (dir_clusters_.count(c) != 0) {
      Damage("a file's cluster chain runs into a directory's clusters; they were left alone");
      break;
    }
    // Cross-linked with a file this run wrote: that file keeps them.
    if (!built && allocated_.count(c) != 0) {
      Damage("a file's cluster chain runs into clusters another file holds; they were left alone");
      break;
    }
    const std::uint32_t next = Get(c);
    if (next == 0) {
      // Free already, or freed a moment ago: a chain that meets itself.
      Damage(
          "a file's cluster chain runs into a free cluster or into itself; it was freed as far as it goes");
      break;
    }
    ErrorCode e = SetFat(c, 0);
    if (e != kOk) return e;
    allocated_.erase(c);
    if (IsEnd(next)) break;
    c = next;
  }
  return UpdateFsInfo();
}

ErrorCode Volume::FreeClusters(const std::vector<std::uint32_t>& clusters) {
  for (std::uint32_t c : clusters) {
    ErrorCode e = SetFat(c, 0);
    if (e != kOk) return e;
    allocated_.erase(c);
  }
  return UpdateFsInfo();
}

ErrorCode Volume::ReadCluster(std::uint32_t cluster, std::uint32_t at, char* buf, std::uint32_t n) {
  if (!InRange(cluster) || at + n > g_.cluster_bytes) return kReadFault;
  return ReadAt(ClusterOffset(cluster) + at, buf, n);
}

ErrorCode Volume::WriteCluster(std::uint32_t cluster, std::uint32_t at, const char* buf, std::uint32_t n) {
  if (!InRange(cluster) || at + n > g_.cluster_bytes) return kWriteFault;
  ErrorCode e = Sync();
  if (e != kOk) return e;
  return WriteAt(ClusterOffset(cluster) + at, buf, n);
}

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
    bytes.resize(static_cast<std::size_t>(g_.root_entries) * kEntryBytes);
    if (ReadAt(g_.offset + g_.root_offset, bytes.data(), bytes.size()) != kOk) return kPathNotFound;
    for (std::size_t i = 0; i < g_.root_entries; ++i)
      d.where.push_back(g_.offset + g_.root_offset + i * kEntryBytes);
  } else {
    const std::size_t most = std::max<std::size_t>(1, kMaxDirEntries * kEntryBytes / g_.cluster_bytes);
    const std::string which = "the directory at cluster " + std::to_string(key);
    if (Chain(key, most + 1, d.clusters) != kOk) {
      Damage(which + " has a damaged cluster chain; it cannot be read");
      return kPathNotFound;
    }
    if (d.clusters.size() > most) {
      Damage(which + " holds more than 65,536 entries (a damaged chain); it cannot be read");
      return kPathNotFound;
    }
    bytes.resize(d.clusters.size() * g_.cluster_bytes);
    for (std::size_t i = 0; i < d.clusters.size(); ++i) {
      if (ReadCluster(d.clusters[i], 0, bytes.data() + i * g_.cluster_bytes, g_.cluster_bytes) != kOk)
        return kPathNotFound;
      for (std::uint32_t s = 0; s < g_.cluster_bytes / kEntryBytes; ++s)
        d.where.push_back(ClusterOffset(d.clusters[i]) + s * kEntryBytes);
    }
    dir_clusters_.insert(d.clusters.begin(), d.clusters.end());
  }
  d.slots.resize(bytes.size() / kEntryBytes);
  for (std::size_t i = 0; i < d.slots.size(); ++i)
    std::memcpy(d.slots[i].b, bytes.data() + i * kEntryBytes, kEntryBytes);
  NameSlots(d);
  auto [pos, inserted] = dirs_.emplace(key, std::move(d));
  dir = &pos->second;
  return kOk;
}

ErrorCode Volume::WriteSlot(Directory& dir, std::size_t index, const Slot& slot) {
  if (index >= dir.slots.size()) return kWriteFault;
  if (!failure_.empty()) return kWriteFault;
  if (slot.b[kName] == kDeletedMark) {
    // A deletion mark may wait (see Sync): until it is written the entry is
    // simply still there, whole.
    if (!writable_) return WriteProtected();
    const std::uint64_t at = dir.where[index];
    if (at < g_.offset || at + kEntryBytes > end() || at + kEntryBytes > disk_->size()) return kWriteFault;
    std::array<std::uint8_t, kEntryBytes> bytes;
    std::memcpy(bytes.data(), slot.b, kEntryBytes);
    pending_slots_[at] = bytes;
    dir.slots[index] = slot;
    dir.shown[index] = Fcb{};
    if (index < dir.first_live) dir.first_live = index;
    return pending_slots_.size() >= kMaxPendingSlots ? Sync() : kOk;
  }
  ErrorCode e = Sync();
  if (e != kOk) return e;
  e = WriteAt(dir.where[index], slot.b, kEntryBytes);
  if (e == kOk) {
    // A new name is one this layer wrote, a DOS name; an entry that keeps
    // its name keeps the name it is shown by.
    if (slot.free() || slot.long_name())
      dir.shown[index] = Fcb{};
    else if (dir.slots[index].free() || dir.slots[index].name() != slot.name())
      dir.shown[index] = slot.name();
    dir.slots[index] = slot;
  }
  if (index < dir.first_live) dir.first_live = index;
  return e;
}

ErrorCode Volume::FreeSlot(Directory& dir, std::size_t& index) {
  for (std::size_t i = 0; i < dir.slots.size(); ++i) {
    if (dir.slots[i].b[kName] == kDeletedMark) {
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
  if (dir.key == 0) {
    // A full fixed root cannot grow.
    NoteFailure(Refusal::kRootDirectoryFull, "the root directory of " + name_ + " is full (all its " +
                                                 std::to_string(g_.root_entries) + " entries are taken)");
    return kAccessDenied;
  }
  if (dir.slots.size() + g_.cluster_bytes / kEntryBytes > kMaxDirEntries) {
    NoteFailure(Refusal::kOther, "the directory is full: it holds as many entries as FAT allows");
    return kAccessDenied;
  }
  if (!writable()) return failure_.empty() ? WriteProtected() : kWriteFault;
  // Grow by one zeroed cluster: allocated and cleared before it is linked.
  std::uint32_t fresh = 0;
  ErrorCode e = Allocate(fresh);
  if (e != kOk) return e;
  std::vector<char> zero(g_.cluster_bytes, 0);
  e = WriteCluster(fresh, 0, zero.data(), g_.cluster_bytes);
  if (e == kOk) e = SetFat(dir.clusters.back(), fresh);
  if (e != kOk) {
    (void)FreeClusters({fresh});  // `e` is the one to report
    return e;
  }
  index = dir.slots.size();
  dir.clusters.push_back(fresh);
  dir_clusters_.insert(fresh);
  for (std::uint32_t s = 0; s < g_.cluster_bytes / kEntryBytes; ++s) {
    dir.slots.push_back(Slot{});
    dir.shown.push_back(Fcb{});
    dir.where.push_back(ClusterOffset(fresh) + s * kEntryBytes);
  }
  return kOk;
}

}  // namespace zepho::dos::fat
