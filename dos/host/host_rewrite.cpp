#include "dos/host/host_rewrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

#include "dos/host/attr_store.h"
#include "dos/host/host_errors.h"
#include "dos/host/host_path.h"
#include "dos/internal.h"
#include "dos/names.h"

namespace zepho::dos::host {

namespace {

// Hash of a file's bytes, the same however they were read.
class ContentHash {
 public:
  void Add(const char* p, std::size_t n) { value_ = Fnv1a(std::string_view(p, n), value_); }
  std::uint64_t Value() const { return value_; }

 private:
  std::uint64_t value_ = kFnvOffset;
};

// Every step is relative to a descriptor of the directory of its own,
// which also carries the lock that serialises the rewrites of that
// directory among our programs.
class HostRewrite : public Rewrite {
 public:
  HostRewrite(DirTree* tree, DirNode* node, std::string old_host, std::string temp_host)
      : tree_(tree), node_(node), old_host_(std::move(old_host)), temp_host_(std::move(temp_host)) {
    ++node_->pins;
  }
  ~HostRewrite() override {
    Abandon();
    --node_->pins;
  }

  [[nodiscard]] ErrorCode Start(int node_fd) {
    dir_fd_ = WithDescriptor([&] { return openat(node_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }, node_);
    if (dir_fd_ < 0) return ErrorFromErrno(errno, kPathNotFound);
    if (ErrorCode e = Lock(); e != kOk) return e;
    // Never through a link: its target may be any file the user can read.
    old_fd_ = WithDescriptor(
        [&] {
          return openat(dir_fd_, old_host_.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        },
        node_);
    if (old_fd_ < 0) return errno == ELOOP ? kAccessDenied : ErrorFromErrno(errno);
    if (fstat(old_fd_, &old_st_) != 0 || !S_ISREG(old_st_.st_mode)) return kAccessDenied;
    std::uint8_t stored = 0;
    const bool read_only = (old_st_.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                           (ReadStoredAttrFd(old_fd_, stored) && (stored & attr::kReadOnly));
    if (read_only) {
      NoteFailure(Refusal::kReadOnlyAttribute, "it has the read-only attribute");
      return kAccessDenied;
    }
    // The temporary file is always our own new file: a stale one (or a
    // link, hard or symbolic, planted under its name) is removed first.
    if (unlinkat(dir_fd_, temp_host_.c_str(), 0) != 0 && errno != ENOENT) return Fail(errno, temp_host_);
    new_fd_ = WithDescriptor(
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
    AfterRewrite(remove);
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

  // The bytes that were read are still the file's first bytes.
  bool PrefixUnchanged() {
    ContentHash again;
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
    // Unchanged since it was opened, whether or not all of it was read: what
    // was not read is dropped with it, and only bytes added after this
    // check are carried over (CarryLateBytes).
    if (now.st_size == old_st_.st_size && SameTime(now.st_mtim, old_st_.st_mtim)) {
      read_total_ = size;
      return kOk;
    }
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
    WriteStoredAttrFd(fd, static_cast<std::uint8_t>(attr & attr::kSettable));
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
      tree_->Report(node_, errno, "lines another program added during the rewrite could not be kept");
    ::close(fd);
  }

  // The view after the rewrite: the temporary file gone, and the old one
  // gone or changed.
  void AfterRewrite(bool removed) {
    DirView& view = node_->view;
    if (const std::size_t temp = view.FindHost(temp_host_); temp != DirView::kNone)
      tree_->RemoveEntry(node_, temp);
    if (const std::size_t old = view.FindHost(old_host_); old != DirView::kNone) {
      if (removed)
        tree_->RemoveEntry(node_, old);
      else
        Invalidate(view[old]);
    }
  }

  DirTree* tree_;
  DirNode* node_;
  std::string old_host_, temp_host_;
  int dir_fd_ = -1, old_fd_ = -1, new_fd_ = -1;
  struct stat old_st_ {};
  struct stat new_st_ {};
  std::uint64_t read_total_ = 0;
  ContentHash read_hash_;
  bool created_ = false;
};

}  // namespace

ErrorCode StartHostRewrite(DirTree& tree, DirNode* node, std::string old_host, std::string temp_host,
                           std::unique_ptr<Rewrite>& out) {
  auto rewrite = std::make_unique<HostRewrite>(&tree, node, std::move(old_host), std::move(temp_host));
  if (ErrorCode e = rewrite->Start(node->fd); e != kOk) return e;
  out = std::move(rewrite);
  return kOk;
}

}  // namespace zepho::dos::host
