/*
 * An in-memory tree of Nodes under root_ stands in for a DOS drive. Paths arrive as upper-case
 * components and are matched against each entry's fixed FCB form. FakeCursor walks one directory's
 * children by index, and FakeFile reads and writes one Node's data through its own position. Both
 * call Check before acting, which advances the call counts and the fault counters. Both also hold
 * raw pointers to the drive and a Node, so the drive must outlive every cursor and handle. Only
 * Resize moves the optional free-space count, apart from a search that makes a file vanish.
 */
#include "tests/unit/fake_drive.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "dos/names.h"

namespace zepho::dos {

const PackedDateTime FakeDrive::kStamp = PackDateTime(1994, 5, 17, 10, 30, 0);

struct FakeDrive::Node {
  std::string name;  // as a search shows it
  // The raw attribute byte; searches and GetAttr mask it to 0x3F.
  std::uint8_t attr = 0;
  PackedDateTime stamp = kStamp;
  // A file's whole content, whose size is its length; directories keep it empty.
  std::string data;
  // Entries are marked gone, never taken out, so positions of searches in
  // progress and open files stay good, as slots of a FAT directory do.
  std::vector<std::unique_ptr<Node>> children;
  bool gone = false;

  bool IsDir() const { return (attr & attr::kDirectory) != 0; }
  bool IsDot() const { return name == "." || name == ".."; }
};

namespace {

using Node = FakeDrive::Node;

// Empty components are dropped, so "\\a\\\\b\\" gives {"A","B"}, and an empty path gives no
// components.
Components Split(std::string_view path) {
  Components parts;
  std::string part;
  for (char c : path) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// A component names an entry by its fixed form, as on FAT: "A." is "A".
bool Names(const std::string& component, const Node& entry) {
  Fcb key;
  // A wildcard component never names an entry, and neither does one PatternToFcb rejects.
  if (HasWildcard(component) || !PatternToFcb(component, key)) return false;
  return key == ToFcb(entry.name);
}

// Returns the first live child in directory order; erased entries are skipped, so a name made
// again after an erase finds the new node.
Node* Lookup(const Node& dir, const std::string& component) {
  for (const auto& child : dir.children)
    if (!child->gone && Names(component, *child)) return child.get();
  return nullptr;
}

}  // namespace

// pos_ indexes the directory's children, which only ever grow, so erasing entries mid-search never
// shifts it, and entries added later are still reached.
class FakeCursor : public SearchCursor {
 public:
  FakeCursor(FakeDrive* drive, Node* dir, Components dir_path, const Fcb& pattern, std::uint16_t mask)
      : drive_(drive), dir_(dir), dir_path_(std::move(dir_path)), pattern_(pattern), mask_(mask) {}

  [[nodiscard]] ErrorCode Next(FindRecord& out) override {
    // Faults of kFind name the directory searched.
    if (const ErrorCode e = drive_->Check(FakeDrive::Op::kFind, dir_path_); e != kOk) return e;
    while (pos_ < dir_->children.size()) {
      Node& entry = *dir_->children[pos_++];
      if (entry.gone) continue;
      const std::uint8_t a = entry.attr & 0x3F;
      // Hidden, system and directory entries come back only when their bit is in the mask;
      // read-only and archive never exclude. A mask of 0 gives plain files only, skipping the dot
      // entries too.
      if (a & (attr::kHidden | attr::kSystem | attr::kDirectory) & ~mask_) continue;
      if (!FcbMatch(pattern_, ToFcb(entry.name))) continue;
      out.attr = a;
      out.stamp = entry.stamp;
      out.size = entry.IsDir() ? 0 : entry.data.size();
      out.name.Assign(entry.name);
      out.via_link = false;
      Components path = dir_path_;
      path.push_back(entry.name);
      // The entry is still reported in this record, then marked gone with its bytes returned to
      // free space; erasing the key makes it vanish only once.
      if (drive_->vanishing_.erase(path) > 0) {
        if (drive_->free_) *drive_->free_ += entry.data.size();
        entry.gone = true;
      }
      return kOk;
    }
    return kNoMoreFiles;
  }

 private:
  FakeDrive* drive_;
  Node* dir_;
  Components dir_path_;
  Fcb pattern_;
  std::uint16_t mask_;
  std::size_t pos_ = 0;
};

class FakeFile : public FileHandle {
 public:
  FakeFile(FakeDrive* drive, Node* node, Components path, bool writable)
      : drive_(drive), node_(node), path_(std::move(path)), writable_(writable) {}

  [[nodiscard]] ErrorCode Read(char* buf, std::size_t n, std::size_t& got) override {
    got = 0;
    if (ErrorCode e = drive_->Check(FakeDrive::Op::kRead, path_); e != kOk) return e;
    const std::string& data = node_->data;
    // got stays 0 when pos_ is at or past the end, so nothing is copied.
    if (pos_ < data.size()) got = std::min(n, static_cast<std::size_t>(data.size() - pos_));
    std::memcpy(buf, data.data() + pos_, got);
    pos_ += got;
    return kOk;
  }

  [[nodiscard]] ErrorCode Write(const char* buf, std::size_t n) override {
    if (!writable_) return kAccessDenied;
    if (ErrorCode e = drive_->Check(FakeDrive::Op::kWrite, path_); e != kOk) return e;
    // A zero-length write is counted by Check but neither marks the file modified nor grows it.
    if (n == 0) return kOk;
    modified_ = true;
    // On a full disk Resize leaves the data at its old size plus the free space. Example: a
    // 10-byte file, pos 8, 6 bytes, 2 free: data becomes 12, room 4, 4 bytes stored, pos 12,
    // kAccessDenied.
    const bool fits = pos_ + n <= node_->data.size() || drive_->Resize(*node_, pos_ + n);
    const std::size_t room = pos_ < node_->data.size() ? static_cast<std::size_t>(node_->data.size() - pos_) : 0;
    const std::size_t put = std::min(n, room);
    std::memcpy(node_->data.data() + pos_, buf, put);
    pos_ += put;
    // What a full disk gives on every backend.
    return fits ? kOk : kAccessDenied;
  }

  // No Check here, so seeks are neither counted nor failable; any position is taken, even past the
  // end.
  [[nodiscard]] ErrorCode Seek(std::uint64_t position) override {
    pos_ = position;
    return kOk;
  }

  [[nodiscard]] ErrorCode Length(std::uint64_t& length) override {
    if (ErrorCode e = drive_->Check(FakeDrive::Op::kLength, path_); e != kOk) return e;
    length = node_->data.size();
    return kOk;
  }

  [[nodiscard]] ErrorCode Truncate() override {
    if (!writable_) return kAccessDenied;
    if (ErrorCode e = drive_->Check(FakeDrive::Op::kTruncate, path_); e != kOk) return e;
    // Truncation only shortens; at or past the end nothing changes and modified_ stays false.
    if (pos_ < node_->data.size()) {
      drive_->Resize(*node_, pos_);
      modified_ = true;
    }
    return kOk;
  }

  [[nodiscard]] ErrorCode Close() override {
    // Archive bit and stamp are set once per round of changes, before Check, so a failed close
    // still leaves them updated.
    if (modified_) {
      node_->attr |= attr::kArchive;
      node_->stamp = FakeDrive::kStamp;
      modified_ = false;
    }
    return drive_->Check(FakeDrive::Op::kClose, path_);
  }

 private:
  FakeDrive* drive_;
  Node* node_;
  Components path_;
  bool writable_;
  std::uint64_t pos_ = 0;
  bool modified_ = false;
};

// The root has an empty name and no dot entries; every walk starts here.
FakeDrive::FakeDrive() : root_(std::make_unique<Node>()) {
  root_->attr = attr::kDirectory;
}

FakeDrive::~FakeDrive() = default;

void FakeDrive::AddDir(std::string_view path, std::uint8_t attr) {
  Node* dir = root_.get();
  for (const std::string& part : Split(path)) {
    Node* next = Lookup(*dir, part);
    if (next == nullptr) next = MakeEntry(*dir, part, attr::kDirectory);
    dir = next;
  }
  // The root's attributes are never changed, even by an empty path.
  if (dir != root_.get()) dir->attr = attr | attr::kDirectory;
}

void FakeDrive::AddFile(std::string_view path, std::string_view data, std::uint8_t attr) {
  Components parts = Split(path);
  const std::string name = parts.back();
  parts.pop_back();
  Node* dir = root_.get();
  for (const std::string& part : parts) {
    Node* next = Lookup(*dir, part);
    if (next == nullptr) next = MakeEntry(*dir, part, attr::kDirectory);
    dir = next;
  }
  // An existing entry is overwritten in place, keeping its slot and stamp.
  Node* file = Lookup(*dir, name);
  if (file == nullptr) file = MakeEntry(*dir, name, attr);
  file->attr = attr;
  file->data = std::string(data);
}

// Bypasses Check and the attribute refusals; Resize returns the bytes to free space.
void FakeDrive::Remove(std::string_view path) {
  ErrorCode error;
  if (Node* node = FindEntry(Split(path), error)) {
    Resize(*node, 0);
    node->gone = true;
  }
}

void FakeDrive::FailNth(Op op, int nth, ErrorCode error, std::string_view file) {
  // An empty file gives no components, which Check takes as matching any path.
  faults_.push_back(Fault{op, nth, error, Split(file)});
}

void FakeDrive::SetFreeSpace(std::uint64_t bytes) { free_ = bytes; }

// Check and the cursor compare this key with the directory path plus the name as a search shows
// it, so the path must use that form.
void FakeDrive::VanishWhenFound(std::string_view path) { vanishing_.insert(Split(path)); }

std::optional<std::string> FakeDrive::Content(std::string_view path) const {
  ErrorCode error;
  const Node* node = FindEntry(Split(path), error);
  if (node == nullptr || node->IsDir()) return std::nullopt;
  return node->data;
}

std::optional<std::uint8_t> FakeDrive::Attr(std::string_view path) const {
  ErrorCode error;
  const Node* node = FindEntry(Split(path), error);
  if (node == nullptr) return std::nullopt;
  return node->attr;
}

namespace {

std::string Escaped(std::string_view data) {
  std::string out;
  for (char c : data) {
    const auto u = static_cast<unsigned char>(c);
    // Quotes and backslashes are escaped too, so "a\n" becomes a\x0A and the quoted text reads
    // back unambiguously.
    if (u < 32 || u > 126 || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// Long data as its start, size and hash: a failed comparison stays readable.
std::string Shown(const std::string& data) {
  constexpr std::size_t kWhole = 64;
  if (data.size() <= kWhole) return "\"" + Escaped(data) + "\"";
  // FNV-1a over every byte, so data differing past the shown start still shows a different hash.
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : data) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char tail[64];
  std::snprintf(tail, sizeof tail, "...\" %zu bytes #%016llx", data.size(), static_cast<unsigned long long>(hash));
  // Example: 100 bytes show as their first 32 escaped, then ..." 100 bytes #, then 16 hex digits.
  return "\"" + Escaped(std::string_view(data).substr(0, 32)) + tail;
}

void List(const Node& dir, const std::string& prefix, std::string& out) {
  for (const auto& child : dir.children) {
    if (child->gone || child->IsDot()) continue;
    char attr[8];
    std::snprintf(attr, sizeof attr, " %02X", child->attr);
    out += prefix + child->name + attr;
    if (!child->IsDir()) out += " " + Shown(child->data);
    out += '\n';
    // Depth first: a directory's contents follow its own line, prefixed with its path.
    if (child->IsDir()) List(*child, prefix + child->name + "\\", out);
  }
}

}  // namespace

std::string FakeDrive::Listing() const {
  std::string out;
  List(*root_, "", out);
  return out;
}

int FakeDrive::Calls(Op op) const {
  const auto it = calls_.find(op);
  // Ops never checked count 0.
  return it == calls_.end() ? 0 : it->second;
}

ErrorCode FakeDrive::Check(Op op, const Components& path) {
  ++calls_[op];
  // Every fault counts every call it matches, so several faults fail
  // several calls.
  ErrorCode failed = kOk;
  for (Fault& f : faults_) {
    if (f.op != op || (!f.file.empty() && f.file != path)) continue;
    // When two faults hit the same call, the first added by FailNth gives the error.
    if (++f.seen == f.nth && failed == kOk) failed = f.error;
  }
  return failed;
}

Node* FakeDrive::WalkDirs(const Components& path, std::size_t count) const {
  Node* dir = root_.get();
  for (std::size_t i = 0; i < count; ++i) {
    dir = Lookup(*dir, path[i]);
    // Files and dot entries stop the walk, so "." and ".." never resolve; a count of 0 gives the
    // root.
    if (dir == nullptr || !dir->IsDir() || dir->IsDot()) return nullptr;
  }
  return dir;
}

// kPathNotFound when a parent does not resolve; kFileNotFound when the path is empty or the last
// component is absent. The last component may name a directory.
Node* FakeDrive::FindEntry(const Components& path, ErrorCode& error) const {
  error = kFileNotFound;
  if (path.empty()) return nullptr;
  const Node* dir = WalkDirs(path, path.size() - 1);
  if (dir == nullptr) {
    error = kPathNotFound;
    return nullptr;
  }
  return Lookup(*dir, path.back());
}

Node* FakeDrive::MakeEntry(Node& dir, const std::string& name, std::uint8_t attr) {
  auto node = std::make_unique<Node>();
  Fcb fcb;
  // Stored in fixed form, so "A." is kept as "A"; a name PatternToFcb rejects is kept as given.
  node->name = PatternToFcb(name, fcb) ? FcbToName(fcb) : name;
  node->attr = attr;
  // The dot entries come first, so searches list them before anything made inside.
  if (node->IsDir()) {
    for (const char* dot : {".", ".."}) {
      auto d = std::make_unique<Node>();
      d->name = dot;
      d->attr = attr::kDirectory;
      node->children.push_back(std::move(d));
    }
  }
  dir.children.push_back(std::move(node));
  return dir.children.back().get();
}

bool FakeDrive::Resize(Node& file, std::uint64_t size) {
  const std::uint64_t had = file.data.size();
  if (size <= had) {
    // Without SetFreeSpace, free_ is empty and sizes are unlimited.
    if (free_) *free_ += had - size;
    file.data.resize(static_cast<std::size_t>(size));
    return true;
  }
  // Example: 5 free, 10 bytes held, 20 asked: the data becomes 15, free space 0, false.
  if (free_ && size - had > *free_) {
    file.data.resize(static_cast<std::size_t>(had + *free_));
    *free_ = 0;
    return false;
  }
  if (free_) *free_ -= size - had;
  file.data.resize(static_cast<std::size_t>(size));
  return true;
}

ErrorCode FakeDrive::FindFirst(const Components& dir, std::string_view pattern, std::uint16_t mask,
                               SearchState& state, FindRecord& out) {
  // The kFind check runs only in the cursor's Next, so a bad directory or pattern is reported here
  // without counting a kFind call.
  Node* node = WalkDirs(dir, dir.size());
  if (node == nullptr) return kPathNotFound;
  Fcb fcb;
  if (!PatternToFcb(pattern, fcb)) return kFileNotFound;
  return StartSearch(std::make_unique<FakeCursor>(this, node, dir, fcb, mask), state, out);
}

// No Check: GetAttr is neither counted nor failable.
ErrorCode FakeDrive::GetAttr(const Components& path, std::uint8_t& attr) {
  ErrorCode e;
  const Node* node = FindEntry(path, e);
  if (node == nullptr) return e;
  attr = node->attr & 0x3F;
  return kOk;
}

ErrorCode FakeDrive::SetAttr(const Components& path, std::uint8_t attr) {
  if (ErrorCode e = Check(Op::kSetAttr, path); e != kOk) return e;
  if (attr & (attr::kVolume | attr::kDirectory)) return kAccessDenied;
  ErrorCode e;
  Node* node = FindEntry(path, e);
  if (node == nullptr) return e;
  // Keeps the node's own volume and directory bits and takes only the requested bits within 0x27.
  node->attr = static_cast<std::uint8_t>((node->attr & (attr::kVolume | attr::kDirectory)) | (attr & 0x27));
  return kOk;
}

ErrorCode FakeDrive::Erase(const Components& path) {
  if (ErrorCode e = Check(Op::kErase, path); e != kOk) return e;
  ErrorCode e;
  Node* node = FindEntry(path, e);
  if (node == nullptr) return e;
  // Read-only files are refused; an erased file's bytes return to free space.
  if (node->attr & (attr::kDirectory | attr::kVolume | attr::kReadOnly)) return kAccessDenied;
  Resize(*node, 0);
  node->gone = true;
  return kOk;
}

ErrorCode FakeDrive::Replace(const Components& from, const Components& to) {
  // Faults for kReplace are keyed by the target path.
  if (ErrorCode e = Check(Op::kReplace, to); e != kOk) return e;
  ErrorCode e;
  Node* source = FindEntry(from, e);
  if (source == nullptr) return e;
  Node* target = FindEntry(to, e);
  if (target == nullptr) return e;
  if (source == target) return kAccessDenied;
  if ((source->attr | target->attr) & (attr::kDirectory | attr::kVolume)) return kAccessDenied;
  if (target->attr & attr::kReadOnly) return kAccessDenied;
  // The target's old bytes are freed first; the source's data moves without Resize, so its space
  // stays counted as used, now by the target.
  Resize(*target, 0);
  target->data = std::move(source->data);
  target->attr = source->attr;
  target->stamp = source->stamp;
  source->data.clear();
  source->gone = true;
  return kOk;
}

// No Check: MakeDir is never counted or failed. An existing entry of that name gives
// kAccessDenied.
ErrorCode FakeDrive::MakeDir(const Components& path) {
  if (path.empty()) return kAccessDenied;
  Node* parent = WalkDirs(path, path.size() - 1);
  if (parent == nullptr) return kPathNotFound;
  if (!IsCreatableName(path.back())) return kPathNotFound;
  if (Lookup(*parent, path.back()) != nullptr) return kAccessDenied;
  MakeEntry(*parent, path.back(), attr::kDirectory);
  return kOk;
}

ErrorCode FakeDrive::Open(const Components& path, OpenMode mode, std::unique_ptr<FileHandle>& file) {
  // Cleared first, so a failed open never leaves an older handle in the caller's pointer.
  file.reset();
  // Check runs before any path test, so even an empty path counts as a kOpen call.
  if (ErrorCode e = Check(Op::kOpen, path); e != kOk) return e;
  if (path.empty()) return kAccessDenied;
  Node* dir = WalkDirs(path, path.size() - 1);
  if (dir == nullptr) return kPathNotFound;
  Node* node = Lookup(*dir, path.back());
  if (node == nullptr && mode != OpenMode::kCreate) return kFileNotFound;
  if (node != nullptr) {
    if (node->attr & (attr::kDirectory | attr::kVolume)) return kAccessDenied;
    if (mode != OpenMode::kRead && (node->attr & attr::kReadOnly)) return kAccessDenied;
  }
  if (mode == OpenMode::kCreate) {
    if (node != nullptr) {
      Resize(*node, 0);
      // Creating over an existing file empties it and leaves the archive bit alone, dropping
      // hidden and system.
      node->attr = attr::kArchive;
      node->stamp = kStamp;
    } else {
      if (!IsCreatableName(path.back())) return kPathNotFound;
      node = MakeEntry(*dir, path.back(), attr::kArchive);
    }
  }
  // Every mode but kRead gives a writable handle; the node pointer stays good because nodes are
  // never freed while the drive lives.
  file = std::make_unique<FakeFile>(this, node, path, mode != OpenMode::kRead);
  return kOk;
}

}  // namespace zepho::dos
