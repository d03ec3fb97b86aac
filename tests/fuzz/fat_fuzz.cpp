// A FAT image from fuzz bytes, on disks in memory.  The input is the start
// of the image; the disk is as long as its boot sector or partition table
// says (up to 64 MiB, the rest zeros), so a short input can stand for a
// FAT16 or FAT32 volume.  Drive A: is one copy, walked read-only: every
// directory (to a bounded depth and count), every file read to its end,
// attributes asked, and the image must not change.  Drive B: is a second
// copy that is written: a new directory and files in it, deletions, a
// rename, attribute and length changes, a DESCRIPT.ION pruning; nothing may
// be read or written outside the image.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <memory>
#include <unordered_set>
#include <vector>

#include "dos/disk/memory_disk.h"
#include "dos/dos.h"
#include "dos/fat/fat_drive.h"
#include "dos/internal.h"
#include "lib/descriptions.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace dos = zepho::dos;

constexpr std::uint64_t kMaxImage = 64ull << 20;
constexpr std::uint16_t kEverything = dos::attr::kReadOnly | dos::attr::kHidden | dos::attr::kSystem |
                                      dos::attr::kDirectory | dos::attr::kArchive;

std::string g_fsck;  // empty: no independent check of the writes

extern "C" char** environ;

// A disk in memory on which any access outside it breaks the run: the
// volume must have refused it first.
class CheckedDisk : public dos::disk::MemoryDisk {
 public:
  using MemoryDisk::MemoryDisk;
  dos::ErrorCode ReadAt(std::uint64_t at, void* buf, std::size_t n) override {
    FUZZ_CHECK(at <= size() && n <= size() - at);
    return MemoryDisk::ReadAt(at, buf, n);
  }
  dos::ErrorCode WriteAt(std::uint64_t at, const void* buf, std::size_t n) override {
    FUZZ_CHECK(at <= size() && n <= size() - at);
    return MemoryDisk::WriteAt(at, buf, n);
  }
};

// fsck.fat -n, the independent judge of the writes: an image it passes
// before them must pass after them.  It reads the disk from a file in
// memory, handed to it as descriptor 3.
bool FsckPasses(const dos::disk::MemoryDisk& disk) {
  const int fd = ::memfd_create("image", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  const std::string& bytes = disk.stored();
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  FUZZ_CHECK(::ftruncate(fd, static_cast<off_t>(disk.size())) == 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string arg0 = g_fsck, arg1 = "-n", arg2 = "/dev/fd/3";
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  pid_t pid;
  const int spawned = posix_spawn(&pid, g_fsck.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fd);
  FUZZ_CHECK(spawned == 0);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) FUZZ_CHECK(errno == EINTR);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::uint32_t U16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) { return U16(p) | (U16(p + 2) << 16); }

// The length the image claims: its volume, or the end of its furthest
// partition.
std::uint64_t ClaimedLength(const std::uint8_t* data, std::size_t size) {
  std::uint64_t claim = 0;
  if (size >= 36) {
    const std::uint64_t bps = U16(data + 11);
    const std::uint64_t sectors = U16(data + 19) != 0 ? U16(data + 19) : U32(data + 32);
    if (bps >= 512 && bps <= 4096) claim = bps * sectors;
  }
  if (size >= 512 && data[510] == 0x55 && data[511] == 0xAA) {
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t* e = data + 446 + 16 * i;
      claim = std::max(claim, (static_cast<std::uint64_t>(U32(e + 8)) + U32(e + 12)) * 512);
    }
  }
  return std::max<std::uint64_t>(size, std::min(claim, kMaxImage));
}

struct Budget {
  int entries = 3000;
  int dirs = 200;
  std::uint64_t bytes = 8u << 20;
};

using zepho::fuzz::ReadLines;
// Lines read of one file; a file of more is not judged.
constexpr std::size_t kLineLimit = 4096;

// Reads a file to its end; a read that succeeds throughout gives exactly
// the length the file claims.
void ReadWhole(const std::string& path, Budget& budget) {
  dos::ByteFile file;
  if (file.Open(path, false) != dos::kOk) return;
  std::uint64_t length = 0;
  FUZZ_CHECK(file.Length(length) == dos::kOk);
  std::uint64_t total = 0;
  char buf[4096];
  bool ended = false;
  while (budget.bytes > 0) {
    std::size_t got = 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, budget.bytes));
    if (file.Read(buf, want, got) != dos::kOk) return;
    total += got;
    budget.bytes -= std::min<std::uint64_t>(got, budget.bytes);
    if (got < want) {
      ended = true;
      break;
    }
  }
  if (ended) FUZZ_CHECK(total == length);
  if (length > 0) {
    std::uint8_t byte;
    if (file.Seek(length / 2) == dos::kOk) (void)file.ReadByte(byte);
  }
  (void)file.Close();
  // The text reader over the same bytes, a bounded number of lines.
  dos::TextReader text;
  if (text.Open(path) != dos::kOk) return;
  zepho::ShortText line;
  for (int i = 0; i < 256 && text.ReadLine(line); ++i) {
  }
  text.Close();
}

struct Found {
  std::string path;
  std::string name;
};

// Every entry below `dir` (ending in a backslash), breadth first.
void Walk(const std::string& root, Budget& budget, std::vector<Found>* files) {
  std::vector<Found> root_files;
  std::vector<std::pair<std::string, int>> queue{{root, 0}};
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const std::string dir = queue[q].first;
    const int depth = queue[q].second;
    dos::SearchState state;
    dos::FindRecord found;
    for (dos::ErrorCode e = dos::FindFirstEntry(dir + "*.*", kEverything, state, found);
         e == dos::kOk && budget.entries > 0; e = dos::FindNextEntry(state, found)) {
      --budget.entries;
      FUZZ_CHECK(found.name.size() <= 12);
      FUZZ_CHECK((found.attr & ~0x3F) == 0);
      FUZZ_CHECK((found.attr & dos::attr::kVolume) == 0);
      // A long name from a damaged chain is either whole or absent.
      FUZZ_CHECK(found.long_name.size() <= 255 * 3);
      for (char c : found.long_name) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
      const std::string name = found.name.str();
      if (name == "." || name == "..") continue;
      const std::string path = dir + name;
      if (path.size() > dos::kMaxPath) continue;
      std::uint8_t attr = 0;
      (void)dos::GetFileAttr(path, attr);
      if (found.attr & dos::attr::kDirectory) {
        if (depth < 8 && budget.dirs-- > 0) queue.emplace_back(path + "\\", depth + 1);
      } else {
        if (files != nullptr) files->push_back({path, name});
        if (depth == 0) root_files.push_back({path, name});
        ReadWhole(path, budget);
      }
    }
  }
  // The volume label, which only a search for labels shows.
  dos::SearchState state;
  dos::FindRecord label;
  for (dos::ErrorCode e = dos::FindFirstEntry(root + "*.*", dos::attr::kVolume, state, label);
       e == dos::kOk && budget.entries > 0; e = dos::FindNextEntry(state, label))
    --budget.entries;
  // The descriptions of the root's files, through the index and by a scan.
  std::vector<std::string> lines;
  if (ReadLines(root + "DESCRIPT.ION", lines, kLineLimit) && lines.size() < kLineLimit) {
    zepho::DescriptionIndex index;
    index.Load(root);
    int asked = 0;
    for (const Found& f : root_files)
      if (asked++ < 64) FUZZ_CHECK(index.Lookup(f.name).view() == zepho::fuzz::ScanFor(lines, f.name));
  }
}

// The names in every directory a walk reaches (as Walk goes: breadth
// first, 8 levels, 200 directories), by directory.
std::vector<std::pair<std::string, std::vector<std::string>>> Listing(const std::string& root) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  std::vector<std::pair<std::string, int>> queue{{root, 0}};
  int entries = 3000, dirs = 200;
  for (std::size_t q = 0; q < queue.size(); ++q) {
    std::vector<std::string> names;
    dos::SearchState state;
    dos::FindRecord found;
    for (dos::ErrorCode e = dos::FindFirstEntry(queue[q].first + "*.*", kEverything, state, found);
         e == dos::kOk && entries-- > 0; e = dos::FindNextEntry(state, found)) {
      const std::string name = found.name.str();
      if (name == "." || name == "..") continue;
      names.push_back(name);
      const std::string path = queue[q].first + name;
      if ((found.attr & dos::attr::kDirectory) && path.size() < dos::kMaxPath && queue[q].second < 8 && dirs-- > 0)
        queue.emplace_back(path + "\\", queue[q].second + 1);
    }
    out.emplace_back(queue[q].first, std::move(names));
  }
  return out;
}

// Entries of `dir` named `name`, as a search finds them.
int CountNamed(const std::string& dir, const std::string& name) {
  dos::SearchState state;
  dos::FindRecord found;
  int count = 0;
  for (dos::ErrorCode e = dos::FindFirstEntry(dir + name, kEverything, state, found); e == dos::kOk && count < 4096;
       e = dos::FindNextEntry(state, found))
    ++count;
  return count;
}

std::string Pattern(std::size_t n, int seed) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + static_cast<std::size_t>(seed)) % 26);
  return s;
}

// A file of `bytes` bytes; when every step succeeds a new one reads back
// whole.  (Emptying a file that was there frees its chain, which a damaged
// image may share with a directory; only then can later writes land in it.)
void WriteNewFile(const std::string& dir, const std::string& name, std::size_t bytes, int seed) {
  const std::string path = dir + name;
  const bool existed = CountNamed(dir, name) != 0;
  const std::string content = Pattern(bytes, seed);
  dos::TextWriter writer;
  if (writer.Create(path) != dos::kOk) return;
  writer.Write(content);
  if (writer.Close() != dos::kOk || existed) return;
  dos::ByteFile file;
  FUZZ_CHECK(file.Open(path, false) == dos::kOk);
  std::uint64_t length = 0;
  FUZZ_CHECK(file.Length(length) == dos::kOk);
  FUZZ_CHECK(length == bytes);
  std::string back(bytes, '\0');
  std::size_t got = 0;
  FUZZ_CHECK(file.Read(back.data(), bytes, got) == dos::kOk);
  FUZZ_CHECK(got == bytes);
  FUZZ_CHECK(back == content);
}

void Change(const std::vector<Found>& files) {
  std::uint8_t attr = 0;
  // A new directory, and enough files in it to make it grow.
  if (dos::MakeDir("B:\\FUZZ.DIR") == dos::kOk) {
    FUZZ_CHECK(dos::GetFileAttr("B:\\FUZZ.DIR", attr) == dos::kOk);
    FUZZ_CHECK(attr & dos::attr::kDirectory);
    FUZZ_CHECK(dos::MakeDir("B:\\FUZZ.DIR") != dos::kOk);
    for (int i = 0; i < 20; ++i)
      WriteNewFile("B:\\FUZZ.DIR\\", "NEW" + std::to_string(i) + ".TXT", i == 0 ? 3000 : static_cast<std::size_t>(i), i);
  }
  WriteNewFile("B:\\", "ROOT.TXT", 700, 99);
  // A directory inside the first subdirectory the image has.
  for (const Found& f : files) {
    std::size_t cut = f.path.rfind('\\');
    if (cut > 2) {
      std::string dir = f.path.substr(0, cut);
      if (dos::MakeDir(dir + "\\SUB.DIR") == dos::kOk) {
        FUZZ_CHECK(dos::GetFileAttr(dir + "\\SUB.DIR", attr) == dos::kOk && (attr & dos::attr::kDirectory));
      }
      break;
    }
  }
  // One change per file, in turn.  DESCRIPT.ION is not deleted: it is
  // pruned afterwards, for the deleted names.
  std::unordered_set<std::string> keys;
  for (std::size_t i = 0; i < files.size() && i < 16; ++i) {
    const std::string& path = files[i].path;
    const std::size_t cut = path.rfind('\\');
    const std::string dir = path.substr(0, cut + 1);
    const std::string name = path.substr(cut + 1);
    switch (i % 4) {
      case 0: {
        // Each deletion that succeeds leaves one entry of that name fewer.
        if (name == "DESCRIPT.ION") break;
        const int before = CountNamed(dir, name);
        if (dos::EraseFile(path) != dos::kOk) break;
        keys.insert(zepho::DescriptionKey(name));
        FUZZ_CHECK(CountNamed(dir, name) == before - 1);
        break;
      }
      case 1:
        if (dos::SetFileAttr(path, dos::attr::kReadOnly | dos::attr::kArchive) == dos::kOk) {
          FUZZ_CHECK(dos::GetFileAttr(path, attr) == dos::kOk);
          FUZZ_CHECK((attr & 0x27) == (dos::attr::kReadOnly | dos::attr::kArchive));
        }
        break;
      case 2: {
        // What ZFIX does: cut a file short.
        dos::ByteFile file;
        std::uint64_t length = 0;
        if (file.Open(path, true) != dos::kOk || file.Length(length) != dos::kOk) break;
        if (file.Seek(length / 2) != dos::kOk || file.Truncate() != dos::kOk || file.Close() != dos::kOk) break;
        FUZZ_CHECK(file.Open(path, false) == dos::kOk);
        std::uint64_t now = 0;
        FUZZ_CHECK(file.Length(now) == dos::kOk);
        FUZZ_CHECK(now == length / 2);
        break;
      }
      default: {
        // Read to the end: exactly the length the entry gives, or an error.
        dos::ByteFile file;
        std::uint64_t length = 0, total = 0;
        if (file.Open(path, false) != dos::kOk || file.Length(length) != dos::kOk) break;
        char buf[4096];
        std::size_t got = 0;
        while (file.Read(buf, sizeof buf, got) == dos::kOk && got > 0) total += got;
        FUZZ_CHECK(total <= length);
        break;
      }
    }
  }
  // The pruning keeps every line still owed, or on failure the file as it
  // was, and leaves no temporary behind.  (Two entries of that name on a
  // damaged volume are not judged.)
  const std::string ion = "B:\\DESCRIPT.ION", tmp = "B:\\DESCRIPT.I0N";
  std::vector<std::string> before, after, owed;
  const bool judged = CountNamed("B:\\", "DESCRIPT.ION") <= 1 && CountNamed("B:\\", "DESCRIPT.I0N") == 0;
  const bool had = ReadLines(ion, before, kLineLimit);
  for (const std::string& line : before) {
    bool belongs = false;
    for (const std::string& key : keys) belongs = belongs || line.starts_with(key);
    if (!belongs) owed.push_back(line);
  }
  (void)zepho::PruneDescriptions("B:\\", keys);
  const bool has = ReadLines(ion, after, kLineLimit);
  if (judged && before.size() < kLineLimit && after.size() < kLineLimit) {
    if (!had) {
      FUZZ_CHECK(!has);
    } else if (!has) {
      FUZZ_CHECK(owed.empty());
    } else {
      FUZZ_CHECK(after == owed || after == before);
    }
    FUZZ_CHECK(dos::GetFileAttr(tmp, attr) != dos::kOk);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dos::SetLongNames(true);
  const char* off = std::getenv("ZEPHO_FUZZ_FSCK");
  if (off == nullptr || std::string_view(off) != "0") {
    for (const char* path : {"/usr/sbin/fsck.fat", "/sbin/fsck.fat", "/usr/bin/fsck.fat"})
      if (::access(path, X_OK) == 0) {
        g_fsck = path;
        break;
      }
    if (g_fsck.empty()) std::fprintf(stderr, "fsck.fat not found: the writes are not checked by it\n");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fresh drive table drops the previous input's drives.
  FUZZ_CHECK(dos::ConfigureDrives("C=" + zepho::fuzz::ScratchDir()).empty());
  const std::uint64_t length = ClaimedLength(data, size);
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto read = std::make_shared<CheckedDisk>(input, length, "read.img");
  auto written = std::make_shared<CheckedDisk>(input, length, "write.img");
  dos::InstallDrive('A', dos::fat::MakeDiskDrive(read, 0));
  dos::InstallDrive('B', dos::fat::MakeDiskDrive(written, 0));

  Budget read_budget;
  Walk("A:\\", read_budget, nullptr);
  FUZZ_CHECK(read->stored() == input);

  // Only an image without partitions, which fsck.fat reads from its start.
  const bool judged = !g_fsck.empty() && size >= 512 && data[510] == 0x55 && data[511] == 0xAA &&
                      (data[0] == 0xEB || data[0] == 0xE9) && FsckPasses(*read);
  Budget write_budget;
  std::vector<Found> files;
  Walk("B:\\", write_budget, &files);
  const auto listed = Listing("B:\\");
  Change(files);
  // Whatever the damage, the writes leave every directory that was read
  // as it was, but for the entries they changed: no freed cluster of a
  // directory is ever reused, no directory relinked.  (Changed entries go
  // by name: on a damaged volume one directory may be reached by two paths.)
  std::unordered_set<std::string> changed = {"ROOT.TXT", "DESCRIPT.ION"};
  for (std::size_t i = 0; i < files.size() && i < 16; ++i) changed.insert(files[i].name);
  for (const auto& [dir, names] : listed)
    for (const std::string& name : names)
      if (changed.count(name) == 0) FUZZ_CHECK(CountNamed(dir, name) > 0);
  Budget again;
  Walk("B:\\", again, nullptr);
  if (judged) {
    // With every drive gone, and so every change written.
    FUZZ_CHECK(dos::ConfigureDrives("C=" + zepho::fuzz::ScratchDir()).empty());
    FUZZ_CHECK(FsckPasses(*written));
  }
  return 0;
}
