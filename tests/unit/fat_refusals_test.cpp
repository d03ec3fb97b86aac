// Why a change to a FAT image was refused: the DOS error code stays what
// DOS would give, and the failure note names the cause in words.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"
#include "tests/unit/temp_drive.h"

namespace zepho::dos {
namespace {

using RawSlot = std::array<std::uint8_t, 32>;

// `name11` as the eleven bytes of the slot.
RawSlot Entry(const std::string& name11, std::uint8_t attr, std::uint16_t cluster = 0) {
  RawSlot s{};
  // Each byte is taken with at(), so a name shorter than eleven characters throws
  // std::out_of_range instead of reading past its end; callers pad names with spaces to exactly
  // eleven.
  for (std::size_t i = 0; i < 11; ++i) s[i] = static_cast<std::uint8_t>(name11.at(i));
  s[11] = attr;
  // The starting cluster goes little-endian into bytes 26 and 27: cluster 2 becomes 0x02, 0x00,
  // and 0 (used for "..") leaves both bytes zero.
  s[26] = static_cast<std::uint8_t>(cluster);
  s[27] = static_cast<std::uint8_t>(cluster >> 8);
  return s;
}

// Each flag picks one condition, set either inside the image (root_full, disk_full) or on its host
// file (the other two), so each case can meet exactly one refusal.
struct Disk {
  bool root_full = false;  // every slot of the root taken
  bool disk_full = false;  // every cluster taken
  bool no_write_permission = false;
  bool locked_by_another = false;  // a byte lock, as an emulator holds
};

// Written into the boot sector as the root's slot count and used as the limit when filling the
// root, which is why the full-root cases expect "all its 16 entries".
constexpr unsigned kRootSlots = 16;
constexpr unsigned kClusters = 8;

// A FAT12 volume of 512-byte sectors and clusters: one FAT, a root of 16
// slots holding RO.TXT (read-only), PLAIN.TXT and the directory SUB, whose
// one cluster is full; 8 clusters in all.
std::string Image(const Disk& d) {
  // The layout is boot sector 0, FAT sector 1, root sector 2 (16 slots of 32 bytes fill one
  // sector), then clusters 2 to 9 in sectors 3 to 10, for 11 sectors in all; cluster 2 therefore
  // starts at byte 1536.
  const unsigned sectors = 3 + kClusters;
  // The image starts zero-filled, so every FAT entry not written below is free and every unwritten
  // directory slot begins with 0.
  std::string img(sectors * 512, '\0');
  const unsigned char boot[] = {0xEB, 0x3C, 0x90, 'Z', 'E', 'P', 'H', 'O', ' ', ' ', ' ',
                                0x00, 0x02,                         // bytes per sector
                                0x01,                               // sectors per cluster
                                0x01, 0x00,                         // reserved sectors
                                0x01,                               // FATs
                                kRootSlots, 0x00,                   // root slots
                                static_cast<unsigned char>(sectors), 0x00,  // sectors
                                0xF8,                               // media
                                0x01, 0x00};                        // sectors per FAT
  // The 24 boot bytes overwrite the start of sector 0; all multi-byte fields are little-endian, so
  // 0x00, 0x02 is 512.
  img.replace(0, sizeof boot, reinterpret_cast<const char*>(boot), sizeof boot);
  // The 0x55 0xAA signature closes the boot sector.
  img[510] = '\x55';
  img[511] = '\xAA';
  // FAT12: entries 0 and 1, then SUB's cluster 2 as a chain's end; a full
  // disk has every other cluster taken too.
  std::vector<std::uint16_t> fat = {0xFF8, 0xFFF, 0xFFF};
  // Growing the table to 10 entries marks clusters 2 through 9, all eight data clusters, as chain
  // ends, so none is free.
  if (d.disk_full) fat.resize(kClusters + 2, 0xFFF);
  for (std::size_t c = 0; c < fat.size(); ++c) {
    // FAT12 packs two 12-bit entries into three bytes, so entry c starts at byte c*3/2 of the FAT:
    // entry 2 at 515, entry 3 at 516, since 9/2 is 4.
    const std::size_t at = 512 + c * 3 / 2;
    // An even entry puts its low eight bits in the first byte and its top four bits in the low
    // nibble of the next byte. The next byte's high nibble is kept because it belongs to the odd
    // entry that follows.
    if (c % 2 == 0) {
      img[at] = static_cast<char>(fat[c] & 0xFF);
      img[at + 1] = static_cast<char>((img[at + 1] & 0xF0) | (fat[c] >> 8));
    } else {
      // An odd entry shares its first byte with the even entry before it. Only the high nibble is
      // set, from the entry's low four bits, and the entry's top eight bits fill the next byte.
      img[at] = static_cast<char>((img[at] & 0x0F) | ((fat[c] & 0x0F) << 4));
      img[at + 1] = static_cast<char>(fat[c] >> 4);
    }
  }
  // RO.TXT carries the read-only bit for the read-only cases, PLAIN.TXT is a writable file, and
  // SUB points at cluster 2.
  std::vector<RawSlot> root = {Entry("RO      TXT", attr::kReadOnly | attr::kArchive),
                               Entry("PLAIN   TXT", attr::kArchive),
                               Entry("SUB        ", attr::kDirectory, 2)};
  // A full root adds FILLER ATXT up to FILLER MTXT, 13 entries, making 3 + 13 = 16 slots.
  for (char i = 'A'; d.root_full && root.size() < kRootSlots; ++i)
    root.push_back(Entry(std::string("FILLER ") + i + "TXT", attr::kArchive));
  // Root slots start at byte 1024, sector 2.
  for (std::size_t i = 0; i < root.size(); ++i)
    img.replace(1024 + 32 * i, 32, reinterpret_cast<const char*>(root[i].data()), 32);
  // "." names SUB's own cluster 2, and ".." holds 0 because SUB's parent is the root.
  std::vector<RawSlot> sub = {Entry(".          ", attr::kDirectory, 2),
                              Entry("..         ", attr::kDirectory, 0)};
  // Fourteen INSIDE entries bring the cluster to 16 slots, all taken. A new entry in SUB needs a
  // new cluster, which the full-disk image cannot give.
  for (char i = 'A'; sub.size() < 512 / 32; ++i)
    sub.push_back(Entry(std::string("INSIDE ") + i + "TXT", attr::kArchive));
  for (std::size_t i = 0; i < sub.size(); ++i)
    img.replace(1536 + 32 * i, 32, reinterpret_cast<const char*>(sub[i].data()), 32);
  return img;
}

// Returns Create's code when it refuses; otherwise returns what Close gives, since WriteLine's
// result is not checked.
ErrorCode WriteFile(const char* path) {
  TextWriter w;
  if (ErrorCode e = w.Create(path); e != kOk) return e;
  w.WriteLine("one line");
  return w.Close();
}

class FatRefusalsTest : public test::TempDriveTest {};

TEST_F(FatRefusalsTest, EachRefusalIsNotedWithItsCause) {
  struct Case {
    const char* what;
    Disk disk;
    std::function<ErrorCode()> call;
    ErrorCode want;
    Refusal cause;
    std::string word;  // in the note's text; "@" stands for the image's path
  };
  const Disk plain, locked{.locked_by_another = true}, no_write{.no_write_permission = true},
      root_full{.root_full = true}, disk_full{.disk_full = true};
  // Returns only Open's code; the ByteFile lives inside the lambda. The cases that use it capture
  // it by reference.
  const auto open_for_writing = [](const char* path) {
    ByteFile f;
    return f.Open(path, true);
  };
  // Code and cause are checked apart: erasing RO.TXT with EraseSpecialFile on a write-protected
  // image expects kAccessDenied yet a kReadOnlyDisk cause. The first case's empty word is always
  // found, since find("") returns 0, so only its cause is checked.
  const Case cases[] = {
      {"a change that is made leaves no note", plain, [] { return MakeDir("A:\\NEW"); },
       kOk, Refusal::kNone, ""},
      {"erasing a read-only file", plain, [] { return EraseFile("A:\\RO.TXT"); },
       kAccessDenied, Refusal::kReadOnlyAttribute, "read-only attribute"},
      {"opening a read-only file for writing", plain, [&] { return open_for_writing("A:\\RO.TXT"); },
       kAccessDenied, Refusal::kReadOnlyAttribute, "read-only"},
      {"creating over a read-only file", plain, [] { return WriteFile("A:\\RO.TXT"); },
       kAccessDenied, Refusal::kReadOnlyAttribute, "read-only"},
      {"rewriting a read-only file", plain, [] { return FileRewrite().Begin("A:\\RO.TXT", "A:\\RO.$$$"); },
       kAccessDenied, Refusal::kReadOnlyAttribute, "read-only"},
      {"erasing on an image without write permission", no_write, [] { return EraseFile("A:\\PLAIN.TXT"); },
       kWriteProtected, Refusal::kReadOnlyDisk, "@ is write-protected"},
      {"setting attributes on an image without write permission", no_write,
       [] { return SetFileAttr("A:\\PLAIN.TXT", attr::kHidden); },
       kWriteProtected, Refusal::kReadOnlyDisk, "@ is write-protected"},
      {"erasing a read-only file whatever its bits, write-protected", no_write,
       [] { return EraseSpecialFile("A:\\RO.TXT"); },
       kAccessDenied, Refusal::kReadOnlyDisk, "@ is write-protected"},
      {"making a directory on an image another program locks", locked, [] { return MakeDir("A:\\NEW"); },
       kWriteProtected, Refusal::kReadOnlyDisk, "another program holds locks"},
      {"opening for writing on an image another program locks", locked,
       [&] { return open_for_writing("A:\\PLAIN.TXT"); },
       kWriteProtected, Refusal::kReadOnlyDisk, "another program holds locks"},
      {"making a directory in a full root", root_full, [] { return MakeDir("A:\\NEW"); },
       kAccessDenied, Refusal::kRootDirectoryFull, "all its 16 entries"},
      {"creating a file in a full root", root_full, [] { return WriteFile("A:\\NEW.TXT"); },
       kAccessDenied, Refusal::kRootDirectoryFull, "all its 16 entries"},
      {"making a directory on a full disk", disk_full, [] { return MakeDir("A:\\NEW"); },
       kAccessDenied, Refusal::kDiskFull, "@ is full"},
      {"a full subdirectory that cannot grow", disk_full, [] { return WriteFile("A:\\SUB\\NEW.TXT"); },
       kAccessDenied, Refusal::kDiskFull, "@ is full"},
      {"writing a file's bytes on a full disk", disk_full, [] { return WriteFile("A:\\NEW.TXT"); },
       kAccessDenied, Refusal::kDiskFull, "@ is full"},
      {"making a directory of a directory's name", plain, [] { return MakeDir("A:\\SUB"); },
       kAccessDenied, Refusal::kExists, "a directory of that name exists"},
      {"making a directory of a file's name", plain, [] { return MakeDir("A:\\PLAIN.TXT"); },
       kAccessDenied, Refusal::kExists, "a file of that name exists"},
      {"creating a file of a directory's name", plain, [] { return WriteFile("A:\\SUB"); },
       kAccessDenied, Refusal::kExists, "a directory of that name exists"},
      {"making a directory of a long name", plain, [] { return MakeDir("A:\\LONGNAME123"); },
       kPathNotFound, Refusal::kNotShortName, "LONGNAME123 is not a valid 8.3 name"},
      {"creating a file of a long name", plain, [] { return WriteFile("A:\\NAME.TEXT"); },
       kPathNotFound, Refusal::kNotShortName, "NAME.TEXT is not a valid 8.3 name"},
  };
  // Each case numbers its own image file, v1.img, v2.img and so on, so no case reuses one another
  // case changed.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = root_ + "/v" + std::to_string(++n) + ".img";
    // A host file of mode 0444 gives the image no write permission.
    Put("v" + std::to_string(n) + ".img", Image(c.disk), c.disk.no_write_permission ? 0444 : 0644);
    // A value of -1 means no lock is held, so nothing is closed at the end.
    int holder = -1;
    if (c.disk.locked_by_another) {
      // An open file description of its own: its lock is another's to the
      // layer, as an emulator's would be.
      holder = open(image.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 100;
      lock.l_len = 1;
      // An OFD lock belongs to its open file description, not to the process, so it conflicts with
      // locks taken through any other open of the same file, even in this process. If open failed,
      // holder is -1, fcntl fails and the assertion ends the test.
      ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
    }
    // An empty string means the mapping was accepted; any text is shown as the failure.
    ASSERT_EQ(ConfigureDrives("A=" + image), "");
    EXPECT_EQ(c.call(), c.want);
    EXPECT_EQ(LastFailure().cause, c.cause) << LastFailure().text;
    std::string word = c.word;
    // Only the first '@' is replaced: "@ is full" becomes the image's full path followed by " is
    // full".
    if (const std::size_t at = word.find('@'); at != std::string::npos) word.replace(at, 1, image);
    EXPECT_NE(LastFailure().text.find(word), std::string::npos) << LastFailure().text;
    ASSERT_EQ(ConfigureDrives(""), "");  // the image goes before its lock
    // The lock is released only after the drive no longer uses the image.
    if (holder >= 0) close(holder);
  }
}

}  // namespace
}  // namespace zepho::dos
