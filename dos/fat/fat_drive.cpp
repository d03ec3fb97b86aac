// A FAT image seen as a DOS drive.  Writes are ordered so that a kill at
// any moment leaves at worst lost clusters: new clusters are allocated and
// filled before anything points at them, and an entry stops pointing at a
// chain before the chain is freed.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "dos/codepage.h"
#include "dos/drive.h"
#include "dos/fat/fat_drive.h"
#include "dos/fat/fat_file.h"
#include "dos/fat/fat_volume.h"
#include "dos/internal.h"
#include "dos/names.h"

namespace zepho::dos {

namespace {

using fat::Directory;
using fat::FatFile;
using fat::kAttr, fat::kChecksum, fat::kDeletedMark, fat::kEntryBytes, fat::kLastPart, fat::kName,
    fat::kNameBytes, fat::kOrder;
using fat::Slot;
using fat::Volume;

bool Visible(const Slot& s) { return !s.free() && !s.long_name(); }

// The VFAT long name of the short entry at `index`, in UTF-8: the parts in
// the slots just before it, numbered 1, 2, ... backwards, each with the
// entry's checksum, the farthest marked 0x40.  Empty when they are no such
// chain or the name holds a control character or a lone surrogate: a
// damaged or hostile image gives no name rather than a wrong one.
std::string LongNameOf(const Directory& dir, std::size_t index) {
  constexpr std::size_t kMaxParts = 20;
  constexpr std::size_t kMaxUnits = 255;
  const std::uint8_t sum = fat::LongNameChecksum(dir.slots[index].b);
  std::u16string units;
  bool whole = false;
  for (std::size_t part = 1; part <= kMaxParts && part <= index && !whole; ++part) {
    const Slot& s = dir.slots[index - part];
    if (s.free() || !s.long_name() || s.b[kChecksum] != sum) return {};
    if (static_cast<std::size_t>(s.b[kOrder] & ~kLastPart) != part) return {};
    whole = (s.b[kOrder] & kLastPart) != 0;
    for (std::size_t at : fat::kUnitAt) units += static_cast<char16_t>(s.b[at] | (s.b[at + 1] << 8));
  }
  if (!whole) return {};
  // It ends at the first 0x0000; the padding after it is no part of it.
  units.resize(std::min(units.find(u'\0'), units.size()));
  if (units.empty() || units.size() > kMaxUnits) return {};
  std::string name;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u < 0x20 || (u >= 0xDC00 && u < 0xE000)) return {};
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000) return {};
      u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    AppendUtf8(name, u);
  }
  return name;
}

// The clauses of failure notes, after "... could not be deleted: ".
constexpr const char* kReadOnlyText = "it has the read-only attribute";

void NoteReadOnly() { NoteFailure(Refusal::kReadOnlyAttribute, kReadOnlyText); }

// A name a new entry cannot be given.
void NoteUncreatable(const std::string& name) {
  if (IsReservedDevice(name))
    NoteFailure(Refusal::kOther, InLocale(name) + " is the name of a DOS device");
  else
    NoteFailure(Refusal::kNotShortName, InLocale(name) + " is not a valid 8.3 name");
}

// An entry in the way of a new one of its name.
void NoteExists(const Slot& s) {
  NoteFailure(Refusal::kExists, (s.attr() & attr::kDirectory) ? "a directory of that name exists"
                                                              : "a file of that name exists");
}

// A component as a lookup key; false when no entry can carry that name.
bool NameKey(const std::string& name, Fcb& key) {
  if (name == "." || name == "..") {
    key = ToFcb(name);
    return true;
  }
  return !HasWildcard(name) && PatternToFcb(name, key);
}

class FatDrive;

class FatCursor : public SearchCursor {
 public:
  FatCursor(FatDrive* drive, std::uint32_t key, NamePattern pattern, std::uint16_t mask,
            std::vector<std::uint32_t> lineage, std::string where)
      : drive_(drive),
        key_(key),
        pattern_(std::move(pattern)),
        mask_(mask),
        lineage_(std::move(lineage)),
        where_(std::move(where)) {}
  [[nodiscard]] ErrorCode Next(FindRecord& out) override;

 private:
  // The entry a name without wildcards names by its exact long name, or
  // `slots.size()` when none does.
  std::size_t ExactEntry(const Directory& dir) const;
  FatDrive* drive_;
  std::uint32_t key_;
  NamePattern pattern_;
  std::uint16_t mask_;
  std::vector<std::uint32_t> lineage_;  // the directory and those above it
  std::string where_;                   // its DOS path, for messages
  std::size_t pos_ = 0;
  bool exact_checked_ = false;
  std::size_t end_ = 0;  // past the last entry to look at; 0 for all
};

class FatDrive : public Drive {
 public:
  FatDrive(std::string path, int partition) : path_(std::move(path)), partition_(partition) {}
  FatDrive(std::shared_ptr<disk::Disk> disk, int partition)
      : path_(disk->name()), partition_(partition), disk_(std::move(disk)) {}
  std::string Target() const { return partition_ == 0 ? path_ : path_ + "@" + std::to_string(partition_); }

  [[nodiscard]] ErrorCode Ready() {
    if (!opened_) {
      opened_ = true;
      // Not ready while it opens: a problem said meanwhile syncs the drives.
      status_ = kDriveNotReady;
      std::string problem;
      volume_ =
          disk_ ? fat::OpenVolume(disk_, partition_, problem) : fat::OpenVolume(path_, partition_, problem);
      status_ = volume_ ? kOk : kDriveNotReady;
      // Said once; then every service fails as on a drive that is not ready.
      if (!volume_) ReportProblem(Target() + ": " + problem + "; the drive is not ready");
    }
    return status_;
  }
  Volume& volume() { return *volume_; }
  bool HoldsChanges() const override { return volume_ && status_ == kOk && volume_->HoldsChanges(); }
  bool Sync(std::string& problem) override {
    if (!volume_ || status_ != kOk || volume_->Sync() == kOk) return true;
    problem = volume_->name() + ": " +
              (volume_->failure().empty() ? "writing the image failed" : volume_->failure());
    return false;
  }
  void Forget() override {
    if (volume_ && status_ == kOk) volume_->Forget();
  }
  int type() const { return volume_->geometry().type; }

  [[nodiscard]] ErrorCode FindFirst(const Components& dir, std::string_view pattern, std::uint16_t mask,
                                    SearchState& state, FindRecord& out) override {
    const NamePattern p = MakeNamePattern(pattern, InLocale(pattern), false);
    if (!p.short_form) return kFileNotFound;
    return FindFirst(dir, p, mask, state, out);
  }

  [[nodiscard]] ErrorCode FindFirst(const Components& dir, const NamePattern& pattern, std::uint16_t mask,
                                    SearchState& state, FindRecord& out) override {
    ErrorCode e = Ready();
    if (e != kOk) return e;
    std::uint32_t key;
    std::vector<std::uint32_t> lineage;
    e = WalkDirs(dir, dir.size(), key, &lineage);
    if (e != kOk) return e;
    if (pattern.name.empty()) return kFileNotFound;
    return StartSearch(
        std::make_unique<FatCursor>(this, key, pattern, mask, std::move(lineage), DosPath(dir, dir.size())),
        state, out);
  }

  [[nodiscard]] ErrorCode GetAttr(const Components& path, std::uint8_t& attr) override {
    Directory* dir;
    std::size_t index;
    ErrorCode e = FindEntry(path, dir, index);
    if (e != kOk) return e;
    attr = dir->slots[index].attr() & attr::kAll;
    return kOk;
  }

  [[nodiscard]] ErrorCode SetAttr(const Components& path, std::uint8_t attr) override {
    if (attr & (attr::kVolume | attr::kDirectory)) return kAccessDenied;
    Directory* dir;
    std::size_t index;
    ErrorCode e = FindEntry(path, dir, index);
    if (e != kOk) return e;
    Slot s = dir->slots[index];
    const std::uint8_t kept = s.attr() & (attr::kVolume | attr::kDirectory);
    s.b[kAttr] = static_cast<std::uint8_t>(kept | (attr & attr::kSettable));
    if (s.b[kAttr] == dir->slots[index].b[kAttr]) return kOk;
    return volume_->WriteSlot(*dir, index, s);
  }

  [[nodiscard]] ErrorCode Erase(const Components& path) override {
    Directory* dir;
    std::size_t index;
    ErrorCode e = FindEntry(path, dir, index);
    if (e != kOk) return e;
    const Slot s = dir->slots[index];
    if (s.attr() & (attr::kDirectory | attr::kVolume)) {
      NoteFailure(Refusal::kOther, "it is a directory");
      return kAccessDenied;
    }
    if (s.attr() & attr::kReadOnly) {
      NoteReadOnly();
      return kAccessDenied;
    }
    SayShortChain(path, s);
    const std::uint64_t at = dir->where[index];
    e = Unlink(*dir, index);
    if (e != kOk) return e;
    return volume_->FreeChain(s.cluster(type()), volume_->Built(at, s.cluster(type()), true));
  }

  [[nodiscard]] ErrorCode Replace(const Components& from, const Components& to) override {
    Directory* from_dir;
    std::size_t from_index;
    ErrorCode e = FindEntry(from, from_dir, from_index);
    if (e != kOk) return e;
    std::uint32_t to_key;
    e = WalkDirs(to, to.size() - 1, to_key);
    if (e != kOk) return e;
    Fcb new_name;
    if (!NameKey(to.back(), new_name)) return kAccessDenied;
    Directory* to_dir;
    e = volume_->LoadDir(to_key, to_dir);
    if (e != kOk) return e;
    // Directories stay where they were loaded until the next wait for a
    // key (a node-based map), so `from_dir` is still good.
    const Slot source = from_dir->slots[from_index];
    std::size_t existing;
    if (!Lookup(*to_dir, new_name, existing)) return kFileNotFound;
    if (from_dir == to_dir && existing == from_index) return kAccessDenied;
    const Slot old = to_dir->slots[existing];
    if ((source.attr() | old.attr()) & (attr::kDirectory | attr::kVolume)) return kAccessDenied;
    if (old.attr() & attr::kReadOnly) {
      NoteReadOnly();
      return kAccessDenied;
    }
    const bool source_built = volume_->Built(from_dir->where[from_index], source.cluster(type()), true);
    const bool old_built = volume_->Built(to_dir->where[existing], old.cluster(type()), true);
    // The source entry goes first (its clusters are lost for a moment,
    // never shared), then the target takes them, then its old chain goes.
    e = Unlink(*from_dir, from_index);
    if (e != kOk) return e;
    Slot taken = old;
    SetCluster(taken, source.cluster(type()), type());
    SetSize(taken, source.size());
    for (std::size_t i = kAttr; i < fat::kStampedEnd; ++i) taken.b[i] = source.b[i];
    e = volume_->WriteSlot(*to_dir, existing, taken);
    if (e != kOk) return e;
    if (source_built) volume_->NoteBuilt(to_dir->where[existing], source.cluster(type()));
    return volume_->FreeChain(old.cluster(type()), old_built);
  }

  [[nodiscard]] ErrorCode MakeDir(const Components& path) override {
    ErrorCode e = Ready();
    if (e != kOk) return e;
    if (path.empty()) return kAccessDenied;
    std::uint32_t parent_key;
    e = WalkDirs(path, path.size() - 1, parent_key);
    if (e != kOk) return e;
    Fcb name;
    if (!IsCreatableName(path.back()) || !PatternToFcb(path.back(), name)) {
      NoteUncreatable(path.back());
      return kPathNotFound;
    }
    Directory* parent;
    e = volume_->LoadDir(parent_key, parent);
    if (e != kOk) return e;
    std::size_t there;
    if (Lookup(*parent, name, there)) {
      NoteExists(parent->slots[there]);
      return kAccessDenied;
    }
    std::size_t slot;
    e = volume_->FreeSlot(*parent, slot);
    if (e != kOk) return e;
    // The new directory's cluster is complete before its entry exists.
    std::uint32_t cluster;
    e = volume_->Allocate(cluster);
    if (e != kOk) return e;
    const std::uint32_t bytes = volume_->geometry().cluster_bytes;
    std::vector<char> data(bytes, 0);
    Slot dot{};
    SetName(dot, ToFcb("."));
    dot.b[kAttr] = attr::kDirectory;
    SetStampNow(dot);
    SetCluster(dot, cluster, type());
    Slot dotdot = dot;
    SetName(dotdot, ToFcb(".."));
    SetCluster(dotdot, parent_key == volume_->RootKey() ? 0 : parent_key, type());
    std::memcpy(data.data(), dot.b, kEntryBytes);
    std::memcpy(data.data() + kEntryBytes, dotdot.b, kEntryBytes);
    e = volume_->WriteCluster(cluster, 0, data.data(), bytes);
    if (e != kOk) {
      // The write's error is the one to report; a failed write here is
      // kept by the volume and said when it syncs.
      (void)volume_->FreeClusters({cluster});
      return e;
    }
    Slot entry{};
    SetName(entry, name);
    entry.b[kAttr] = attr::kDirectory;
    SetStampNow(entry);
    SetCluster(entry, cluster, type());
    e = volume_->WriteSlot(*parent, slot, entry);
    if (e != kOk) (void)volume_->FreeClusters({cluster});  // as above
    return e;
  }

  [[nodiscard]] ErrorCode Open(const Components& path, OpenMode mode,
                               std::unique_ptr<FileHandle>& file) override;

  // The plain rewrite refuses a read-only file, and a temporary name that
  // a directory or a read-only file holds, without saying which.
  [[nodiscard]] ErrorCode BeginRewrite(const Components& path, const Components& temp,
                                       std::unique_ptr<Rewrite>& out) override {
    const ErrorCode e = Drive::BeginRewrite(path, temp, out);
    if (e != kAccessDenied || LastFailure().cause != Refusal::kNone) return e;
    std::uint8_t a = 0;
    if (GetAttr(path, a) == kOk && (a & attr::kReadOnly)) {
      NoteReadOnly();
    } else if (GetAttr(temp, a) == kOk && (a & (attr::kReadOnly | attr::kDirectory))) {
      NoteFailure(Refusal::kExists, "the name of its temporary file, " + InLocale(temp.back()) +
                                        ", is taken by " +
                                        ((a & attr::kDirectory) ? "a directory" : "a read-only file"));
    }
    return e;
  }

  // Shared with the cursor and the file handle.
  // `lineage`, when asked, gets the keys of the directory reached and of
  // every directory above it, the root first.
  [[nodiscard]] ErrorCode WalkDirs(const Components& path, std::size_t count, std::uint32_t& key,
                                   std::vector<std::uint32_t>* lineage = nullptr) {
    ErrorCode e = Ready();
    if (e != kOk) return e;
    key = volume_->RootKey();
    std::vector<std::uint32_t> above = {key};
    for (std::size_t i = 0; i < count; ++i) {
      Directory* dir;
      if (volume_->LoadDir(key, dir) != kOk) return kPathNotFound;
      Fcb name;
      std::size_t index;
      if (!NameKey(path[i], name) || !Lookup(*dir, name, index)) return kPathNotFound;
      const Slot& s = dir->slots[index];
      if (!(s.attr() & attr::kDirectory) || (s.attr() & attr::kVolume)) return kPathNotFound;
      if (LeadsBack(*dir, index, above)) {
        SayLeadsBack(*dir, index, DosPath(path, i));
        return kPathNotFound;
      }
      key = s.cluster(type());
      // ".." of a child of the root holds 0.
      if (key == 0) key = volume_->RootKey();
      if (key != volume_->RootKey() && !volume_->InRange(key)) return kPathNotFound;
      if (IsDotEntry(*dir, index)) {
        if (index == 1 && above.size() > 1) above.pop_back();
      } else {
        above.push_back(key);
      }
    }
    if (lineage != nullptr) *lineage = std::move(above);
    return kOk;
  }

  // "." or ".." where DOS keeps them: the first two slots of a subdirectory.
  bool IsDotEntry(const Directory& dir, std::size_t index) const {
    return index < 2 && dir.key != volume_->RootKey() && dir.shown[index] == ToFcb(index == 0 ? "." : "..");
  }

  // A directory entry that leads to the directory holding it or to one
  // above it, other than "." and "..": walking it would never end (a
  // crafted image, or dot entries moved out of their slots).
  bool LeadsBack(const Directory& dir, std::size_t index, const std::vector<std::uint32_t>& lineage) const {
    const Slot& s = dir.slots[index];
    if (!(s.attr() & attr::kDirectory) || (s.attr() & attr::kVolume) || IsDotEntry(dir, index)) return false;
    std::uint32_t target = s.cluster(type());
    if (target == 0) target = volume_->RootKey();
    return std::find(lineage.begin(), lineage.end(), target) != lineage.end();
  }

  // Whether a search leaves out an entry that leads back: one with
  // clusters, or a "." or ".." out of its place, is the directory again
  // under another name; a directory entry without clusters (damage of
  // another kind) is listed as it is, only never walked.
  bool Alias(const Directory& dir, std::size_t index) const {
    const Fcb name = dir.slots[index].name();
    return dir.slots[index].cluster(type()) != 0 || name == ToFcb(".") || name == ToFcb("..");
  }

  void SayLeadsBack(const Directory& dir, std::size_t index, const std::string& where) {
    volume_->Damage("the directory " + where + " holds an entry (" + FcbToName(dir.shown[index]) + ", slot " +
                    std::to_string(index + 1) +
                    ") that leads back to it or to a directory above it; it is left out");
  }

  // A file going whose chain is shorter than its size (or broken) is
  // named: what the chain holds is freed, as far as it is sound.
  void SayShortChain(const Components& path, const Slot& s);

  // "\\" and the first `count` components, as DOS writes a path.
  static std::string DosPath(const Components& path, std::size_t count) {
    std::string where = "\\";
    for (std::size_t i = 0; i < count; ++i) where += (i == 0 ? "" : "\\") + path[i];
    return where;
  }

  bool Lookup(const Directory& dir, const Fcb& name, std::size_t& index) const {
    std::size_t start = 0;
    if (name[0] != '.') {
      std::size_t& live = dir.first_live;
      while (live < dir.slots.size()) {
        const Slot& s = dir.slots[live];
        if (s.end() || (Visible(s) && !(s.attr() & attr::kVolume) && s.b[kName] != '.')) break;
        ++live;
      }
      start = live;
    }
    for (std::size_t i = start; i < dir.slots.size(); ++i) {
      const Slot& s = dir.slots[i];
      if (s.end()) return false;
      if (!Visible(s) || (s.attr() & attr::kVolume)) continue;
      if (dir.shown[i] == name) {
        index = i;
        return true;
      }
    }
    return false;
  }

  [[nodiscard]] ErrorCode FindEntry(const Components& path, Directory*& dir, std::size_t& index) {
    if (path.empty()) return kFileNotFound;
    std::uint32_t key;
    ErrorCode e = WalkDirs(path, path.size() - 1, key);
    if (e != kOk) return e;
    if (volume_->LoadDir(key, dir) != kOk) return kPathNotFound;
    Fcb name;
    if (!NameKey(path.back(), name) || !Lookup(*dir, name, index)) return kFileNotFound;
    return kOk;
  }

  // Marks an entry and the long-name entries that belong to it as deleted.
  [[nodiscard]] ErrorCode Unlink(Directory& dir, std::size_t index) {
    ErrorCode e = DropLongName(dir, index);
    if (e != kOk) return e;
    Slot gone = dir.slots[index];
    gone.b[kName] = kDeletedMark;
    return volume_->WriteSlot(dir, index, gone);
  }

  [[nodiscard]] ErrorCode DropLongName(Directory& dir, std::size_t index) {
    const std::uint8_t sum = fat::LongNameChecksum(dir.slots[index].b);
    for (std::size_t i = index; i > 0; --i) {
      Slot s = dir.slots[i - 1];
      if (s.free() || !s.long_name() || s.b[kChecksum] != sum) break;
      const bool first_part = (s.b[kOrder] & kLastPart) != 0;
      s.b[kOrder] = kDeletedMark;
      ErrorCode e = volume_->WriteSlot(dir, i - 1, s);
      if (e != kOk) return e;
      if (first_part) break;
    }
    return kOk;
  }

 private:
  std::string path_;
  int partition_;
  std::shared_ptr<disk::Disk> disk_;  // none: the image file at `path_`
  bool opened_ = false;
  ErrorCode status_ = kOk;
  std::shared_ptr<Volume> volume_;
};

std::size_t FatCursor::ExactEntry(const Directory& dir) const {
  for (std::size_t i = 0; i < dir.slots.size(); ++i) {
    const Slot& s = dir.slots[i];
    if (s.end()) break;
    if (!Visible(s) || (s.attr() & attr::kVolume) || dir.shown[i][0] == '.') continue;
    std::string long_name = LongNameOf(dir, i);
    if (long_name.empty()) long_name = InLocale(FcbToName(dir.shown[i]));
    if (ExactlyNamed(pattern_, long_name)) return i;
  }
  return dir.slots.size();
}

ErrorCode FatCursor::Next(FindRecord& out) {
  Directory* dir;
  if (drive_->volume().LoadDir(key_, dir) != kOk) return kNoMoreFiles;
  if (!exact_checked_) {
    exact_checked_ = true;
    if (pattern_.exact_first) {
      // A name typed exactly as an entry's long name names that entry
      // only, before any case folding.
      const std::size_t exact = ExactEntry(*dir);
      if (exact < dir->slots.size()) {
        pos_ = exact;
        end_ = exact + 1;
      }
    }
  }
  const std::size_t end = end_ != 0 ? std::min(end_, dir->slots.size()) : dir->slots.size();
  while (pos_ < end) {
    const Slot& s = dir->slots[pos_++];
    if (s.end()) {
      pos_ = dir->slots.size();
      break;
    }
    if (!Visible(s)) continue;
    if (drive_->LeadsBack(*dir, pos_ - 1, lineage_) && drive_->Alias(*dir, pos_ - 1)) {
      drive_->SayLeadsBack(*dir, pos_ - 1, where_);
      continue;
    }
    const std::uint8_t a = s.attr() & attr::kAll;
    if (a & attr::kVolume) {
      if (!(mask_ & attr::kVolume)) continue;
    } else if (a & (attr::kHidden | attr::kSystem | attr::kDirectory) & ~mask_) {
      continue;
    }
    // A label is matched by its eleven bytes as they are.
    const Fcb name = (a & attr::kVolume) ? s.name() : dir->shown[pos_ - 1];
    std::string long_name;
    if (end_ != 0) {
      // The exactly named entry.
    } else if (pattern_.short_form) {
      if (!FcbMatch(pattern_.fcb, name)) continue;
    } else {
      if (a & attr::kVolume) continue;
      long_name = LongNameOf(*dir, pos_ - 1);
      if (!PatternMatches(pattern_, name, long_name.empty() ? InLocale(FcbToName(name)) : long_name))
        continue;
    }
    out.attr = a;
    out.stamp = s.stamp();
    out.size = (a & attr::kDirectory) ? 0 : s.size();
    if (a & attr::kVolume) {
      // A label shows its eleven characters with a dot after the eighth.
      std::string label(reinterpret_cast<const char*>(s.b + kName), kNameBytes);
      while (!label.empty() && label.back() == ' ') label.pop_back();
      if (label.size() > 8) label = label.substr(0, 8) + "." + label.substr(8);
      out.name.Assign(label);
    } else {
      out.name.Assign(FcbToName(name));
    }
    out.via_link = false;
    out.long_name.clear();
    if (!(a & attr::kVolume) && LongNamesFilled()) {
      if (long_name.empty()) long_name = LongNameOf(*dir, pos_ - 1);
      if (long_name != InLocale(out.name.view())) out.long_name = std::move(long_name);
    }
    return kOk;
  }
  return kNoMoreFiles;
}

void FatDrive::SayShortChain(const Components& path, const Slot& s) {
  const std::uint32_t size = s.size();
  if (size == 0) return;
  const std::uint32_t bytes = volume_->geometry().cluster_bytes;
  std::vector<std::uint32_t> chain;
  std::uint64_t room = 0;
  const bool sound =
      s.cluster(type()) == 0 ||
      volume_->Chain(s.cluster(type()), (std::uint64_t{size} + bytes - 1) / bytes, chain) == kOk;
  if (sound) room = std::uint64_t{bytes} * chain.size();
  if (sound && room >= size) return;
  volume_->Damage(DosPath(path, path.size()) + ": " +
                  (sound ? FatFile::ShortChain(size, room) : std::string("its cluster chain is damaged")) +
                  "; it was deleted, and its chain freed as far as it goes");
}

ErrorCode FatDrive::Open(const Components& path, OpenMode mode, std::unique_ptr<FileHandle>& file) {
  file.reset();
  ErrorCode e = Ready();
  if (e != kOk) return e;
  if (path.empty()) return kAccessDenied;
  std::uint32_t key;
  e = WalkDirs(path, path.size() - 1, key);
  if (e != kOk) return e;
  Directory* dir;
  if (volume_->LoadDir(key, dir) != kOk) return kPathNotFound;
  Fcb name;
  if (!NameKey(path.back(), name)) {
    if (mode != OpenMode::kCreate) return kFileNotFound;
    NoteUncreatable(path.back());
    return kPathNotFound;
  }
  std::size_t index;
  const bool exists = Lookup(*dir, name, index);
  if (!exists && mode != OpenMode::kCreate) return kFileNotFound;
  if (exists) {
    const std::uint8_t a = dir->slots[index].attr();
    if (a & (attr::kDirectory | attr::kVolume)) {
      if (mode == OpenMode::kCreate)
        NoteExists(dir->slots[index]);
      else
        NoteFailure(Refusal::kOther, "it is a directory");
      return kAccessDenied;
    }
    if (mode != OpenMode::kRead && (a & attr::kReadOnly)) {
      NoteReadOnly();
      return kAccessDenied;
    }
    if (mode != OpenMode::kRead && !volume_->writable()) return volume_->WriteProtected();
  }
  if (mode == OpenMode::kCreate) {
    if (!volume_->writable()) return volume_->WriteProtected();
    if (exists) {
      // Emptied: the entry lets go of its chain before the chain is freed.
      Slot s = dir->slots[index];
      const std::uint32_t old = s.cluster(type());
      SetCluster(s, 0, type());
      SetSize(s, 0);
      s.b[kAttr] = attr::kArchive;
      SetStampNow(s);
      const bool built = volume_->Built(dir->where[index], old, true);
      e = volume_->WriteSlot(*dir, index, s);
      if (e != kOk) return e;
      e = volume_->FreeChain(old, built);
      if (e != kOk) return e;
    } else {
      if (!IsCreatableName(path.back())) {
        NoteUncreatable(path.back());
        return kPathNotFound;
      }
      e = volume_->FreeSlot(*dir, index);
      if (e != kOk) return e;
      // Growing may have moved the directory's record.
      if (volume_->LoadDir(key, dir) != kOk) return kPathNotFound;
      Slot s{};
      SetName(s, name);
      s.b[kAttr] = attr::kArchive;
      SetStampNow(s);
      e = volume_->WriteSlot(*dir, index, s);
      if (e != kOk) return e;
    }
  }
  auto handle = std::make_unique<FatFile>(volume_, key, index, mode != OpenMode::kRead);
  std::string damage;
  e = handle->Init(damage);
  if (!damage.empty()) volume_->Damage(DosPath(path, path.size()) + ": " + damage + "; it is left alone");
  if (e != kOk) return e;
  file = std::move(handle);
  return kOk;
}

}  // namespace

std::unique_ptr<Drive> MakeImageDrive(const std::string& path, int partition) {
  return std::make_unique<FatDrive>(path, partition);
}

std::unique_ptr<Drive> fat::MakeDiskDrive(std::shared_ptr<disk::Disk> disk, int partition) {
  return std::make_unique<FatDrive>(std::move(disk), partition);
}

}  // namespace zepho::dos
