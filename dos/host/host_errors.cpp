/*
 * Turns the errno of a failed host call into a DOS error code and, for a refusal, records a
 * readable reason through NoteFailure. Refused looks for chattr flags on the entry's own
 * descriptor first and then on its directory's, and only then falls back to a permission note.
 * Whatever the note, the returned code comes from ErrorFromErrno. A descriptor of -1 counts as
 * having no flag.
 */
#include "dos/host/host_errors.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "dos/internal.h"

namespace zepho::dos::host {

namespace {

// The inode flags that refuse a change even to root: chattr +i and +a.
const char* ChattrFlag(int fd) {
  int flags = 0;
  // A failed ioctl, such as on a file system without inode flags, yields null, so the caller moves
  // on to the next cause.
  if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return nullptr;
  // Tested first, so a file with both flags is reported as immutable.
  if (flags & FS_IMMUTABLE_FL) return "immutable (chattr +i)";
  if (flags & FS_APPEND_FL) return "append-only (chattr +a)";
  return nullptr;
}

}  // namespace

ErrorCode ErrorFromErrno(int err, ErrorCode not_found) {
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
      // Every other errno, including EPERM, EACCES, ENOSPC and EEXIST, becomes access denied.
      return kAccessDenied;
  }
}

ErrorCode Refused(int err, const std::string& path, int entry_fd, int dir_fd, const std::string& dir_path,
                  ErrorCode not_found) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      // No note here: the DOS error code alone says the entry or path is missing.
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
  // The note never changes the code: ENOSPC, for example, notes a full disk but returns
  // kAccessDenied.
  return ErrorFromErrno(err, not_found);
}

}  // namespace zepho::dos::host
