#include "dos/disk/image_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "dos/internal.h"

namespace zepho::dos::disk {

ImageFile::~ImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

ErrorCode ImageFile::ReadAt(std::uint64_t at, void* buf, std::size_t n) {
  if (!Fits(at, n)) {
    problem_ = "it ended early";
    return kReadFault;
  }
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      problem_ = r == 0 ? "it ended early" : std::strerror(errno);
      return kReadFault;
    }
    p += r;
    at += static_cast<std::uint64_t>(r);
    n -= static_cast<std::size_t>(r);
  }
  return kOk;
}

ErrorCode ImageFile::WriteAt(std::uint64_t at, const void* buf, std::size_t n) {
  // Never a byte past the end: the file keeps the size it was opened with.
  if (!writable_ || !Fits(at, n)) {
    problem_ = std::strerror(writable_ ? ENOSPC : EBADF);
    return kWriteFault;
  }
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = ::pwrite(fd_, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      problem_ = std::strerror(r == 0 ? EIO : errno);
      return kWriteFault;
    }
    p += r;
    at += static_cast<std::uint64_t>(r);
    n -= static_cast<std::size_t>(r);
  }
  return kOk;
}

bool ImageFile::InUseUnsaid() {
  if (!in_use_ || in_use_said_) return false;
  in_use_said_ = true;
  return true;
}

namespace {

// Every image open now: the drives own them, and a drive table set up
// anew lets them go (descriptor, lock and all).
std::vector<std::weak_ptr<ImageFile>>& Opened() {
  static auto* images = new std::vector<std::weak_ptr<ImageFile>>;
  std::erase_if(*images, [](const auto& w) { return w.expired(); });
  return *images;
}

// Takes the image's lock; a wait of more than a second is said (once), so
// that it does not look like a hang.
bool LockImage(int fd, const std::string& path, std::string& problem) {
  auto failed = [&problem] {
    problem = std::strerror(errno);
    return false;
  };
  for (int tries = 0; tries < 20; ++tries) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return failed();
    ::usleep(50000);
  }
  ReportProblem("waiting for another program that uses " + path);
  while (flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return failed();
  return true;
}

// Whether another program holds a byte lock anywhere in the file: one a
// write lock of ours would conflict with, of either kind (OFD locks, as
// QEMU takes, and classic POSIX ones).
bool OthersLock(int fd) {
  for (int cmd : {F_OFD_GETLK, F_GETLK}) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // to the end, however far it grows
    if (::fcntl(fd, cmd, &probe) == 0 && probe.l_type != F_UNLCK) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<ImageFile> OpenImage(const std::string& path, std::string& problem) {
  auto& opened = Opened();
  struct stat st;
  if (stat(path.c_str(), &st) == 0)
    for (const auto& w : opened)
      if (auto image = w.lock(); image && image->dev_ == st.st_dev && image->ino_ == st.st_ino) return image;
  auto image = std::make_shared<ImageFile>();
  image->fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  image->writable_ = image->fd_ >= 0;
  if (!image->writable_) {
    const int err = errno;
    image->read_only_why_ =
        err == EACCES  ? "the image " + path + " is write-protected: Linux does not let this user write it"
        : err == EROFS ? "the image " + path + " is on a read-only file system"
                       : "the image " + path + " cannot be opened for writing (" + std::strerror(err) +
                             "), so this run only reads it";
    image->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (image->fd_ < 0) {
    problem = std::strerror(errno);
    return nullptr;
  }
  if (fstat(image->fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    problem = "not a regular file";
    return nullptr;
  }
  // The file opened is the one compared: the name may have moved meanwhile.
  for (const auto& w : opened)
    if (auto other = w.lock(); other && other->dev_ == st.st_dev && other->ino_ == st.st_ino) return other;
  // An image without write permission is used read-only, also by root.
  if (image->writable_ && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    const int ro = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ro < 0) {
      problem = std::strerror(errno);
      return nullptr;
    }
    ::close(image->fd_);
    image->fd_ = ro;
    image->writable_ = false;
    image->read_only_why_ = "the image " + path + " is write-protected: its permissions let no one write it";
  }
  // Two programs never write one image at once; one program holds one lock.
  if (!LockImage(image->fd_, path, problem)) return nullptr;
  // An emulator holds byte locks on the disks it runs: writing under it
  // would corrupt the disk, so the image is then only read.
  if (image->writable_ && OthersLock(image->fd_)) {
    image->writable_ = false;
    image->in_use_ = true;
    // The image is named when this is first said.
    image->read_only_why_ = "another program holds locks on the image, so this run only reads it";
  }
  image->path_ = path;
  image->size_ = static_cast<std::uint64_t>(st.st_size);
  image->dev_ = st.st_dev;
  image->ino_ = st.st_ino;
  opened.push_back(image);
  return image;
}

}  // namespace zepho::dos::disk
