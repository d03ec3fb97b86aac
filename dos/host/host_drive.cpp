// A host directory seen as a DOS drive.  Every directory is read once into
// its 8.3 view and kept for the run; every operation works relative to an
// open directory descriptor, so a path component swapped for a link while a
// program runs cannot redirect a deletion or a rewrite.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dos/host/dir_view.h"
#include "dos/host/host_drive.h"
#include "dos/internal.h"
#include "dos/names.h"

namespace zepho::dos {

namespace {

constexpr const char* kAttrName = "user.DOSATTRIB";

// The inode flags that refuse a change even to root: chattr +i and +a.
const char* ChattrFlag(int fd) {
  int flags = 0;
  if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return nullptr;
  if (flags & FS_IMMUTABLE_FL) return "immutable (chattr +i)";
  if (flags & FS_APPEND_FL) return "append-only (chattr +a)";
  return nullptr;
}

// Notes why Linux refused a change (the program says it once) and gives
// the DOS error.  `path` is the entry's host path and `entry_fd` an open
// descriptor of it, or -1; `dir_fd` and `dir_path` are its directory's.
ErrorCode Refused(int err, const std::string& path, int entry_fd, int dir_fd, const std::string& dir_path,
                  ErrorCode not_found = kFileNotFound) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      break;
    case EPERM:
    case EACCES:
      if (const char* flag = ChattrFlag(entry_fd)) {
        NoteFailure(Refusal::kImmutable, path + " is " + flag + " on Linux");
      } else if (const char* dir_flag = ChattrFlag(dir_fd)) {
        NoteFailure(Refusal::kImmutable, "the directory " + dir_path + " is " + dir_flag + " on Linux");
      } else if (err == EACCES) {
        NoteFailure(Refusal::kPermission,
                    "the Linux permissions of " + path + " or its directory do not allow it");
      } else {
        NoteFailure(Refusal::kPermission,
                    "Linux does not permit it for " + path +
                        " (another user's file in a sticky directory, or not its owner)");
      }
      break;
    case EROFS:
      NoteFailure(Refusal::kReadOnlyFileSystem, "the file system holding " + path + " is mounted read-only");
      break;
    case ENOSPC:
      NoteFailure(Refusal::kDiskFull, "the disk holding " + path + " is full");
      break;
    case EDQUOT:
      NoteFailure(Refusal::kDiskFull, "the disk quota for " + path + " is used up");
      break;
    case EEXIST:
      NoteFailure(Refusal::kExists, "an entry of that name exists");
      break;
    default:
      NoteFailure(Refusal::kOther, path + ": " + std::strerror(err));
      break;
  }
  return ErrorFromErrno(err, not_found);
}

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

void Invalidate(ViewEntry& e) { e.flags &= static_cast<std::uint8_t>(~ViewEntry::kInfoValid); }

struct DirNode {
  DirNode* parent = nullptr;
  // This directory's own entry in its parent, kept here so that the
  // parent's view may be dropped and read again.
  std::string host;
  std::uint8_t type = DT_DIR;
  Fcb dos{};
  std::string host_path;
  int fd = -1;
  bool loaded = false;
  bool load_failed = false;
  std::vector<int> reported;  // errno values already said on standard error
  DirView view;
  std::unordered_map<std::string, std::unique_ptr<DirNode>> children;  // by host name
  std::list<DirNode*>::iterator lru;
  bool in_lru = false;
  // Views held, least recently used first: only the latest ones are kept.
  std::list<DirNode*>::iterator view_lru;
  bool in_view_lru = false;
  int pins = 0;  // searches, open files and rewrites that use entry numbers of the view
};

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Stored attribute bits: the text "0x" and hex digits, possibly followed by
// a NUL and a binary part.  Anything else, or a number beyond the attribute
// bits, is not ours to trust: the defaults apply.
bool ParseStoredAttr(char* buf, ssize_t n, std::uint8_t& bits) {
  if (n <= 2 || buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return false;
  unsigned value = 0;
  ssize_t i = 2;
  for (; i < n && buf[i] != '\0'; ++i) {
    const char c = buf[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > attr::kAll) return false;
  }
  if (i == 2) return false;
  bits =
      static_cast<std::uint8_t>(value & (attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kArchive));
  return true;
}

bool ReadStoredAttr(const std::string& path, std::uint8_t& bits) {
  char buf[256];
  return ParseStoredAttr(buf, getxattr(path.c_str(), kAttrName, buf, sizeof buf - 1), bits);
}

// The same relative to an open directory (getxattrat, Linux 6.13): no walk
// of the whole path for every entry.  Older kernels, or a sandbox that
// refuses the call, take the path.
bool ReadStoredAttrAt(int dirfd, const char* name, const std::string& dir_path, std::uint8_t& bits) {
  static bool at_works = true;
  if (at_works) {
    struct {
      std::uint64_t value;
      std::uint32_t size;
      std::uint32_t flags;
    } args;
    char buf[256];
    args.value = reinterpret_cast<std::uintptr_t>(buf);
    args.size = sizeof buf - 1;
    args.flags = 0;
    constexpr long kGetXattrAt = 464;
    const long n = syscall(kGetXattrAt, dirfd, name, 0, kAttrName, &args, sizeof args);
    if (n >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL))
      return ParseStoredAttr(buf, n, bits);
    at_works = false;
  }
  return ReadStoredAttr(JoinHost(dir_path, name), bits);
}

// Directory descriptors of all host drives together stay within what the
// process may open: the limit less what was open when the first was
// needed, less a reserve for the files the programs open.  Past it, and
// whenever an open finds no descriptor left, the least recently used
// directory descriptor is closed; it is opened again relative to its
// parent when needed, so no directory is ever skipped for want of one.
struct DirFdPool {
  std::list<DirNode*> lru;
  std::size_t open = 0;
  std::size_t limit = 1;
};

// How many descriptors the process has open: one read of /proc where it is
// there, rather than a call for every number up to a limit that may be
// a million.
std::size_t DescriptorsInUse(std::size_t limit) {
  std::size_t in_use = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const struct dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++in_use;
    closedir(dir);
    return in_use > 0 ? in_use - 1 : 0;  // less the one reading the list
  }
  for (std::size_t fd = 0; fd < limit && fd < 4096; ++fd)
    if (fcntl(static_cast<int>(fd), F_GETFD) >= 0) ++in_use;
  return in_use;
}

DirFdPool& FdPool() {
  static DirFdPool* pool = [] {
    auto* p = new DirFdPool;
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return p;
    // Many directories may be open at once during a deep walk.
    if (rl.rlim_cur < rl.rlim_max && rl.rlim_cur < 4096) {
      rl.rlim_cur = rl.rlim_max < 4096 ? rl.rlim_max : 4096;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
    const std::size_t cur = static_cast<std::size_t>(rl.rlim_cur);
    const std::size_t in_use = DescriptorsInUse(cur);
    constexpr std::size_t kReserve = 8;
    p->limit = cur > in_use + kReserve + 1 ? cur - in_use - kReserve : 1;
    if (p->limit > 1024) p->limit = 1024;
    return p;
  }();
  return *pool;
}

bool OutOfDescriptors() { return errno == EMFILE || errno == ENFILE; }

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
  HostDirDrive(std::string root, int root_fd, char letter) : letter_(letter) {
    root_.host_path = std::move(root);
    root_.fd = root_fd;
  }
  ~HostDirDrive() override { CloseAll(&root_); }

  const std::string& HostRoot() const override { return root_.host_path; }

  [[nodiscard]] ErrorCode FindFirst(const Components& dir, std::string_view pattern, std::uint16_t mask,
                                    SearchState& state, FindRecord& out) override {
    return FindFirst(dir, MakeNamePattern(pattern, InLocale(pattern), false), mask, state, out);
  }

  [[nodiscard]] ErrorCode FindFirst(const Components& dir, const NamePattern& pattern, std::uint16_t mask,
                                    SearchState& state, FindRecord& out) override {
    state.cursor.reset();
    DropViews();
    DirNode* node = nullptr;
    ErrorCode e = WalkDirs(dir, dir.size(), node);
    if (e != kOk) return e;
    if (pattern.name.empty()) return kFileNotFound;
    if (!Load(node)) return kPathNotFound;
    return StartSearch(std::make_unique<HostCursor>(this, node, pattern, mask, node == &root_), state, out);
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
    std::string target = EntryPath(node, host);
    std::uint8_t stored = 0;
    bool has_stored = ReadStoredAttr(target, stored);
    if ((info.attr & keep) != want || (has_stored && stored != want)) {
      char text[16];
      std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(want));
      // A file system without extended attributes keeps what the mode can
      // say.  Never through a link that replaced the file since.
      if (lsetxattr(target.c_str(), kAttrName, text, std::strlen(text), 0) != 0 && errno != ENOTSUP) {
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
    if (!EnsureFd(node)) return kPathNotFound;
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
    Forget(node, slot);
    return kOk;
  }

  [[nodiscard]] ErrorCode MakeDir(const Components& path) override {
    DropViews();
    if (path.empty()) return kAccessDenied;  // the root exists
    DirNode* node = nullptr;
    ErrorCode e = WalkDirs(path, path.size() - 1, node);
    if (e != kOk) return e;
    const std::string& name = path.back();
    if (!IsCreatableName(name)) {
      NoteFailure(Refusal::kNotShortName, InLocale(name) + " is not a valid 8.3 name");
      return kPathNotFound;
    }
    if (!Load(node) || !EnsureFd(node)) return kPathNotFound;
    if (node->view.Find(name) != DirView::kNone) {
      NoteFailure(Refusal::kExists, "an entry of that name exists");
      return kAccessDenied;
    }
    const std::string host = NewHostName(name);
    if (mkdirat(node->fd, host.c_str(), 0777) != 0) {
      const int err = errno;
      return Refused(err, JoinHost(node->host_path, host), -1, node->fd, node->host_path, kPathNotFound);
    }
    AddEntry(node, host, name, DT_DIR);
    return kOk;
  }

  [[nodiscard]] ErrorCode Open(const Components& path, OpenMode mode,
                               std::unique_ptr<FileHandle>& file) override {
    DropViews();
    file.reset();
    if (path.empty()) return kAccessDenied;
    DirNode* node = nullptr;
    ErrorCode e = WalkDirs(path, path.size() - 1, node);
    if (e != kOk) return e;
    if (!Load(node) || !EnsureFd(node)) return kPathNotFound;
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
        slot = AddEntry(node, host, name, DT_REG);
      } else {
        std::uint8_t stored;
        // A file created anew carries the archive bit only.
        if (ReadStoredAttr(EntryPath(node, host), stored) && stored != attr::kArchive)
          fsetxattr(fd, kAttrName, "0x20", 4, 0);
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
    DropViews();
    dos_dir.clear();
    std::string_view root = root_.host_path;
    if (root != "/") {
      if (host_dir.substr(0, root.size()) != root) return false;
      if (host_dir.size() > root.size() && host_dir[root.size()] != '/') return false;
      host_dir.remove_prefix(root.size());
    }
    DirNode* node = &root_;
    while (!host_dir.empty()) {
      while (!host_dir.empty() && host_dir.front() == '/') host_dir.remove_prefix(1);
      if (host_dir.empty()) break;
      std::size_t slash = host_dir.find('/');
      std::string_view comp = host_dir.substr(0, slash);
      host_dir.remove_prefix(slash == std::string_view::npos ? host_dir.size() : slash);
      if (!Load(node)) return false;
      const std::size_t found = node->view.FindHost(comp);
      if (found == DirView::kNone) return false;
      if (!dos_dir.empty()) dos_dir += '\\';
      dos_dir += node->view.DosName(node->view[found]);
      node = Child(node, found);
    }
    return true;
  }

  bool IsHostRootDirectory(const Components& dir) override {
    DropViews();
    DirNode* node = nullptr;
    if (WalkDirs(dir, dir.size(), node) != kOk || !EnsureFd(node)) return false;
    struct stat here, root;
    return fstat(node->fd, &here) == 0 && stat("/", &root) == 0 && here.st_dev == root.st_dev &&
           here.st_ino == root.st_ino;
  }

  [[nodiscard]] ErrorCode BeginRewrite(const Components& path, const Components& temp,
                                       std::unique_ptr<Rewrite>& out) override;

  // The view after a rewrite of `old_host` through `temp_host` in `node`.
  void AfterRewrite(DirNode* node, const std::string& old_host, const std::string& temp_host, bool removed) {
    if (const std::size_t temp = node->view.FindHost(temp_host); temp != DirView::kNone) Forget(node, temp);
    if (const std::size_t old = node->view.FindHost(old_host); old != DirView::kNone) {
      if (removed)
        Forget(node, old);
      else
        Invalidate(node->view[old]);
    }
  }

  // A new entry's host name: its 8.3 name as the view shows it (upper
  // case by the code page's table), in the locale's encoding, so that
  // what is created is what is listed.
  static std::string NewHostName(const std::string& name) { return InLocale(FcbToName(ToFcb(name))); }

  // Helpers shared with the cursor.
  bool Inspect(DirNode* node, std::size_t slot, EntryInfo& info);
  bool InspectFresh(DirNode* node, const char* host, EntryInfo& info);
  bool InspectDot(DirNode* node, const char* which, EntryInfo& info);

 private:
  friend class HostCursor;
  friend class HostRewrite;

  std::string EntryPath(DirNode* node, const std::string& host) {
    // Through the open directory where the kernel offers it, so the path
    // names the same file as the descriptor.
    if (proc_ok_ && EnsureFd(node)) return "/proc/self/fd/" + std::to_string(node->fd) + "/" + host;
    return JoinHost(node->host_path, host);
  }

  DirNode* Child(DirNode* node, std::size_t slot) {
    const ViewEntry& entry = node->view[slot];
    std::unique_ptr<DirNode>& child = node->children[node->view.Host(entry)];
    if (!child) {
      child = std::make_unique<DirNode>();
      child->parent = node;
      child->host = node->view.Host(entry);
      child->type = entry.type;
      child->dos = node->view.FcbOf(entry);
      child->host_path = JoinHost(node->host_path, child->host);
    }
    return child.get();
  }

  void DropChild(DirNode* node, const std::string& host) {
    auto it = node->children.find(host);
    if (it == node->children.end()) return;
    CloseAll(it->second.get());
    node->children.erase(it);
  }

  // Walks the first `count` components as directories.
  [[nodiscard]] ErrorCode WalkDirs(const Components& path, std::size_t count, DirNode*& node) {
    node = &root_;
    for (std::size_t i = 0; i < count; ++i) {
      if (!Load(node)) return kPathNotFound;
      const std::size_t slot = node->view.Find(path[i]);
      if (slot == DirView::kNone) return kPathNotFound;
      const std::uint8_t type = node->view[slot].type;
      if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) return kPathNotFound;
      node = Child(node, slot);
      if (!EnsureFd(node)) return kPathNotFound;
    }
    return kOk;
  }

  // The entry a path names, examined: how every service on one entry starts.
  [[nodiscard]] ErrorCode InspectPath(const Components& path, DirNode*& node, std::size_t& slot,
                                      EntryInfo& info) {
    DropViews();
    ErrorCode e = FindEntry(path, node, slot);
    if (e != kOk) return e;
    return Inspect(node, slot, info) ? kOk : kFileNotFound;
  }

  [[nodiscard]] ErrorCode FindEntry(const Components& path, DirNode*& node, std::size_t& slot) {
    if (path.empty()) return kFileNotFound;  // the root has no entry of its own
    ErrorCode e = WalkDirs(path, path.size() - 1, node);
    if (e != kOk) return e;
    if (!Load(node)) return kPathNotFound;
    slot = node->view.Find(path.back());
    if (slot == DirView::kNone) return kFileNotFound;
    return kOk;
  }

  bool EnsureFd(DirNode* node, DirNode* keep = nullptr) {
    if (node->fd >= 0) {
      Touch(node);
      return true;
    }
    if (node->parent == nullptr) return false;
    if (!EnsureFd(node->parent, keep)) return false;
    DirFdPool& pool = FdPool();
    while (pool.open >= pool.limit && Evict(node->parent, keep)) {
    }
    // A directory that was a real one when read must still be one: never
    // follow a link that replaced it since.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (node->type != DT_LNK) flags |= O_NOFOLLOW;
    const int fd = WithDescriptor([&] { return openat(node->parent->fd, node->host.c_str(), flags); },
                                  node->parent, keep);
    if (fd < 0) {
      if (errno == ELOOP)
        Report(node, errno, "is now a symbolic link, which is not followed");
      else
        Report(node, errno, "the directory cannot be opened");
      return false;
    }
    node->fd = fd;
    ++pool.open;
    pool.lru.push_back(node);
    node->lru = std::prev(pool.lru.end());
    node->in_lru = true;
    return true;
  }

  void Touch(DirNode* node) {
    if (node->in_lru) FdPool().lru.splice(FdPool().lru.end(), FdPool().lru, node->lru);
  }

  // Closes the least recently used directory descriptor of any drive but
  // the ones named; false when there is none.
  static bool Evict(DirNode* keep1, DirNode* keep2) {
    for (DirNode* n : FdPool().lru) {
      if (n == keep1 || n == keep2) continue;
      CloseFd(n);
      return true;
    }
    return false;
  }

  static void CloseFd(DirNode* n) {
    if (!n->in_lru) return;  // a drive's root stays open
    FdPool().lru.erase(n->lru);
    n->in_lru = false;
    if (n->fd >= 0) {
      ::close(n->fd);
      n->fd = -1;
      --FdPool().open;
    }
  }

 public:
  // Runs `open` (which returns a descriptor, or -1 with errno) again after
  // closing a directory descriptor each time none was left.
  template <typename Open>
  static int WithDescriptor(Open open, DirNode* keep1 = nullptr, DirNode* keep2 = nullptr) {
    while (true) {
      const int fd = open();
      if (fd >= 0 || !OutOfDescriptors() || !Evict(keep1, keep2)) return fd;
    }
  }

 private:
  void CloseAll(DirNode* n) {
    for (auto& [host, child] : n->children) CloseAll(child.get());
    ForgetView(n);
    if (n != &root_) {
      CloseFd(n);
    } else if (n->fd >= 0) {
      ::close(n->fd);
      n->fd = -1;
    }
  }

  bool Load(DirNode* node) {
    if (node->loaded) {
      TouchView(node);
      return true;
    }
    if (node->load_failed || !EnsureFd(node)) return false;
    bool read = false;
    WithDescriptor(
        [&] {
          read = node->view.Read(node->fd);
          return read ? 0 : -1;
        },
        node);
    if (!read) {
      Report(node, errno, "the directory cannot be read");
      // Out of descriptors is no fault of the directory: it is read later.
      if (errno != EMFILE && errno != ENFILE) node->load_failed = true;
      return false;
    }
    node->loaded = true;
    view_lru_.push_back(node);
    node->view_lru = std::prev(view_lru_.end());
    node->in_view_lru = true;
    return true;
  }

  void TouchView(DirNode* node) {
    if (node->in_view_lru) view_lru_.splice(view_lru_.end(), view_lru_, node->view_lru);
  }

  void ForgetView(DirNode* node) {
    if (!node->in_view_lru) return;
    view_lru_.erase(node->view_lru);
    node->in_view_lru = false;
  }

  // Drops the views least recently used, beyond kHeldViews views or
  // kHeldEntries entries besides the pinned ones, and with them the nodes
  // of directories nothing holds on to.  Pinned views do not count: a
  // search of one huge directory must not cost the small views on its
  // path, read again for every file.  Run only between services, so that
  // no entry number is ever held across it but by a pin.  A view read
  // again gives the same 8.3 names.
  void DropViews() {
    std::size_t entries = 0;
    std::size_t views = 0;
    for (const DirNode* n : view_lru_) {
      if (n->pins > 0) continue;
      entries += n->view.size();
      ++views;
    }
    for (auto it = view_lru_.begin();
         it != view_lru_.end() && (entries > kHeldEntries || views > kHeldViews);) {
      DirNode* n = *it++;
      if (n->pins > 0 || n == &root_) continue;
      entries -= n->view.size();
      --views;
      ForgetView(n);
      n->view = DirView();
      n->loaded = false;
      n->load_failed = false;
      // A directory with nothing below held is dropped whole.
      for (DirNode* d = n; d != &root_ && d->children.empty() && !d->in_view_lru && d->pins == 0;) {
        DirNode* parent = d->parent;
        CloseFd(d);
        parent->children.erase(d->host);
        d = parent;
      }
    }
  }

  std::size_t AddEntry(DirNode* node, const std::string& host, const std::string& dos, std::uint8_t type) {
    return node->view.Add(host, ToFcb(dos), type);
  }

  void Forget(DirNode* node, std::size_t slot) {
    const std::string host = node->view.Host(node->view[slot]);
    node->view.Remove(slot);
    DropChild(node, host);
  }

  // A problem DOS could not have had, said once per directory and kind on
  // standard error; a file or directory that vanished meanwhile is no
  // problem (the search just does not find it).
  void Report(DirNode* node, int err, const std::string& what) {
    if (err == ENOENT || err == ENOTDIR) return;
    if (std::find(node->reported.begin(), node->reported.end(), err) != node->reported.end()) return;
    node->reported.push_back(err);
    std::string text = InLocale(DosPath(node)) + " (" + node->host_path + "): " + what;
    if (err != ELOOP) text += std::string(": ") + std::strerror(err);
    ReportProblem(text);
  }

  std::string DosPath(const DirNode* node) const {
    std::vector<const DirNode*> chain;
    for (const DirNode* n = node; n->parent != nullptr; n = n->parent) chain.push_back(n);
    std::string path = std::string(1, letter_) + ":\\";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (it != chain.rbegin()) path += '\\';
      path += FcbToName((*it)->dos);
    }
    return path;
  }

  static constexpr std::size_t kHeldEntries = 1 << 16;
  static constexpr std::size_t kHeldViews = 64;
  char letter_;
  std::list<DirNode*> view_lru_;
  DirNode root_;
  bool proc_ok_ = access("/proc/self/fd", X_OK) == 0;
};

// A rewrite on the host: every step relative to a descriptor of the
// directory of its own, which also carries the lock that serialises the
// rewrites of that directory among our programs.
class HostRewrite : public Rewrite {
 public:
  HostRewrite(HostDirDrive* drive, DirNode* node, std::string old_host, std::string temp_host)
      : drive_(drive), node_(node), old_host_(std::move(old_host)), temp_host_(std::move(temp_host)) {
    ++node_->pins;
  }
  ~HostRewrite() override {
    Abandon();
    --node_->pins;
  }

  [[nodiscard]] ErrorCode Start(int node_fd) {
    dir_fd_ = HostDirDrive::WithDescriptor(
        [&] { return openat(node_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }, node_);
    if (dir_fd_ < 0) return ErrorFromErrno(errno, kPathNotFound);
    if (ErrorCode e = Lock(); e != kOk) return e;
    // Never through a link: its target may be any file the user can read.
    old_fd_ = HostDirDrive::WithDescriptor(
        [&] {
          return openat(dir_fd_, old_host_.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        },
        node_);
    if (old_fd_ < 0) return errno == ELOOP ? kAccessDenied : ErrorFromErrno(errno);
    if (fstat(old_fd_, &old_st_) != 0 || !S_ISREG(old_st_.st_mode)) return kAccessDenied;
    std::uint8_t stored = 0;
    char buf[256];
    const bool read_only =
        (old_st_.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        (ParseStoredAttr(buf, fgetxattr(old_fd_, kAttrName, buf, sizeof buf - 1), stored) &&
         (stored & attr::kReadOnly));
    if (read_only) {
      NoteFailure(Refusal::kReadOnlyAttribute, "it has the read-only attribute");
      return kAccessDenied;
    }
    // The temporary file is always our own new file: a stale one (or a
    // link, hard or symbolic, planted under its name) is removed first.
    if (unlinkat(dir_fd_, temp_host_.c_str(), 0) != 0 && errno != ENOENT) return Fail(errno, temp_host_);
    new_fd_ = HostDirDrive::WithDescriptor(
        [&] {
          return openat(dir_fd_, temp_host_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
        },
        node_);
    if (new_fd_ < 0) return Fail(errno, temp_host_);
    if (fstat(new_fd_, &new_st_) != 0) return kAccessDenied;
    created_ = true;
    return kOk;
  }

  [[nodiscard]] ErrorCode Read(char* buf, std::size_t n, std::size_t& got) override {
    got = 0;
    while (true) {
      ssize_t r = ::read(old_fd_, buf, n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return kReadFault;
      got = static_cast<std::size_t>(r);
      read_total_ += got;
      read_hash_.Add(buf, got);
      return kOk;
    }
  }

  [[nodiscard]] ErrorCode Write(const char* buf, std::size_t n) override {
    const ErrorCode e = WriteAll(new_fd_, buf, n);
    if (e != kOk) (void)Fail(errno, temp_host_);
    return e;
  }

  [[nodiscard]] ErrorCode Commit(std::uint8_t attr, bool remove, bool take_appended) override {
    if (ErrorCode e = TakeAppended(take_appended, remove); e != kOk) return e;
    if (remove) {
      if (unlinkat(dir_fd_, old_host_.c_str(), 0) != 0) return Fail(errno, old_host_);
    } else {
      TakeOver(new_fd_, attr);
      // On disk before it takes the old file's place.
      if (fdatasync(new_fd_) != 0 && errno != EINVAL) return kWriteFault;
      const int fd = new_fd_;
      new_fd_ = -1;
      if (::close(fd) != 0 && errno != EINTR) return kWriteFault;
      if (renameat(dir_fd_, temp_host_.c_str(), dir_fd_, old_host_.c_str()) != 0)
        return Fail(errno, old_host_);
      created_ = false;
    }
    CarryLateBytes(attr);
    Abandon();
    drive_->AfterRewrite(node_, old_host_, temp_host_, remove);
    return kOk;
  }

  void Abandon() override {
    if (new_fd_ >= 0) ::close(new_fd_);
    new_fd_ = -1;
    if (created_) {
      // Only the file we created, should someone have swapped it since.
      struct stat st;
      if (fstatat(dir_fd_, temp_host_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          st.st_dev == new_st_.st_dev && st.st_ino == new_st_.st_ino)
        unlinkat(dir_fd_, temp_host_.c_str(), 0);
      created_ = false;
    }
    if (old_fd_ >= 0) ::close(old_fd_);
    old_fd_ = -1;
    if (dir_fd_ >= 0) ::close(dir_fd_);  // and with it the lock
    dir_fd_ = -1;
  }

 private:
  [[nodiscard]] ErrorCode Fail(int err, const std::string& name) {
    return Refused(err, JoinHost(node_->host_path, name), -1, dir_fd_, node_->host_path);
  }

  [[nodiscard]] static ErrorCode WriteAll(int fd, const char* buf, std::size_t n) {
    while (n > 0) {
      ssize_t r = ::write(fd, buf, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return errno == ENOSPC ? kAccessDenied : kWriteFault;
      buf += r;
      n -= static_cast<std::size_t>(r);
    }
    return kOk;
  }

  // Waits for another of our programs to finish its rewrite; a lock held
  // for longer is someone else's, and the rewrite is given up.
  [[nodiscard]] ErrorCode Lock() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (flock(dir_fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      // A file system without locks still has the check before the rename.
      if (errno != EWOULDBLOCK) return kOk;
      if (std::chrono::steady_clock::now() >= deadline) {
        ReportProblem(JoinHost(node_->host_path, old_host_) +
                      ": another program holds the directory's lock; the file was left as it was");
        return kLockViolation;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return kOk;
  }

  static bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }

  // Hash of a file's bytes in fixed blocks, the same however they were read.
  class BlockHash {
   public:
    void Add(const char* p, std::size_t n) {
      while (n > 0) {
        const std::size_t take = std::min(n, kBlock - block_.size());
        block_.append(p, take);
        p += take;
        n -= take;
        if (block_.size() == kBlock) Mix();
      }
    }
    std::uint64_t Value() {
      if (!block_.empty()) Mix();
      return value_;
    }

   private:
    static constexpr std::size_t kBlock = 1 << 16;
    void Mix() {
      value_ = (value_ ^ std::hash<std::string_view>{}(block_)) * 0x100000001b3ULL;
      block_.clear();
    }
    std::string block_;
    std::uint64_t value_ = 0xcbf29ce484222325ULL;
  };

  // The bytes that were read are still the file's first bytes.
  bool PrefixUnchanged() {
    BlockHash again;
    std::string buf(1 << 16, '\0');
    for (std::uint64_t at = 0; at < read_total_;) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), read_total_ - at));
      const ssize_t got = pread(old_fd_, buf.data(), want, static_cast<off_t>(at));
      if (got <= 0) return false;
      again.Add(buf.data(), static_cast<std::size_t>(got));
      at += static_cast<std::uint64_t>(got);
    }
    return again.Value() == read_hash_.Value();
  }

  // The name must still lead to the file that was read, and that file must
  // hold what was read.  What another program appended since (a line added
  // with `>>`) is copied as it is when the caller allows it: the new file
  // then has it too, and is kept.
  [[nodiscard]] ErrorCode TakeAppended(bool allowed, bool& remove) {
    struct stat now, named;
    if (fstat(old_fd_, &now) != 0) return kSharingViolation;
    if (fstatat(dir_fd_, old_host_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != old_st_.st_dev || named.st_ino != old_st_.st_ino)
      return kSharingViolation;
    const auto size = static_cast<std::uint64_t>(now.st_size);
    if (size == read_total_ && SameTime(now.st_mtim, old_st_.st_mtim)) return kOk;
    // Grown while it was read, or since: the bytes read must be the same.
    if (size < read_total_ || (size > read_total_ && !allowed) || !PrefixUnchanged())
      return kSharingViolation;
    // Whole lines only: a line being appended this moment may show only its
    // first part (a write across a page), and its rest would land after
    // lines of the new file.  An unended tail is carried over after the
    // rename, once it is whole (CarryLateBytes).
    constexpr std::size_t kChunk = 1 << 16;
    std::string buf(kChunk, '\0'), pending;
    std::uint64_t at = read_total_;
    while (true) {
      const ssize_t got = pread(old_fd_, buf.data(), buf.size(), static_cast<off_t>(at));
      if (got < 0) return kReadFault;
      if (got == 0) break;
      at += static_cast<std::uint64_t>(got);
      pending.append(buf.data(), static_cast<std::size_t>(got));
      const std::size_t end = pending.find_last_of("\r\n");
      // A line longer than a chunk is no single write in progress.
      const std::size_t take = pending.size() > kChunk    ? pending.size()
                               : end == std::string::npos ? 0
                                                          : end + 1;
      if (take == 0) continue;
      if (ErrorCode e = WriteAll(new_fd_, pending.data(), take); e != kOk) return e;
      read_total_ += take;
      pending.erase(0, take);
      remove = false;
    }
    return kOk;
  }

  // The new file gets the old one's owner, group and mode, as far as the
  // user may set them, and the DOS attributes.
  void TakeOver(int fd, std::uint8_t attr) {
    if (fchown(fd, old_st_.st_uid, old_st_.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), old_st_.st_gid) != 0) {
      // The runner's own group then; the mode below still applies.
    }
    fchmod(fd, old_st_.st_mode & 07777);
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(attr & attr::kSettable));
    fsetxattr(fd, kAttrName, text, std::strlen(text), 0);
  }

  // Bytes that another program appended to the old file between the check
  // and the rename went to a file no name leads to any more: append them
  // to the one in its place.
  void CarryLateBytes(std::uint8_t attr) {
    std::string late;
    // A line still being written shows only its first part: give the
    // writer a moment to end it (a tail that never ends goes as it is).
    for (int tries = 0; tries < 20; ++tries) {
      struct stat now;
      if (fstat(old_fd_, &now) != 0 || static_cast<std::uint64_t>(now.st_size) <= read_total_) return;
      late.assign(static_cast<std::size_t>(static_cast<std::uint64_t>(now.st_size) - read_total_), '\0');
      const ssize_t got = pread(old_fd_, late.data(), late.size(), static_cast<off_t>(read_total_));
      if (got <= 0) return;
      late.resize(static_cast<std::size_t>(got));
      if (late.back() == '\n' || late.back() == '\r') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int fd = openat(dir_fd_, old_host_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      fd = openat(dir_fd_, old_host_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) TakeOver(fd, attr);
    }
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && WriteAll(fd, late.data(), late.size()) != kOk)
      drive_->Report(node_, errno, "lines another program added during the rewrite could not be kept");
    ::close(fd);
  }

  HostDirDrive* drive_;
  DirNode* node_;
  std::string old_host_, temp_host_;
  int dir_fd_ = -1, old_fd_ = -1, new_fd_ = -1;
  struct stat old_st_ {};
  struct stat new_st_ {};
  std::uint64_t read_total_ = 0;
  BlockHash read_hash_;
  bool created_ = false;
};

ErrorCode HostDirDrive::BeginRewrite(const Components& path, const Components& temp,
                                     std::unique_ptr<Rewrite>& out) {
  DropViews();
  DirNode* node;
  std::size_t slot;
  ErrorCode e = FindEntry(path, node, slot);
  if (e != kOk) return e;
  if (!EnsureFd(node)) return kPathNotFound;
  const std::size_t temp_slot = node->view.Find(temp.back());
  std::string temp_host = temp_slot == DirView::kNone ? temp.back() : node->view.Host(node->view[temp_slot]);
  auto rewrite =
      std::make_unique<HostRewrite>(this, node, node->view.Host(node->view[slot]), std::move(temp_host));
  e = rewrite->Start(node->fd);
  if (e != kOk) return e;
  out = std::move(rewrite);
  return kOk;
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
    Report(node, errno, "entries cannot be examined");
    return false;
  }
  Remember(entry, info);
  return true;
}

bool HostDirDrive::InspectFresh(DirNode* node, const char* host, EntryInfo& info) {
  if (!EnsureFd(node)) return false;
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
  if (dir == nullptr || !EnsureFd(dir)) return false;
  if (fstat(dir->fd, &st) != 0) {
    Report(node, errno, "entries cannot be examined");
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

[[nodiscard]] ErrorCode ErrorFromErrno(int err, ErrorCode not_found) {
  switch (err) {
    case ENOENT:
      return not_found;
    case ENOTDIR:
      return kPathNotFound;
    case EROFS:
      return kWriteProtected;
    case EIO:
      return kWriteFault;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EXDEV:
      return kNotSameDevice;
    default:
      return kAccessDenied;
  }
}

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
  return std::make_unique<HostDirDrive>(canonical, fd, letter);
}

}  // namespace zepho::dos
