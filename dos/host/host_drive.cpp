// The operations of a host directory seen as a DOS drive: searches,
// attributes, erase, make directory and open.  Every operation works
// relative to an open directory descriptor (dir_tree.h), so a path
// component swapped for a link while a program runs cannot redirect a
// deletion or a rewrite.
#include "dos/host/host_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "dos/host/attr_store.h"
#include "dos/host/dir_tree.h"
#include "dos/host/dir_view.h"
#include "dos/host/host_errors.h"
#include "dos/host/host_path.h"
#include "dos/host/host_rewrite.h"
#include "dos/internal.h"
#include "dos/names.h"

namespace zepho::dos::host {

namespace {

// What a search or an attribute query sees of one entry.
struct EntryInfo {
  std::uint8_t attr = 0;
  PackedDateTime stamp = 0;
  std::uint64_t size = 0;
  bool via_link = false;
  bool is_dir = false;
  bool is_regular = false;
};

EntryInfo InfoOf(const ViewEntry& e) {
  EntryInfo info;
  info.attr = e.attr;
  info.stamp = e.stamp;
  info.size = e.size;
  info.via_link = e.Has(ViewEntry::kViaLink);
  info.is_dir = e.Has(ViewEntry::kIsDir);
  info.is_regular = e.Has(ViewEntry::kIsRegular);
  return info;
}

void Remember(ViewEntry& e, const EntryInfo& info) {
  e.attr = info.attr;
  e.stamp = info.stamp;
  e.size = info.size;
  e.flags = static_cast<std::uint8_t>(
      (e.flags & ViewEntry::kDeleted) | ViewEntry::kInfoValid | (info.via_link ? ViewEntry::kViaLink : 0) |
      (info.is_dir ? ViewEntry::kIsDir : 0) | (info.is_regular ? ViewEntry::kIsRegular : 0));
}

class HostDirDrive;

class HostCursor : public SearchCursor {
 public:
  HostCursor(HostDirDrive* drive, DirNode* node, NamePattern pattern, std::uint16_t mask, bool is_root)
      : drive_(drive),
        node_(node),
        pattern_(std::move(pattern)),
        mask_(mask),
        literal_(!pattern_.wild),
        is_root_(is_root) {
    ++node_->pins;
  }
  ~HostCursor() override { --node_->pins; }
  HostCursor(const HostCursor&) = delete;
  HostCursor& operator=(const HostCursor&) = delete;
  [[nodiscard]] ErrorCode Next(FindRecord& out) override;

 private:
  HostDirDrive* drive_;
  DirNode* node_;
  NamePattern pattern_;
  std::uint16_t mask_;
  bool literal_;
  bool is_root_;
  long pos_ = -2;  // -2 ".", -1 "..", then the entries
  bool done_ = false;
};

class HostFile : public FileHandle {
 public:
  // `on_change` runs before the first change made through the handle and
  // at its close, with whether anything was changed.
  HostFile(int fd, std::uint64_t length, std::function<void(bool closing, bool changed)> on_change)
      : fd_(fd), length_(length), on_change_(std::move(on_change)) {}
  ~HostFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (on_change_) on_change_(true, changed_);
  }
  [[nodiscard]] ErrorCode Read(char* buf, std::size_t n, std::size_t& got) override {
    got = 0;
    while (true) {
      ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(pos_));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return kReadFault;
      got = static_cast<std::size_t>(r);
      pos_ += got;
      return kOk;
    }
  }
  [[nodiscard]] ErrorCode Write(const char* buf, std::size_t n) override {
    if (n > 0) Changing();
    while (n > 0) {
      ssize_t r = ::pwrite(fd_, buf, n, static_cast<off_t>(pos_));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return errno == ENOSPC ? kAccessDenied : kWriteFault;
      buf += r;
      n -= static_cast<std::size_t>(r);
      pos_ += static_cast<std::uint64_t>(r);
      if (pos_ > length_) length_ = pos_;
    }
    return kOk;
  }
  [[nodiscard]] ErrorCode Seek(std::uint64_t position) override {
    pos_ = position;
    return kOk;
  }
  // Known from the open and kept up to date by every change made through
  // this handle, as DOS keeps it in the open file's entry.
  [[nodiscard]] ErrorCode Length(std::uint64_t& length) override {
    length = length_;
    return kOk;
  }
  [[nodiscard]] ErrorCode Truncate() override {
    Changing();
    if (::ftruncate(fd_, static_cast<off_t>(pos_)) != 0) {
      const int err = errno;
      return Refused(err, "the file", fd_, -1, {});
    }
    length_ = pos_;
    return kOk;
  }
  [[nodiscard]] ErrorCode Close() override {
    int fd = fd_;
    fd_ = -1;
    if (on_change_) on_change_(true, changed_);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return kWriteFault;
    return kOk;
  }

 private:
  int fd_;
  void Changing() {
    if (changed_) return;
    changed_ = true;
    if (on_change_) on_change_(false, true);
  }

  std::uint64_t length_;
  std::function<void(bool closing, bool changed)> on_change_;
  std::uint64_t pos_ = 0;
  bool changed_ = false;
};

class HostDirDrive : public HostDrive {
 public:
  HostDirDrive(std::string root, int root_fd, char letter) : tree_(std::move(root), root_fd, letter) {}

  const std::string& HostRoot() const override { return tree_.Root()->host_path; }

  [[nodiscard]] ErrorCode FindFirst(const Components& dir, std::string_view pattern, std::uint16_t mask,
                                    SearchState& state, FindRecord& out) override {
    return FindFirst(dir, MakeNamePattern(pattern, InLocale(pattern), false), mask, state, out);
  }

  [[nodiscard]] ErrorCode FindFirst(const Components& dir, const NamePattern& pattern, std::uint16_t mask,
                                    SearchState& state, FindRecord& out) override {
    state.cursor.reset();
    tree_.DropViews();
    DirNode* node = nullptr;
    ErrorCode e = tree_.WalkDirs(dir, dir.size(), node);
    if (e != kOk) return e;
    if (pattern.name.empty()) return kFileNotFound;
    if (!tree_.Load(node)) return kPathNotFound;
    return StartSearch(std::make_unique<HostCursor>(this, node, pattern, mask, node == tree_.Root()), state,
                       out);
  }

  [[nodiscard]] ErrorCode GetAttr(const Components& path, std::uint8_t& attr) override {
    DirNode* node;
    std::size_t slot;
    EntryInfo info;
    ErrorCode e = InspectPath(path, node, slot, info);
    if (e == kOk) attr = info.attr;
    return e;
  }

  [[nodiscard]] ErrorCode SetAttr(const Components& path, std::uint8_t attr) override {
    DirNode* node;
    std::size_t slot;
    EntryInfo info;
    ErrorCode e = InspectPath(path, node, slot, info);
    if (e != kOk) return e;
    if (attr & (attr::kVolume | attr::kDirectory)) return kAccessDenied;
    const std::uint8_t keep = attr::kSettable;
    const std::uint8_t want = attr & keep;
    ViewEntry& entry = node->view[slot];
    if (entry.type == DT_LNK || info.via_link) {
      // Nothing is ever changed through a link: the new bits hold for the
      // link itself, in this run's view (so /H can delete it).
      entry.attr = static_cast<std::uint8_t>((info.attr & ~keep) | want);
      return kOk;
    }
    const std::string host = node->view.Host(entry);
    std::string target = tree_.EntryPath(node, host);
    std::uint8_t stored = 0;
    bool has_stored = ReadStoredAttr(target, stored);
    if ((info.attr & keep) != want || (has_stored && stored != want)) {
      // A file system without extended attributes keeps what the mode can
      // say.  Never through a link that replaced the file since.
      if (!WriteStoredAttr(target, want) && errno != ENOTSUP) {
        const int err = errno;
        Invalidate(entry);
        return Refused(err, JoinHost(node->host_path, host), -1, node->fd, node->host_path, kAccessDenied);
      }
    }
    Invalidate(entry);
    if (!info.is_dir) {
      struct stat st;
      if (fstatat(node->fd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        mode_t mode = st.st_mode & 07777;
        mode_t next = (want & attr::kReadOnly) ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH))
                                               : (mode | S_IWUSR);
        // Someone else's file: its read-only state is not ours to change.
        if (next != mode && fchmodat(node->fd, host.c_str(), next, AT_SYMLINK_NOFOLLOW) != 0)
          return Refused(errno, JoinHost(node->host_path, host), -1, node->fd, node->host_path,
                         kAccessDenied);
      }
    }
    return kOk;
  }

  [[nodiscard]] ErrorCode Erase(const Components& path) override { return EraseEntry(path, false); }

  // Linux unlinks a name whatever the file's mode: nothing is cleared
  // first, since a hard link elsewhere shares the mode and the stored bits.
  [[nodiscard]] ErrorCode EraseSpecial(const Components& path) override { return EraseEntry(path, true); }

  [[nodiscard]] ErrorCode EraseEntry(const Components& path, bool read_only_too) {
    DirNode* node;
    std::size_t slot;
    EntryInfo info;
    ErrorCode e = InspectPath(path, node, slot, info);
    if (e != kOk) return e;
    if (info.is_dir) return kAccessDenied;
    if ((info.attr & attr::kReadOnly) && !read_only_too) {
      NoteFailure(Refusal::kReadOnlyAttribute, "it has the read-only attribute");
      return kAccessDenied;
    }
    if (!tree_.EnsureFd(node)) return kPathNotFound;
    const char* host = node->view.Host(node->view[slot]);
    if (unlinkat(node->fd, host, 0) != 0) {
      const int err = errno;
      const int fd = err == EPERM || err == EACCES
                         ? openat(node->fd, host, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
                         : -1;
      const ErrorCode refused = Refused(err, JoinHost(node->host_path, host), fd, node->fd, node->host_path);
      if (fd >= 0) ::close(fd);
      return refused;
    }
    tree_.RemoveEntry(node, slot);
    return kOk;
  }

  [[nodiscard]] ErrorCode MakeDir(const Components& path) override {
    tree_.DropViews();
    if (path.empty()) return kAccessDenied;  // the root exists
    DirNode* node = nullptr;
    ErrorCode e = tree_.WalkDirs(path, path.size() - 1, node);
    if (e != kOk) return e;
    const std::string& name = path.back();
    if (!IsCreatableName(name)) {
      NoteFailure(Refusal::kNotShortName, InLocale(name) + " is not a valid 8.3 name");
      return kPathNotFound;
    }
    if (!tree_.Load(node) || !tree_.EnsureFd(node)) return kPathNotFound;
    if (node->view.Find(name) != DirView::kNone) {
      NoteFailure(Refusal::kExists, "an entry of that name exists");
      return kAccessDenied;
    }
    const std::string host = NewHostName(name);
    if (mkdirat(node->fd, host.c_str(), 0777) != 0) {
      const int err = errno;
      return Refused(err, JoinHost(node->host_path, host), -1, node->fd, node->host_path, kPathNotFound);
    }
    tree_.AddEntry(node, host, name, DT_DIR);
    return kOk;
  }

  [[nodiscard]] ErrorCode Open(const Components& path, OpenMode mode,
                               std::unique_ptr<FileHandle>& file) override {
    tree_.DropViews();
    file.reset();
    if (path.empty()) return kAccessDenied;
    DirNode* node = nullptr;
    ErrorCode e = tree_.WalkDirs(path, path.size() - 1, node);
    if (e != kOk) return e;
    if (!tree_.Load(node) || !tree_.EnsureFd(node)) return kPathNotFound;
    const std::string& name = path.back();
    std::size_t slot = node->view.Find(name);
    const bool exists = slot != DirView::kNone;
    if (!exists && mode != OpenMode::kCreate) return kFileNotFound;
    std::string host = exists ? std::string(node->view.Host(node->view[slot])) : NewHostName(name);
    if (exists) {
      EntryInfo info;
      if (!Inspect(node, slot, info)) {
        if (mode != OpenMode::kCreate) return kFileNotFound;
      } else {
        if (info.is_dir) return kAccessDenied;
        if (mode != OpenMode::kRead && (info.attr & attr::kReadOnly)) {
          NoteFailure(Refusal::kReadOnlyAttribute, "it has the read-only attribute");
          return kAccessDenied;
        }
      }
    } else if (!IsCreatableName(name)) {
      NoteFailure(Refusal::kNotShortName, InLocale(name) + " is not a valid 8.3 name");
      return kPathNotFound;
    }
    int flags;
    if (mode == OpenMode::kCreate) {
      // Never through a link of that name: the file written is our own.
      flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    } else if (mode == OpenMode::kRead) {
      flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    } else {
      // Nothing is changed through a link: its target may be anywhere.
      flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    }
    const int fd = WithDescriptor([&] { return openat(node->fd, host.c_str(), flags, 0666); }, node);
    if (fd < 0) {
      const int err = errno;
      if (err == ELOOP) return kAccessDenied;
      const int probe =
          exists && (err == EPERM || err == EACCES)
              ? openat(node->fd, host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
              : -1;
      const ErrorCode refused =
          Refused(err, JoinHost(node->host_path, host), probe, node->fd, node->host_path);
      if (probe >= 0) ::close(probe);
      return refused;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kAccessDenied;
    }
    // Opened without blocking, so that a FIFO cannot hang the open; on the
    // regular file it must be, the flag changes nothing.
    if (mode == OpenMode::kCreate) {
      if (!exists) {
        slot = tree_.AddEntry(node, host, name, DT_REG);
      } else {
        std::uint8_t stored;
        // A file created anew carries the archive bit only.
        if (ReadStoredAttr(tree_.EntryPath(node, host), stored) && stored != attr::kArchive)
          WriteStoredAttrFd(fd, attr::kArchive);
      }
    }
    std::function<void(bool, bool)> on_change;
    if (mode != OpenMode::kRead) {
      if (mode == OpenMode::kCreate) Invalidate(node->view[slot]);
      // Sizes and times change with what is written; the entry number
      // stays good while the file is open.  A file opened for writing and
      // left as it was keeps what was known of it.
      ++node->pins;
      on_change = [node, slot, done = false](bool closing, bool changed) mutable {
        if (done) return;
        if (changed) Invalidate(node->view[slot]);
        if (!closing) return;
        done = true;
        --node->pins;
      };
    }
    file = std::make_unique<HostFile>(fd, static_cast<std::uint64_t>(st.st_size), std::move(on_change));
    return kOk;
  }

  bool DosDirOfHostPath(std::string_view host_dir, std::string& dos_dir) override {
    tree_.DropViews();
    dos_dir.clear();
    std::string_view root = tree_.Root()->host_path;
    if (root != "/") {
      if (host_dir.substr(0, root.size()) != root) return false;
      if (host_dir.size() > root.size() && host_dir[root.size()] != '/') return false;
      host_dir.remove_prefix(root.size());
    }
    DirNode* node = tree_.Root();
    while (!host_dir.empty()) {
      while (!host_dir.empty() && host_dir.front() == '/') host_dir.remove_prefix(1);
      if (host_dir.empty()) break;
      std::size_t slash = host_dir.find('/');
      std::string_view comp = host_dir.substr(0, slash);
      host_dir.remove_prefix(slash == std::string_view::npos ? host_dir.size() : slash);
      if (!tree_.Load(node)) return false;
      const std::size_t found = node->view.FindHost(comp);
      if (found == DirView::kNone) return false;
      if (!dos_dir.empty()) dos_dir += '\\';
      dos_dir += node->view.DosName(node->view[found]);
      node = tree_.Child(node, found);
    }
    return true;
  }

  bool IsHostRootDirectory(const Components& dir) override {
    tree_.DropViews();
    DirNode* node = nullptr;
    if (tree_.WalkDirs(dir, dir.size(), node) != kOk || !tree_.EnsureFd(node)) return false;
    struct stat here, root;
    return fstat(node->fd, &here) == 0 && stat("/", &root) == 0 && here.st_dev == root.st_dev &&
           here.st_ino == root.st_ino;
  }

  [[nodiscard]] ErrorCode BeginRewrite(const Components& path, const Components& temp,
                                       std::unique_ptr<Rewrite>& out) override;

  // A new entry's host name: its 8.3 name as the view shows it (upper
  // case by the code page's table), in the locale's encoding, so that
  // what is created is what is listed.
  static std::string NewHostName(const std::string& name) { return InLocale(FcbToName(ToFcb(name))); }

  // Helpers shared with the cursor.
  bool Inspect(DirNode* node, std::size_t slot, EntryInfo& info);
  bool InspectFresh(DirNode* node, const char* host, EntryInfo& info);
  bool InspectDot(DirNode* node, const char* which, EntryInfo& info);

 private:
  // The entry a path names, examined: how every service on one entry starts.
  [[nodiscard]] ErrorCode InspectPath(const Components& path, DirNode*& node, std::size_t& slot,
                                      EntryInfo& info) {
    tree_.DropViews();
    ErrorCode e = tree_.FindEntry(path, node, slot);
    if (e != kOk) return e;
    return Inspect(node, slot, info) ? kOk : kFileNotFound;
  }

  DirTree tree_;
};

ErrorCode HostDirDrive::BeginRewrite(const Components& path, const Components& temp,
                                     std::unique_ptr<Rewrite>& out) {
  tree_.DropViews();
  DirNode* node;
  std::size_t slot;
  ErrorCode e = tree_.FindEntry(path, node, slot);
  if (e != kOk) return e;
  if (!tree_.EnsureFd(node)) return kPathNotFound;
  const std::size_t temp_slot = node->view.Find(temp.back());
  std::string temp_host = temp_slot == DirView::kNone ? temp.back() : node->view.Host(node->view[temp_slot]);
  return StartHostRewrite(tree_, node, node->view.Host(node->view[slot]), std::move(temp_host), out);
}

bool HostDirDrive::Inspect(DirNode* node, std::size_t slot, EntryInfo& info) {
  ViewEntry& entry = node->view[slot];
  if (entry.Has(ViewEntry::kInfoValid)) {
    info = InfoOf(entry);
    return true;
  }
  info = EntryInfo{};
  info.via_link = entry.type == DT_LNK;
  if (!InspectFresh(node, node->view.Host(entry), info)) {
    tree_.Report(node, errno, "entries cannot be examined");
    return false;
  }
  Remember(entry, info);
  return true;
}

bool HostDirDrive::InspectFresh(DirNode* node, const char* host, EntryInfo& info) {
  if (!tree_.EnsureFd(node)) return false;
  struct stat st;
  if (fstatat(node->fd, host, &st, 0) != 0) {
    const int err = errno;
    // A dangling link is a file of size 0.
    if (fstatat(node->fd, host, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(st.st_mode)) {
      errno = err;
      return false;
    }
    info.attr = attr::kArchive;
    info.stamp = PackedFromUnixTime(st.st_mtime);
    info.is_regular = false;
    return true;
  }
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.stamp = PackedFromUnixTime(st.st_mtime);
  info.size = info.is_regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::uint8_t stored = 0;
  if (ReadStoredAttrAt(node->fd, host, node->host_path, stored)) {
    info.attr = stored;
  } else {
    if (!info.is_dir) info.attr = info.is_regular ? attr::kArchive : attr::kSystem;
    if (host[0] == '.') info.attr |= attr::kHidden;
  }
  if (info.is_dir) {
    info.attr |= attr::kDirectory;
  } else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    info.attr |= attr::kReadOnly;
  }
  return true;
}

bool HostDirDrive::InspectDot(DirNode* node, const char* which, EntryInfo& info) {
  info = EntryInfo{};
  info.is_dir = true;
  info.attr = attr::kDirectory;
  // From the open descriptors, which need no search permission: a date
  // that cannot be read is never made up, the entry is left out instead.
  DirNode* dir = which[1] == '.' ? node->parent : node;
  struct stat st;
  if (dir == nullptr || !tree_.EnsureFd(dir)) return false;
  if (fstat(dir->fd, &st) != 0) {
    tree_.Report(node, errno, "entries cannot be examined");
    return false;
  }
  info.stamp = PackedFromUnixTime(st.st_mtime);
  return true;
}

ErrorCode HostCursor::Next(FindRecord& out) {
  if (done_) return kNoMoreFiles;
  auto accept = [&](const EntryInfo& info) {
    const std::uint8_t narrowing = attr::kHidden | attr::kSystem | attr::kDirectory;
    return (info.attr & narrowing & ~mask_) == 0;
  };
  auto fill = [&](const std::string& name, const EntryInfo& info, std::string_view host = {}) {
    out.attr = info.attr;
    out.stamp = info.stamp;
    out.size = info.size;
    out.name.Assign(name);
    out.via_link = info.via_link;
    out.long_name.clear();
    if (LongNamesFilled() && !host.empty() && host != InLocale(name)) out.long_name.assign(host);
  };
  static const std::string kDot = ".", kDotDot = "..";
  while (pos_ < 0) {
    const std::string& name = pos_ == -2 ? kDot : kDotDot;
    ++pos_;
    // The root of a drive has no "." or ".." entries, as on FAT; a search
    // that names them there still finds the root itself.
    if (is_root_ && !literal_) continue;
    if (!pattern_.short_form || !FcbMatch(pattern_.fcb, ToFcb(name))) continue;
    EntryInfo info;
    if (!drive_->InspectDot(node_, name.c_str(), info) || !accept(info)) continue;
    fill(name, info);
    if (literal_) done_ = true;
    return kOk;
  }
  if (literal_ && pos_ == 0) {
    // One name without wildcards: the entry of exactly that host name,
    // else a direct lookup of the 8.3 name in the view; a long name of
    // another case may be held by several entries, so it is searched.
    std::size_t slot = DirView::kNone;
    if (pattern_.exact_first) {
      slot = node_->view.FindHost(pattern_.local);
      const std::string_view local = pattern_.local;
      if (slot == DirView::kNone && local.size() > 1 && local.back() == '.')
        slot = node_->view.FindHost(local.substr(0, local.size() - 1));
    }
    if (slot == DirView::kNone && pattern_.short_form) slot = node_->view.Find(pattern_.fcb);
    if (slot != DirView::kNone || pattern_.short_form) {
      done_ = true;
      if (slot == DirView::kNone) return kNoMoreFiles;
      EntryInfo info;
      if (!drive_->Inspect(node_, slot, info) || !accept(info)) return kNoMoreFiles;
      fill(node_->view.DosName(node_->view[slot]), info, node_->view.HostView(node_->view[slot]));
      return kOk;
    }
  }
  const DirView& view = node_->view;
  while (static_cast<std::size_t>(pos_) < view.size()) {
    const std::size_t slot = static_cast<std::size_t>(pos_++);
    if (view[slot].Has(ViewEntry::kDeleted)) continue;
    const Fcb name = view.FcbOf(view[slot]);
    if (!PatternMatches(pattern_, name, view.HostView(view[slot]))) continue;
    EntryInfo info;
    if (!drive_->Inspect(node_, slot, info) || !accept(info)) continue;
    fill(FcbToName(name), info, view.HostView(view[slot]));
    return kOk;
  }
  done_ = true;
  return kNoMoreFiles;
}

}  // namespace

}  // namespace zepho::dos::host

namespace zepho::dos {

std::unique_ptr<HostDrive> MakeHostDrive(const std::string& root, char letter, std::string& error) {
  char* real = realpath(root.c_str(), nullptr);
  if (real == nullptr) {
    error = std::string(std::strerror(errno));
    return nullptr;
  }
  std::string canonical(real);
  std::free(real);
  int fd = open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string(std::strerror(errno));
    return nullptr;
  }
  return std::make_unique<host::HostDirDrive>(canonical, fd, letter);
}

}  // namespace zepho::dos
