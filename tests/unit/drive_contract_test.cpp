// One table of DOS rules (what may be erased, opened and made, with which
// error, and what searches find) run unchanged against every kind of
// drive: a host directory, a FAT image file, the same image in memory and
// the test fake, each starting from the same small tree.  Where a backend
// differs today, the table says so for that backend alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dos/disk/memory_disk.h"
#include "dos/dos.h"
#include "dos/fat/fat_drive.h"
#include "dos/host/host_drive.h"
#include "dos/internal.h"
#include "tests/unit/fake_drive.h"
#include "tests/unit/temp_drive.h"

namespace zepho::dos {
namespace {

namespace fs = std::filesystem;

// The four drive kinds, in the order kBackendNames names them; each test runs every kind in that
// order.
enum Backend { kHost, kImage, kMemory, kFake };
constexpr Backend kBackends[] = {kHost, kImage, kMemory, kFake};
const char* const kBackendNames[] = {"host", "image file", "memory disk", "fake"};

// What a case observes: the service's error code, a text built from later queries, and whether the
// drive still holds unsynced changes. All three must match.
struct Outcome {
  ErrorCode code = kOk;
  std::string seen;   // what the services show afterwards
  bool held = false;  // the drive holds a change not yet on the disk
  // The defaulted comparison checks every member, so a differing held flag fails a case just as a
  // wrong code would.
  bool operator==(const Outcome&) const = default;
};
// Lets gtest print an Outcome in failure messages as {code, "seen", held}.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{" << o.code << ", \"" << o.seen << "\"" << (o.held ? ", held" : "") << "}";
}

// Every attribute except the volume label, so searches with it show files, hidden and system
// entries, and directories alike.
constexpr std::uint16_t kEverything = attr::kAll & ~attr::kVolume;

// Two upper-case hex digits for an attribute byte, e.g. 0x21 (read-only and archive) gives "21".
std::string Hex(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}
// Error codes print in decimal, so kOk reads "error 0" in the expectations.
std::string Err(ErrorCode e) { return "error " + std::to_string(e); }
// Makes CR and LF visible as backslash-r and backslash-n, so file contents fit in one-line
// expectations.
std::string Escaped(const std::string& bytes) {
  std::string out;
  for (char c : bytes) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// The names a search finds, sorted (directory order is the backend's own),
// with their attributes: "PLAIN.TXT/20 RO.TXT/21"; or the first error.
std::string Found(const std::string& spec, std::uint16_t mask) {
  SearchState st;
  FindRecord r;
  ErrorCode e = FindFirstEntry(spec, mask, st, r);
  if (e != kOk) return Err(e);
  std::vector<std::string> names;
  // Names are collected until FindNextEntry stops returning kOk; the code that ends the walk is
  // not reported, only a FindFirstEntry failure is.
  for (; e == kOk; e = FindNextEntry(st, r)) names.push_back(r.name.str() + "/" + Hex(r.attr));
  // Sorting makes the text independent of directory order, e.g. "../10" sorts before "./10"
  // because '.' is below '/'.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}
// The code comes from one FindFirstEntry and the listing from a separate search by Found, so both
// see the same drive state.
Outcome Search(const std::string& spec, std::uint16_t mask) {
  SearchState st;
  FindRecord r;
  return {FindFirstEntry(spec, mask, st, r), Found(spec, mask)};
}

// Shows either the attribute byte in hex or the error from GetFileAttr, e.g. "attr 21" for RO.TXT.
std::string Attr(const std::string& path) {
  std::uint8_t a = 0;
  const ErrorCode e = GetFileAttr(path, a);
  return e == kOk ? "attr " + Hex(a) : Err(e);
}

// Reads with a single Read of up to 4096 bytes, enough for every file the cases make, and quotes
// the escaped result; an open or read error replaces it.
std::string Content(const std::string& path) {
  ByteFile f;
  if (ErrorCode e = f.Open(path, false); e != kOk) return Err(e);
  std::string data(4096, '\0');
  std::size_t got = 0;
  if (ErrorCode e = f.Read(data.data(), data.size(), got); e != kOk) return Err(e);
  data.resize(got);
  (void)f.Close();
  return "\"" + Escaped(data) + "\"";
}

// Reads the old file of a rewrite to its end, as the programs do.
ErrorCode ReadToEnd(FileRewrite& rw) {
  char buf[64];
  std::size_t got = 0;
  // A read that returns zero bytes ends the loop, and any error returns at once.
  do {
    if (ErrorCode e = rw.Read(buf, sizeof buf, got); e != kOk) return e;
  } while (got != 0);
  return kOk;
}

// A Create failure is returned at once; otherwise the result is Close's, and the file holds
// "first" and "second", each ended by CR LF, as the create cases expect.
ErrorCode WriteTwoLines(const std::string& path) {
  TextWriter w;
  if (ErrorCode e = w.Create(path); e != kOk) return e;
  w.WriteLine("first");
  w.WriteLine("second");
  return w.Close();
}

// The starting tree, in the same words for every backend.
struct StartFile {
  const char* path;
  const char* data;
  std::uint8_t attr;
};
// Every file carries the archive bit, so each shows 20 plus its own bits, e.g. HIDDEN.TXT shows
// 22.
const StartFile kFiles[] = {
    {"PLAIN.TXT", "one\r\ntwo\r\nthree\r\n", attr::kArchive},
    {"RO.TXT", "read only\r\n", attr::kReadOnly | attr::kArchive},
    {"HIDDEN.TXT", "hidden\r\n", attr::kHidden | attr::kArchive},
    {"SYSTEM.SYS", "system\r\n", attr::kSystem | attr::kArchive},
    {"DIR\\INSIDE.TXT", "inside\r\n", attr::kArchive},
};
// DIR holds INSIDE.TXT; EMPTY stays empty, giving the empty-directory search and directory cases a
// target.
const char* const kDirs[] = {"DIR", "EMPTY"};

// One tree entry for comparison: the path below the root, the attribute byte, and quoted contents,
// empty for directories.
struct Entry {
  std::string path;
  std::uint8_t attr;
  std::string content;
  bool operator==(const Entry&) const = default;
};
void PrintTo(const Entry& e, std::ostream* os) { *os << e.path << "/" << Hex(e.attr) << " " << e.content; }

// Every entry below the root of `letter`, files with their bytes.
std::vector<Entry> Tree(char letter) {
  std::vector<Entry> out;
  std::vector<std::string> dirs = {std::string(1, letter) + ":\\"};
  // dirs grows while it is walked, so each subdirectory found is searched in turn, breadth first;
  // indexing instead of iterators stays valid while push_back reallocates.
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    SearchState st;
    FindRecord r;
    for (ErrorCode e = FindFirstEntry(dirs[d] + "*.*", kEverything, st, r); e == kOk; e = FindNextEntry(st, r)) {
      const std::string name = r.name.str();
      // Dot entries are skipped, or each directory would be walked again through itself and its
      // parent.
      if (name == "." || name == "..") continue;
      const bool dir = (r.attr & attr::kDirectory) != 0;
      if (dir) dirs.push_back(dirs[d] + name + "\\");
      // substr(3) drops the drive prefix such as D: and its backslash, so trees from D: and E:
      // compare equal.
      out.push_back({dirs[d].substr(3) + name, r.attr, dir ? "" : Content(dirs[d] + name)});
    }
  }
  // Sorted by path because each backend returns entries in its own order.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return out;
}

// Builds each backend over a fresh copy of the starting tree in the temporary root and maps it as
// D:, using E: for reopening.
class DriveContractTest : public test::TempDriveTest {
 protected:
  void SetUp() override {
    TempDriveTest::SetUp();
    // ConfigureDrives must return an empty message for an empty configuration.
    ASSERT_EQ(ConfigureDrives(""), "");
    MakePristineImage();
  }

  // The starting tree on a FAT12 floppy made by the system's own tools.
  void MakePristineImage() {
    const std::string img = root_ + "/pristine.img";
    const std::string files = root_ + "/files";
    fs::create_directories(files);
    // set -e stops the script at the first failing tool, and mkfs.fat -C creates a new 360-block
    // FAT12 image file; MTOOLS_SKIP_CHECK lets mtools work on the image without its sanity checks.
    std::string script = "export MTOOLS_SKIP_CHECK=1; set -e; mkfs.fat -C -F 12 " + img + " 360 >/dev/null";
    for (const char* d : kDirs) script += std::string("; mmd -i ") + img + " ::/" + d;
    int n = 0;
    for (const StartFile& f : kFiles) {
      // Each file's bytes go first to a numbered host file, so host names never clash, and mcopy
      // then puts the file at its DOS path.
      const std::string host = files + "/" + std::to_string(++n);
      std::ofstream(host, std::ios::binary) << f.data;
      std::string dos = f.path;
      std::replace(dos.begin(), dos.end(), '\\', '/');
      script += "; mcopy -i " + img + " " + host + " ::/" + dos;
      // Only read-only, hidden and system are set here; the script does not set the archive bit
      // itself.
      for (auto [bit, flag] : {std::pair{attr::kReadOnly, "+r"}, {attr::kHidden, "+h"}, {attr::kSystem, "+s"}})
        if (f.attr & bit) script += std::string("; mattrib -i ") + img + " " + flag + " ::/" + dos;
    }
    // The whole script runs in one sh -c, inside single quotes; a non-zero status fails setup and
    // prints the script.
    ASSERT_EQ(std::system(("sh -c '" + script + "'").c_str()), 0) << script;
    std::ifstream in(img, std::ios::binary);
    // The finished image is kept as bytes, so every image and memory drive starts from the same
    // contents.
    pristine_.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(pristine_.empty());
  }

  // A fresh drive of `backend` holding the starting tree, mapped as D:.
  std::shared_ptr<Drive> Build(Backend backend) {
    // Each build gets a new numbered path, so no case sees files another case changed.
    const std::string place = root_ + "/" + std::to_string(++made_);
    std::shared_ptr<Drive> drive;
    switch (backend) {
      case kHost: {
        fs::create_directories(place);
        for (const char* d : kDirs) fs::create_directories(place + "/" + d);
        for (const StartFile& f : kFiles) {
          std::string rel = f.path;
          std::replace(rel.begin(), rel.end(), '\\', '/');
          std::ofstream(place + "/" + rel, std::ios::binary) << f.data;
        }
        std::string error;
        // A host drive over the new directory; on failure drive stays null and error holds the
        // reason.
        drive = MakeHostDrive(place, 'D', error);
        EXPECT_TRUE(drive) << error;
        break;
      }
      case kImage:
        // The pristine image is written to a new file for each image drive.
        std::ofstream(place, std::ios::binary) << pristine_;
        drive = MakeImageDrive(place, 0);
        break;
      case kMemory:
        // The memory disk is built from the pristine bytes and kept in memory_, so Reopen can open
        // it a second time.
        memory_ = std::make_shared<disk::MemoryDisk>(pristine_, pristine_.size(), "memory.img");
        drive = fat::MakeDiskDrive(memory_, 0);
        break;
      case kFake: {
        auto fake = std::make_shared<FakeDrive>();
        for (const char* d : kDirs) fake->AddDir(d);
        for (const StartFile& f : kFiles) fake->AddFile(f.path, f.data, f.attr);
        drive = fake;
        break;
      }
    }
    // Recorded even for a failed build, so Reopen always refers to the last place made.
    place_ = place;
    if (!drive) return nullptr;
    InstallDrive('D', drive);
    if (backend == kHost) {  // the attributes a host file cannot have by itself
      // The attributes are set after the drive is installed, through the same service the cases
      // test, and each call must succeed.
      for (const StartFile& f : kFiles) EXPECT_EQ(SetFileAttr(std::string("D:\\") + f.path, f.attr), kOk) << f.path;
    }
    return drive;
  }

  // Another drive over what `backend`'s last drive wrote, as a later run
  // would see it (the fake has only the one).
  std::shared_ptr<Drive> Reopen(Backend backend) {
    std::string error;
    switch (backend) {
      case kHost: return MakeHostDrive(place_, 'E', error);
      case kImage: return MakeImageDrive(place_, 0);
      case kMemory: return fat::MakeDiskDrive(memory_, 0);
      // The fake has nothing to reopen, so the nullptr returned makes the caller skip the
      // comparison.
      case kFake: break;
    }
    return nullptr;
  }

  std::string pristine_;
  std::string place_;
  std::shared_ptr<disk::MemoryDisk> memory_;
  // Counts builds so that each one gets its own place.
  int made_ = 0;
};

TEST_F(DriveContractTest, EveryDriveStartsWithTheSameTree) {
  // The expected tree comes straight from kFiles and kDirs, with directories carrying only the
  // directory bit, sorted the way Tree sorts.
  std::vector<Entry> want;
  for (const StartFile& f : kFiles) want.push_back({f.path, f.attr, "\"" + Escaped(f.data) + "\""});
  for (const char* d : kDirs) want.push_back({d, attr::kDirectory, ""});
  std::sort(want.begin(), want.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  for (Backend b : kBackends) {
    SCOPED_TRACE(kBackendNames[b]);
    ASSERT_TRUE(Build(b));
    EXPECT_EQ(Tree('D'), want);
  }
}

// One rule: a label, the action run against D:, and the outcome expected.
struct Case {
  const char* what;
  std::function<Outcome()> run;
  Outcome want;
  std::map<Backend, Outcome> differs = {};  // a backend that gives another outcome today
};

// An erase (also the one a rewrite ends with) is done on host and fake
// when the service returns; a FAT drive has only accepted it, in memory,
// until the next Sync.
std::map<Backend, Outcome> HeldOnFat(Outcome o) {
  // Only held changes; the code and seen text stay as given, and host and fake keep the case's
  // plain expectation.
  o.held = true;
  return {{kImage, o}, {kMemory, o}};
}

TEST_F(DriveContractTest, EveryDriveKeepsTheSameRules) {
  // Every case starts from a freshly built tree, so no case depends on another; seen shows the
  // state through other services after the action.
  const Case cases[] = {
      // Erasing.
      {"erase a plain file", [] { return Outcome{EraseFile("D:\\PLAIN.TXT"), Found("D:\\PLAIN.TXT", kEverything)}; },
       {kOk, Err(kFileNotFound)}, HeldOnFat({kOk, Err(kFileNotFound)})},
      {"erase a file in a directory",
       [] { return Outcome{EraseFile("D:\\DIR\\INSIDE.TXT"), Found("D:\\DIR\\*.*", kEverything)}; },
       {kOk, "../10 ./10"}, HeldOnFat({kOk, "../10 ./10"})},
      {"erase a read-only file", [] { return Outcome{EraseFile("D:\\RO.TXT"), Attr("D:\\RO.TXT")}; },
       {kAccessDenied, "attr 21"}},
      {"erase a read-only file with EraseSpecialFile",
       [] { return Outcome{EraseSpecialFile("D:\\RO.TXT"), Found("D:\\RO.TXT", kEverything)}; },
       {kOk, Err(kFileNotFound)}, HeldOnFat({kOk, Err(kFileNotFound)})},
      {"erase a hidden file", [] { return Outcome{EraseFile("D:\\HIDDEN.TXT"), Attr("D:\\HIDDEN.TXT")}; },
       {kOk, Err(kFileNotFound)}, HeldOnFat({kOk, Err(kFileNotFound)})},
      {"erase a system file with EraseSpecialFile",
       [] { return Outcome{EraseSpecialFile("D:\\SYSTEM.SYS"), Found("D:\\SYSTEM.SYS", kEverything)}; },
       {kOk, Err(kFileNotFound)}, HeldOnFat({kOk, Err(kFileNotFound)})},
      {"erase a directory", [] { return Outcome{EraseFile("D:\\DIR"), Attr("D:\\DIR")}; },
       {kAccessDenied, "attr 10"}},
      {"erase a missing file", [] { return Outcome{EraseFile("D:\\NONE.TXT"), ""}; }, {kFileNotFound, ""}},
      {"erase in a missing directory", [] { return Outcome{EraseFile("D:\\NODIR\\PLAIN.TXT"), ""}; },
       {kPathNotFound, ""}},
      {"set read-only, then erase",
       [] {
         // The attribute change must succeed first, and then the erase meets the new read-only
         // bit: 0x01 plus archive shows as attr 21.
         const ErrorCode set = SetFileAttr("D:\\PLAIN.TXT", attr::kReadOnly | attr::kArchive);
         return Outcome{EraseFile("D:\\PLAIN.TXT"), "set " + Err(set) + ", " + Attr("D:\\PLAIN.TXT")};
       },
       {kAccessDenied, "set error 0, attr 21"}},
      {"erase by a wildcard", [] { return Outcome{EraseFile("D:\\*.TXT"), Attr("D:\\PLAIN.TXT")}; },
       {kFileNotFound, "attr 20"}},
      {"erase a directory with EraseSpecialFile",
       [] { return Outcome{EraseSpecialFile("D:\\EMPTY"), Attr("D:\\EMPTY")}; }, {kAccessDenied, "attr 10"}},
      {"erase a missing file with EraseSpecialFile", [] { return Outcome{EraseSpecialFile("D:\\NONE.TXT"), ""}; },
       {kFileNotFound, ""}},
      {"erase by a lower-case name",
       [] { return Outcome{EraseFile("d:\\dir\\inside.txt"), Attr("D:\\DIR\\INSIDE.TXT")}; },
       {kOk, Err(kFileNotFound)}, HeldOnFat({kOk, Err(kFileNotFound)})},
      // Attributes.
      {"attributes of a missing file",
       [] {
         // The attribute byte is never shown; only the error code matters here.
         std::uint8_t a = 0;
         return Outcome{GetFileAttr("D:\\NONE.TXT", a), ""};
       },
       {kFileNotFound, ""}},
      {"attributes in a missing directory",
       [] {
         std::uint8_t a = 0;
         return Outcome{GetFileAttr("D:\\NODIR\\NONE.TXT", a), ""};
       },
       {kPathNotFound, ""}},
      {"set the directory bit on a file",
       [] { return Outcome{SetFileAttr("D:\\PLAIN.TXT", attr::kDirectory), Attr("D:\\PLAIN.TXT")}; },
       {kAccessDenied, "attr 20"}},
      {"set the volume bit on a file",
       [] { return Outcome{SetFileAttr("D:\\PLAIN.TXT", attr::kVolume), Attr("D:\\PLAIN.TXT")}; },
       {kAccessDenied, "attr 20"}},
      {"hide a directory",
       [] { return Outcome{SetFileAttr("D:\\EMPTY", attr::kHidden), Attr("D:\\EMPTY")}; }, {kOk, "attr 12"}},
      {"set attributes of a missing file", [] { return Outcome{SetFileAttr("D:\\NONE.TXT", 0), ""}; },
       {kFileNotFound, ""}},
      // Making directories.
      {"make a new directory",
       [] {
         // One search for the new directory itself and one for its contents, which must be just
         // the two dot entries.
         return Outcome{MakeDir("D:\\NEW"), Found("D:\\NEW", attr::kAnyDirectory) + "; " +
                                                Found("D:\\NEW\\*.*", attr::kAnyDirectory)};
       },
       {kOk, "NEW/10; ../10 ./10"}},
      {"make a directory in a directory",
       [] { return Outcome{MakeDir("D:\\DIR\\SUB"), Found("D:\\DIR\\SUB", attr::kAnyDirectory)}; }, {kOk, "SUB/10"}},
      {"make a directory that exists", [] { return Outcome{MakeDir("D:\\DIR"), Attr("D:\\DIR")}; },
       {kAccessDenied, "attr 10"}},
      {"make a directory of a file's name",
       [] { return Outcome{MakeDir("D:\\PLAIN.TXT"), Attr("D:\\PLAIN.TXT")}; }, {kAccessDenied, "attr 20"}},
      {"make a directory whose parent is missing",
       [] { return Outcome{MakeDir("D:\\NODIR\\NEW"), Attr("D:\\NODIR")}; }, {kPathNotFound, Err(kFileNotFound)}},
      {"make a directory of a name that is not 8.3",
       [] { return Outcome{MakeDir("D:\\LONGNAME123"), Found("D:\\LONGNA*.*", kEverything)}; },
       {kPathNotFound, Err(kFileNotFound)}},
      {"make a directory with an extension",
       [] { return Outcome{MakeDir("D:\\NEW.EXT"), Attr("D:\\NEW.EXT")}; }, {kOk, "attr 10"}},
      // Opening and creating.
      {"open a directory as a file",
       [] {
         ByteFile f;
         return Outcome{f.Open("D:\\DIR", false), ""};
       },
       {kAccessDenied, ""}},
      {"open a read-only file for writing",
       [] {
         // Opening for writing is refused, and the content read afterwards shows the file
         // untouched.
         ByteFile f;
         return Outcome{f.Open("D:\\RO.TXT", true), Content("D:\\RO.TXT")};
       },
       {kAccessDenied, "\"read only\\r\\n\""}},
      {"open a read-only file for reading",
       [] {
         ByteFile f;
         const ErrorCode e = f.Open("D:\\RO.TXT", false);
         std::uint64_t length = 0;
         // "read only" plus CR LF is 11 bytes; 999 appears only if Length fails.
         return Outcome{e, "length " + std::to_string(f.Length(length) == kOk ? length : 999)};
       },
       {kOk, "length 11"}},
      {"open a hidden file for reading",
       [] {
         TextReader r;
         const ErrorCode e = r.Open("D:\\HIDDEN.TXT");
         ShortText line;
         // ReadLine gives the line without its CR LF, so the first line reads "hidden".
         return Outcome{e, r.ReadLine(line) ? line.str() : "none"};
       },
       {kOk, "hidden"}},
      {"open a missing file",
       [] {
         ByteFile f;
         return Outcome{f.Open("D:\\NONE.TXT", false), ""};
       },
       {kFileNotFound, ""}},
      {"open in a missing directory",
       [] {
         ByteFile f;
         return Outcome{f.Open("D:\\NODIR\\NONE.TXT", false), ""};
       },
       {kPathNotFound, ""}},
      {"open by a wildcard",
       [] {
         ByteFile f;
         return Outcome{f.Open("D:\\*.TXT", false), ""};
       },
       {kFileNotFound, ""}},
      {"read a directory as a text file",
       [] {
         TextReader r;
         return Outcome{r.Open("D:\\DIR"), ""};
       },
       {kAccessDenied, ""}},
      {"create a file of a name that is not 8.3",
       [] { return Outcome{WriteTwoLines("D:\\NAME.TEXT"), Found("D:\\NAME.*", kEverything)}; },
       {kPathNotFound, Err(kFileNotFound)}},
      {"create a file",
       [] {
         const ErrorCode e = WriteTwoLines("D:\\NEW.TXT");
         TextReader r;
         std::string lines = Err(r.Open("D:\\NEW.TXT"));
         // Each line read is appended after a bar, so the expected text is "error 0|first|second",
         // with the open's code first.
         for (ShortText line; r.ReadLine(line);) lines += "|" + line.str();
         return Outcome{e, lines + ", " + Attr("D:\\NEW.TXT")};
       },
       {kOk, "error 0|first|second, attr 20"}},
      {"create over a plain file",
       [] { return Outcome{WriteTwoLines("D:\\PLAIN.TXT"), Content("D:\\PLAIN.TXT") + ", " + Attr("D:\\PLAIN.TXT")}; },
       {kOk, "\"first\\r\\nsecond\\r\\n\", attr 20"}},
      {"create over a read-only file",
       [] { return Outcome{WriteTwoLines("D:\\RO.TXT"), Content("D:\\RO.TXT")}; },
       {kAccessDenied, "\"read only\\r\\n\""}},
      {"create over a directory", [] { return Outcome{WriteTwoLines("D:\\DIR"), Attr("D:\\DIR")}; },
       {kAccessDenied, "attr 10"}},
      {"create in a missing directory", [] { return Outcome{WriteTwoLines("D:\\NODIR\\NEW.TXT"), ""}; },
       {kPathNotFound, ""}},
      // Searching.
      {"search with mask 0", [] { return Search("D:\\*.*", 0); }, {kOk, "PLAIN.TXT/20 RO.TXT/21"}},
      {"search with the hidden bit", [] { return Search("D:\\*.*", attr::kHidden); },
       {kOk, "HIDDEN.TXT/22 PLAIN.TXT/20 RO.TXT/21"}},
      {"search with the hidden, system and directory bits",
       [] { return Search("D:\\*.*", attr::kHidden | attr::kSystem | attr::kDirectory); },
       {kOk, "DIR/10 EMPTY/10 HIDDEN.TXT/22 PLAIN.TXT/20 RO.TXT/21 SYSTEM.SYS/24"}},
      {"search the root with the directory bit", [] { return Search("D:\\*.*", attr::kDirectory); },
       {kOk, "DIR/10 EMPTY/10 PLAIN.TXT/20 RO.TXT/21"}},
      {"search for one name", [] { return Search("D:\\RO.TXT", 0); }, {kOk, "RO.TXT/21"}},
      {"search for a system file by name with mask 0", [] { return Search("D:\\SYSTEM.SYS", 0); },
       {kFileNotFound, Err(kFileNotFound)}},
      {"search a directory", [] { return Search("D:\\DIR\\*.*", attr::kDirectory); },
       {kOk, "../10 ./10 INSIDE.TXT/20"}},
      {"search an empty directory with mask 0", [] { return Search("D:\\EMPTY\\*.*", 0); },
       {kFileNotFound, Err(kFileNotFound)}},
      {"search in a missing directory", [] { return Search("D:\\NODIR\\*.*", kEverything); },
       {kPathNotFound, Err(kPathNotFound)}},
      // Rewriting.
      {"rewrite a file keeping some lines",
       [] {
         FileRewrite rw;
         // Begin takes the file to rewrite and a temporary name; an early failure reports in seen
         // which step went wrong.
         if (ErrorCode e = rw.Begin("D:\\PLAIN.TXT", "D:\\PLAIN.$$$"); e != kOk) return Outcome{e, "begin"};
         std::string old(64, '\0');
         std::size_t got = 0;
         // One read of up to 64 bytes takes the whole 17-byte PLAIN.TXT.
         if (ErrorCode e = rw.Read(old.data(), old.size(), got); e != kOk) return Outcome{e, "read"};
         old.resize(got);
         const std::size_t two = old.find("two\r\n");
         if (two == std::string::npos) return Outcome{kOk, "read \"" + Escaped(old) + "\""};
         // Removing the 5 bytes of "two" and its CR LF leaves one and three, each with its CR LF,
         // to write.
         rw.Write(old.erase(two, 5));
         // Committed with hidden and archive, so the file then shows attr 22 (0x02 | 0x20), and
         // the temporary name must be gone.
         const ErrorCode e = rw.Commit(attr::kHidden | attr::kArchive, false, false);
         return Outcome{e, Content("D:\\PLAIN.TXT") + ", " + Attr("D:\\PLAIN.TXT") + ", temporary " +
                               Found("D:\\PLAIN.$$$", kEverything)};
       },
       {kOk, "\"one\\r\\nthree\\r\\n\", attr 22, temporary error 2"}},
      {"rewrite a file into nothing",
       [] {
         FileRewrite rw;
         if (ErrorCode e = rw.Begin("D:\\PLAIN.TXT", "D:\\PLAIN.$$$"); e != kOk) return Outcome{e, "begin"};
         // The old file is read to its end before the commit with its first flag set, after which
         // neither name exists.
         if (ErrorCode e = ReadToEnd(rw); e != kOk) return Outcome{e, "read"};
         return Outcome{rw.Commit(attr::kArchive, true, false),
                        Found("D:\\PLAIN.TXT", kEverything) + ", temporary " + Found("D:\\PLAIN.$$$", kEverything)};
       },
       {kOk, "error 2, temporary error 2"}, HeldOnFat({kOk, "error 2, temporary error 2"})},
      {"rewrite a file without reading it",
       [] {
         FileRewrite rw;
         if (ErrorCode e = rw.Begin("D:\\PLAIN.TXT", "D:\\PLAIN.$$$"); e != kOk) return Outcome{e, "begin"};
         // Written without reading the old file at all; image and memory drives then still hold a
         // change after the commit.
         rw.Write("new\r\n");
         return Outcome{rw.Commit(attr::kArchive, false, false),
                        Content("D:\\PLAIN.TXT") + ", temporary " + Found("D:\\PLAIN.$$$", kEverything)};
       },
       {kOk, "\"new\\r\\n\", temporary error 2"},
       {{kImage, {kOk, "\"new\\r\\n\", temporary error 2", true}},
        {kMemory, {kOk, "\"new\\r\\n\", temporary error 2", true}}}},
      {"rewrite a missing file",
       [] {
         FileRewrite rw;
         // A failed Begin leaves no file under either name.
         return Outcome{rw.Begin("D:\\NONE.TXT", "D:\\NONE.$$$"), Found("D:\\NONE.*", kEverything)};
       },
       {kFileNotFound, Err(kFileNotFound)}},
      {"rewrite a directory",
       [] {
         FileRewrite rw;
         // The directory is refused and is the only DIR.* entry afterwards, so no temporary file
         // is made.
         return Outcome{rw.Begin("D:\\DIR", "D:\\DIR.$$$"), Found("D:\\DIR.*", kEverything)};
       },
       {kAccessDenied, "DIR/10"}},
      {"rewrite a read-only file",
       [] {
         FileRewrite rw;
         // Refused before the temporary name is created.
         return Outcome{rw.Begin("D:\\RO.TXT", "D:\\RO.$$$"), Found("D:\\RO.$$$", kEverything)};
       },
       {kAccessDenied, Err(kFileNotFound)}},
  };
  // Every pair of case and backend gets a fresh drive, built inside the loop.
  for (const Case& c : cases) {
    for (Backend b : kBackends) {
      SCOPED_TRACE(std::string(c.what) + " on " + kBackendNames[b]);
      const std::shared_ptr<Drive> drive = Build(b);
      ASSERT_TRUE(drive);
      // The expected outcome is the backend's own entry in differs if it has one, otherwise want.
      const auto differs = c.differs.find(b);
      Outcome got = c.run();
      // held is read from the drive after the action, because the case's lambda cannot see the
      // drive.
      got.held = drive->HoldsChanges();
      EXPECT_EQ(got, differs == c.differs.end() ? c.want : differs->second);
      // What was done is on the disk for the next run to find.
      std::string problem;
      // Sync must write every held change, or the reopen below would miss it.
      ASSERT_TRUE(drive->Sync(problem)) << problem;
      // A second drive over the same storage, mapped as E:, must show the same tree as D:, so
      // nothing lives only in the first drive's memory; the fake gives no drive and is skipped.
      if (const std::shared_ptr<Drive> again = Reopen(b)) {
        InstallDrive('E', again);
        EXPECT_EQ(Tree('E'), Tree('D'));
      }
    }
  }
}

}  // namespace
}  // namespace zepho::dos
