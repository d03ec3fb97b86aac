// A FAT image in memory is the same disk as the image file: the same
// changes give the same tree, also when only the image's start is held
// and the rest is zeros.  A file dropped without Close keeps its bytes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dos/disk/memory_disk.h"
#include "dos/dos.h"
#include "dos/fat/fat_drive.h"
#include "dos/internal.h"
#include "tests/unit/temp_drive.h"

namespace zepho::dos {
namespace {

constexpr unsigned kSectors = 128;

// A FAT12 volume of 512-byte sectors and clusters: one FAT, a root of 64
// slots holding HELLO.TXT ("hello", cluster 2).
std::string Image() {
  std::string img(kSectors * 512, '\0');
  const unsigned char boot[] = {0xEB, 0x3C, 0x90, 'Z', 'E', 'P', 'H', 'O', ' ', ' ', ' ',
                                0x00, 0x02,        // bytes per sector
                                0x01,              // sectors per cluster
                                0x01, 0x00,        // reserved sectors
                                0x01,              // FATs
                                0x40, 0x00,        // root slots
                                kSectors, 0x00,    // sectors
                                0xF8,              // media
                                0x01, 0x00};       // sectors per FAT
  img.replace(0, sizeof boot, reinterpret_cast<const char*>(boot), sizeof boot);
  img[510] = '\x55';
  img[511] = '\xAA';
  img.replace(512, 5, "\xF8\xFF\xFF\xFF\x0F", 5);  // entries 0 and 1, cluster 2 the end
  const char entry[] = "HELLO   TXT\x20";
  img.replace(1024, 12, entry, 12);
  img[1024 + 26] = 2;
  img[1024 + 28] = 5;
  img.replace(6 * 512, 5, "hello");  // the data area starts after the root's 4 sectors
  return img;
}

struct Entry {
  std::string path;
  std::uint8_t attr;
  std::uint64_t size;
  std::string content;
  bool operator==(const Entry&) const = default;
};

// Every entry below the root of `drive`, with the contents of the files.
std::vector<Entry> Tree(const std::string& drive) {
  std::vector<Entry> out;
  std::vector<std::string> dirs = {drive + ":\\"};
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    SearchState st;
    FindRecord r;
    for (ErrorCode e = FindFirstEntry(dirs[d] + "*.*", attr::kAll & ~attr::kVolume, st, r); e == kOk;
         e = FindNextEntry(st, r)) {
      const std::string name = r.name.str();
      if (name == "." || name == "..") continue;
      Entry entry{dirs[d].substr(3) + name, r.attr, r.size, ""};
      if (r.attr & attr::kDirectory) {
        dirs.push_back(dirs[d] + name + "\\");
      } else {
        ByteFile f;
        EXPECT_EQ(f.Open(dirs[d] + name, false), kOk);
        entry.content.resize(r.size);
        std::size_t got = 0;
        EXPECT_EQ(f.Read(entry.content.data(), r.size, got), kOk);
        EXPECT_EQ(got, r.size);
      }
      out.push_back(entry);
    }
  }
  return out;
}

void Change(const std::string& drive) {
  const std::string root = drive + ":\\";
  ASSERT_EQ(MakeDir(root + "SUB"), kOk);
  TextWriter w;
  ASSERT_EQ(w.Create(root + "SUB\\NEW.TXT"), kOk);
  w.Write(std::string(1500, 'n'));  // three clusters, past the start held
  ASSERT_EQ(w.Close(), kOk);
  ASSERT_EQ(w.Create(root + "ROOT.TXT"), kOk);
  w.WriteLine("root");
  ASSERT_EQ(w.Close(), kOk);
  ASSERT_EQ(EraseFile(root + "HELLO.TXT"), kOk);
  ASSERT_EQ(SetFileAttr(root + "ROOT.TXT", attr::kHidden | attr::kArchive), kOk);
}

class MemoryDiskTest : public test::TempDriveTest {};

TEST_F(MemoryDiskTest, SameChangesGiveTheSameTreeAsTheFile) {
  const std::string image = Image();
  Put("disk.img", image);
  // The start only: the boot sector, the table, the root and HELLO.TXT.
  auto memory = std::make_shared<disk::MemoryDisk>(image.substr(0, 6 * 512 + 5), image.size(), "memory.img");
  ASSERT_EQ(ConfigureDrives("A=" + root_ + "/disk.img"), "");
  InstallDrive('B', fat::MakeDiskDrive(memory, 0));
  const std::vector<Entry> before = {{"HELLO.TXT", attr::kArchive, 5, "hello"}};
  EXPECT_EQ(Tree("A"), before);
  EXPECT_EQ(Tree("B"), before);

  Change("A");
  Change("B");
  const std::vector<Entry> after = Tree("A");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(Tree("B"), after);

  // Read anew from the disks by fresh drives: what was written is there.
  ASSERT_EQ(ConfigureDrives("A=" + root_ + "/disk.img"), "");
  InstallDrive('B', fat::MakeDiskDrive(memory, 0));
  EXPECT_EQ(Tree("A"), after);
  EXPECT_EQ(Tree("B"), after);
}

TEST_F(MemoryDiskTest, FileDroppedWithoutCloseKeepsItsBytes) {
  std::shared_ptr<Drive> drive = fat::MakeDiskDrive(
      std::make_shared<disk::MemoryDisk>(Image(), kSectors * 512, "memory.img"), 0);
  ASSERT_EQ(ConfigureDrives(""), "");
  InstallDrive('B', drive);
  {
    std::unique_ptr<FileHandle> file;
    ASSERT_EQ(drive->Open({"KEPT.TXT"}, OpenMode::kCreate, file), kOk);
    ASSERT_EQ(file->Write("kept", 4), kOk);
  }
  EXPECT_EQ(Tree("B"), (std::vector<Entry>{{"HELLO.TXT", attr::kArchive, 5, "hello"},
                                          {"KEPT.TXT", attr::kArchive, 4, "kept"}}));
}

}  // namespace
}  // namespace zepho::dos
