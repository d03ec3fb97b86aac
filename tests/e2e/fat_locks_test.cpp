// Images other programs hold: an emulator's byte locks keep every change
// out (the image is only read, and that is said once), and a second program
// of ours says that it waits for the first.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/images.h"

namespace zepho::e2e {
namespace {

enum class Hold { kOfdReadByte, kPosixWholeFile, kFlock };

// A process that holds a lock on a file until it is let go (or the test
// ends): the lock is another program's, as an emulator's would be.
class Holder {
 public:
  Holder(const std::string& path, Hold hold) {
    int ready[2], release[2];
    // Close-on-exec: no program the test starts may keep the lock held.
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const int fd = open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_whence = SEEK_SET;
      bool held = false;
      if (fd >= 0 && hold == Hold::kOfdReadByte) {
        lock.l_type = F_RDLCK;
        lock.l_start = 100;
        lock.l_len = 1;
        held = fcntl(fd, F_OFD_SETLK, &lock) == 0;
      } else if (fd >= 0 && hold == Hold::kPosixWholeFile) {
        lock.l_type = F_WRLCK;
        held = fcntl(fd, F_SETLK, &lock) == 0;
      } else if (fd >= 0) {
        held = flock(fd, LOCK_EX) == 0;
      }
      const char c = held ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      char ignored;
      while (read(release[0], &ignored, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = 'n';
    held_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~Holder() { Release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool held() const { return held_; }
  void Release() {
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

RunResult On(const FatVolume& v, std::string_view program, std::vector<std::string> args) {
  return RunProgram(program, {.args = std::move(args), .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}});
}

constexpr std::string_view kInUse = "in use by another program";

// Every change fails as on a write-protected disk, not a byte of the image
// changes, and standard error names the image once per run that tried a
// change; a listing says nothing.
void ExpectUsedReadOnly(const FatVolume& v) {
  const std::string hash = FileHash(v.path());
  const RunResult listed = On(v, "zlist", {"/A", "A:\\"});
  EXPECT_EQ(listed.exit_code, 0) << testing::PrintToString(listed);
  EXPECT_EQ(listed.err, "");
  EXPECT_NE(listed.out.find("README.TXT"), std::string::npos) << listed.out;

  const RunResult wiped = On(v, "zwipe", {"A:\\README.TXT", "A:\\BIG.DAT"});
  EXPECT_EQ(wiped.out, DosLines({"", "Can't delete A:\\README.TXT", "Can't delete A:\\BIG.DAT",
                                 "   0 files deleted (0 bytes)"}));
  EXPECT_EQ(Count(wiped.err, kInUse), 1u) << wiped.err;
  EXPECT_EQ(Count(wiped.err, v.path()), 1u) << wiped.err;
  EXPECT_NE(wiped.err.find("read-only"), std::string::npos) << wiped.err;

  const RunResult made = On(v, "zmake", {"A:\\NEW"});
  EXPECT_EQ(made.out, DosLines({"Unable to create \"A:\\NEW\""}));
  EXPECT_EQ(Count(made.err, kInUse), 1u) << made.err;

  const RunResult fixed = On(v, "zfix", {"A:\\CTRLZ.TXT"});
  EXPECT_EQ(fixed.out.find("ZFixed"), std::string::npos) << fixed.out;
  EXPECT_EQ(Count(fixed.err, kInUse), 1u) << fixed.err;

  EXPECT_EQ(FileHash(v.path()), hash) << "written while another program used the image";
}

TEST(FatLocks, ByteLocksOfAnotherProgram) {
  for (Hold hold : {Hold::kOfdReadByte, Hold::kPosixWholeFile}) {
    SCOPED_TRACE(hold == Hold::kOfdReadByte ? "OFD read lock on byte 100" : "POSIX write lock");
    Fixture dir;
    const FatVolume v = BuildReference(dir, RefImage::kFloppy12);
    Holder holder(v.path(), hold);
    ASSERT_TRUE(holder.held());
    ExpectUsedReadOnly(v);
    // Once the other program is gone the image is written as always.
    holder.Release();
    const RunResult made = On(v, "zmake", {"A:\\NEW"});
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(made.err, "");
    EXPECT_TRUE(v.Mdir("::/NEW").ok);
    v.ExpectClean();
  }
}

// QEMU's own locks, as an image served by qemu-nbd (or a running VM) has.
TEST(FatLocks, ImageServedByQemuNbd) {
  const char* nbd = access("/usr/bin/qemu-nbd", X_OK) == 0 ? "/usr/bin/qemu-nbd"
                    : access("/usr/sbin/qemu-nbd", X_OK) == 0 ? "/usr/sbin/qemu-nbd"
                                                               : nullptr;
  if (nbd == nullptr) GTEST_SKIP() << "needs qemu-nbd (qemu-utils)";
  Fixture dir;
  const FatVolume v = BuildReference(dir, RefImage::kFat16);
  const std::string socket = dir.Path("nbd.sock");
  const pid_t server = fork();
  if (server == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(nbd, nbd, "-f", "raw", "-k", socket.c_str(), v.path().c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(server, 0);
  const bool locked = WaitUntil([&] {
    const int fd = open(v.path().c_str(), O_RDONLY);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool any = fd >= 0 && fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (fd >= 0) close(fd);
    return any;
  });
  if (locked) ExpectUsedReadOnly(v);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  ASSERT_TRUE(locked) << "qemu-nbd took no lock on the image";
}

// A second program of ours waits for the image without spinning, and says
// so when the wait is more than a moment; then it does its work.
TEST(FatLocks, WaitForOurOwnLockIsSaid) {
  Fixture dir;
  const FatVolume v = BuildReference(dir, RefImage::kFat32);
  Holder holder(v.path(), Hold::kFlock);
  ASSERT_TRUE(holder.held());
  PtySession second("zmake", {.args = {"A:\\SECOND"}, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}});
  ASSERT_TRUE(second.WaitFor("waiting for another program that uses " + v.path())) << second.output();
  holder.Release();
  const RunResult done = second.Wait();
  EXPECT_EQ(done.exit_code, 0) << testing::PrintToString(done);
  EXPECT_EQ(Count(second.output(), "waiting for another program"), 1u) << second.output();
  EXPECT_TRUE(v.Mdir("::/SECOND").ok);
  v.ExpectClean();
}

}  // namespace
}  // namespace zepho::e2e
