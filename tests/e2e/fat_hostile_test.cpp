// Images that are crafted, damaged, mapped twice or that fail to be
// written: no hang, no wrong file deleted, no damage made worse, no change
// reported that is not on the disk, and every problem named once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/images.h"

namespace zepho::e2e {
namespace {

RunResult OnDrives(const std::string& drives, std::string_view program, std::vector<std::string> args,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
  env.insert(env.begin(), {"ZEPHO_DRIVES", drives});
  return RunProgram(program, {.args = std::move(args), .env = std::move(env)});
}

// Sets the first cluster of a raw 32-byte directory entry.
void SetEntryCluster(std::string& entry, std::uint32_t cluster, FatType type) {
  entry[26] = static_cast<char>(cluster);
  entry[27] = static_cast<char>(cluster >> 8);
  if (type == FatType::kFat32) {
    entry[20] = static_cast<char>(cluster >> 16);
    entry[21] = static_cast<char>(cluster >> 24);
  }
}

bool Listed(const FatVolume& v, std::string_view dir, const std::string& name) {
  for (const MdirEntry& e : v.Mdir(dir).entries)
    if (e.name == name) return true;
  return false;
}

// ---- One image behind several letters -------------------------------------------

TEST(FatHostile, OneImageBehindSeveralLetters) {
  struct Case {
    const char* name;
    RefImage kind;
    // The drive map, and the volumes (1, 2: partitions 2 and 3 of the disk)
    // on which C:\ONE and D:\TWO must appear.
    std::string (*drives)(const Fixture&, const FatVolume&);
    int one_on, two_on;
  } cases[] = {
      {"SameFileTwice", RefImage::kFat16,
       [](const Fixture&, const FatVolume& v) { return "C=" + v.Target() + ";D=" + v.Target(); }, 1, 1},
      {"ThroughALink", RefImage::kFat32,
       [](const Fixture& dir, const FatVolume& v) {
         symlink(v.path().c_str(), dir.Path("link.img").c_str());
         return "C=" + v.path() + ";D=" + dir.Path("link.img");
       },
       1, 1},
      {"TwoPartitionsOfOneDisk", RefImage::kPartitioned,
       [](const Fixture&, const FatVolume& v) { return "C=" + v.path() + "@2;D=" + v.path() + "@3"; }, 1, 2},
      {"OnePartitionTwice", RefImage::kPartitioned,
       [](const Fixture&, const FatVolume& v) { return "C=" + v.path() + ";D=" + v.path() + "@2"; }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture dir;
    const FatVolume v = BuildReference(dir, c.kind);
    const FatVolume volumes[] = {v, c.kind == RefImage::kPartitioned ? RefDiskPartition(v, 3) : v};
    const std::string drives = c.drives(dir, v);
    const RunResult listed = OnDrives(drives, "zlist", {"/B", "C:\\", "D:\\"});
    EXPECT_FALSE(listed.timed_out);
    EXPECT_EQ(listed.exit_code, 0) << testing::PrintToString(listed);
    const RunResult made = OnDrives(drives, "zmake", {"C:\\ONE", "D:\\TWO"});
    EXPECT_FALSE(made.timed_out);
    EXPECT_EQ(made.out, "");
    EXPECT_TRUE(Listed(volumes[c.one_on - 1], "::/", "ONE"));
    EXPECT_TRUE(Listed(volumes[c.two_on - 1], "::/", "TWO"));
    for (const FatVolume& each : volumes) each.ExpectClean();
  }
}

// ---- Names that are no DOS names ---------------------------------------------------

// An entry's name bytes are rewritten into something DOS never stores.  It
// shows as an alias, and deleting that alias removes exactly that entry:
// never a file its bytes would name as a path.
TEST(FatHostile, NamesThatAreNoDosNamesActOnThemselves) {
  struct Case {
    const char* name;
    const char* entry;  // the entry whose name is rewritten
    std::string bytes;  // eleven name bytes
  } cases[] = {
      {"ParentAndBackslash", "TREE\\A.TXT", "..\\BIG  DAT"},
      {"Backslash", "TREE\\A.TXT", "A\\B     TXT"},
      {"EscapeSequence", "TREE\\A.TXT", "\x1b[2J    TXT"},
      {"BlankInside", "TREE\\A.TXT", "A B     TXT"},
      {"Wildcard", "TREE\\A.TXT", "A*B     TXT"},
      {"LowerCase", "TREE\\A.TXT", "lower   txt"},
      {"DotEntryInTheRoot", "CTRLZ.TXT", ".          "},
  };
  const std::regex alias("[A-Z0-9]{0,3}~[0-9A-Z]{4}(\\.[A-Z]{1,3})?");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture dir;
    const FatVolume v = BuildReference(dir, RefImage::kFat16);
    const RawEntry entry = *FindRawEntry(v, c.entry);
    v.Patch(entry.offset, c.bytes);
    const std::string folder = std::string(c.entry).find('\\') == std::string::npos ? "" : "TREE\\";
    const std::string drives = "A=" + v.Target();
    const RunResult listed = OnDrives(drives, "zlist", {"/B", "/A", "A:\\" + folder});
    std::string shown;
    for (std::size_t at = 0, end; (end = listed.out.find("\r\n", at)) != std::string::npos; at = end + 2) {
      const std::string line = listed.out.substr(at, end - at);
      if (std::regex_match(line, alias)) shown = line;
    }
    ASSERT_FALSE(shown.empty()) << "no alias in " << testing::PrintToString(listed.out);
    EXPECT_EQ(listed.out.find(c.bytes.substr(0, 3)), std::string::npos) << "raw bytes shown";
    const std::string big = *v.Type("::/BIG.DAT");
    const RunResult wiped = OnDrives(drives, "zwipe", {"A:\\" + folder + shown, "/Y"});
    EXPECT_NE(wiped.out.find("Deleted A:\\" + folder + shown + "\r\n"), std::string::npos) << wiped.out;
    EXPECT_EQ(v.Bytes(entry.offset, 1), "\xE5") << "the crafted entry itself is deleted";
    EXPECT_EQ(v.Type("::/BIG.DAT"), big) << "a file its bytes would name as a path";
    EXPECT_TRUE(v.Type("::/README.TXT"));
  }
}

// ---- Freeing a damaged chain ------------------------------------------------------

TEST(FatHostile, FreeingNeverMakesDamageWorse) {
  enum class Link { kIntoTheRoot, kIntoASubdirectory, kBackToItsStart };
  struct Case {
    const char* name;
    Link link;
    const char* said;  // on standard error
  } cases[] = {
      {"CrossLinkedWithTheRoot", Link::kIntoTheRoot, "runs into a directory's clusters"},
      {"CrossLinkedWithASubdirectory", Link::kIntoASubdirectory, "runs into a directory's clusters"},
      {"ChainMeetsItself", Link::kBackToItsStart, "runs into a free cluster or into itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture dir;
    const FatVolume v = BuildReference(dir, RefImage::kFat32);
    const FatLayout layout = ReadLayout(v);
    const std::vector<std::uint32_t> chain = RawChain(v, FindRawEntry(v, "BIG.DAT")->cluster);
    ASSERT_GT(chain.size(), 2u);
    const std::uint32_t tree = FindRawEntry(v, "TREE")->cluster;
    const std::uint32_t into = c.link == Link::kIntoTheRoot ? layout.root_cluster
                               : c.link == Link::kIntoASubdirectory ? tree
                                                                     : chain.front();
    SetFatEntry(v, chain.back(), into);
    const std::vector<std::string> tree_before = RawDirEntries(v, tree);
    const std::optional<std::string> tree_file = v.Type("::/TREE/A.TXT");
    // TREE is read before the deletion, as a user's /S would read it.
    const RunResult r = OnDrives("A=" + v.Target(), "zwipe", {"A:\\TREE\\NONE.TXT", "A:\\BIG.DAT", "/Y"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Deleted A:\\BIG.DAT"), std::string::npos) << r.out;
    EXPECT_EQ(Count(r.err, c.said), 1u) << r.err;
    EXPECT_NE(FatEntry(v, layout.root_cluster), 0u) << "the root's cluster was freed";
    EXPECT_NE(FatEntry(v, tree), 0u) << "TREE's cluster was freed";
    EXPECT_EQ(RawDirEntries(v, tree), tree_before);
    EXPECT_TRUE(v.Type("::/README.TXT"));
    EXPECT_EQ(v.Type("::/TREE/A.TXT"), tree_file);
    // What is left is sound: the file's own clusters are free, the
    // directories whole.
    v.ExpectClean(c.name);
  }
}

// ---- Writes that fail ---------------------------------------------------------------

// Every write to the image fails (a preloaded pwrite that returns EIO, as
// a dying disk or a full host file system does): no change is reported as
// done, the reason is said once, the run ends with 255, and the image is
// as it was.
TEST(FatHostile, FailedWritesAreNeverReportedAsDone) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {"zwipe", {"A:\\*.TXT", "/Y"}},  // deletions wait, and fail when written
      {"zmake", {"A:\\NEW", "A:\\NEWER"}},  // written at once
      {"zfix", {"A:\\*.TXT", "/Y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Fixture dir;
    const FatVolume v = BuildReference(dir, RefImage::kFat16);
    const std::string hash = FileHash(v.path());
    const std::string image_name = v.path().substr(v.path().rfind('/') + 1);
    const RunResult r = OnDrives("A=" + v.Target(), c.program, c.args,
                                 {{"LD_PRELOAD", ProgramPath("libfailing_io.so")},
                                  {"ZEPHO_TEST_FAILING_WRITE", image_name},
                                  {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    EXPECT_EQ(r.exit_code, 255) << testing::PrintToString(r);
    for (const char* done : {"Deleted", "ZFixed"}) EXPECT_EQ(r.out.find(done), std::string::npos) << r.out;
    EXPECT_EQ(Count(r.err, "writing the image failed: Input/output error"), 1u) << r.err;
    EXPECT_EQ(FileHash(v.path()), hash);
  }
}

// ---- Damage seen while reading -----------------------------------------------------

TEST(FatHostile, DamageIsNamedOnce) {
  enum class Harm { kZeroedFat, kDirectoryMeetsItself, kDirectoryLeadsOut };
  struct Case {
    const char* name;
    Harm harm;
    const char* said;
  } cases[] = {
      {"ZeroedFat", Harm::kZeroedFat, "does not start with the media byte"},
      {"DirectoryMeetsItself", Harm::kDirectoryMeetsItself, "meets itself"},
      {"DirectoryLeadsOut", Harm::kDirectoryLeadsOut, "leads out of the volume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture dir;
    const FatVolume v = BuildReference(dir, RefImage::kFat16);
    const FatLayout layout = ReadLayout(v);
    const std::uint32_t tree = FindRawEntry(v, "TREE")->cluster;
    switch (c.harm) {
      case Harm::kZeroedFat:
        v.Patch(layout.FatOffset(0), std::string(std::size_t{layout.fat_sectors} * layout.bytes_per_sector, '\0'));
        break;
      case Harm::kDirectoryMeetsItself:
        SetFatEntry(v, tree, tree);
        break;
      case Harm::kDirectoryLeadsOut:
        SetFatEntry(v, tree, layout.clusters + 100);
        break;
    }
    const std::string hash = FileHash(v.path());
    const RunResult listed = OnDrives("A=" + v.Target(), "zlist", {"/S", "/A", "A:\\"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_FALSE(listed.timed_out);
    EXPECT_EQ(Count(listed.err, c.said), 1u) << listed.err;
    if (c.harm == Harm::kZeroedFat) {
      // A table that cannot be trusted is never written.
      const RunResult made = OnDrives("A=" + v.Target(), "zmake", {"A:\\NEW"});
      EXPECT_EQ(made.out, "Unable to create \"A:\\NEW\"\r\n");
      EXPECT_EQ(FileHash(v.path()), hash);
    }
  }
}

// ---- Size ----------------------------------------------------------------------

// A FAT32 volume of 2^28 clusters in a sparse file of about 1 TiB, built
// by hand: listing and making a directory read only what they touch.  A
// root chain longer than any directory may be is damage, not a load.
TEST(FatHostile, HugeSparseVolume) {
  for (bool long_root : {false, true}) {
    SCOPED_TRACE(long_root ? "root chain of 600 clusters" : "empty root");
    Fixture dir;
    const std::string path = dir.Path("huge.img");
    const std::uint32_t bps = 512, spc = 8, reserved = 32, clusters = (1u << 28) - 16;
    const std::uint32_t fat_sectors = ((clusters + 2) * 4 + bps - 1) / bps;
    const std::uint64_t total = reserved + 2ull * fat_sectors + std::uint64_t{clusters} * spc;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(total * bps)), 0);
    auto put = [&](std::uint64_t at, std::vector<std::uint8_t> bytes) {
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
    };
    auto le = [](std::uint64_t v, int n) {
      std::vector<std::uint8_t> b;
      for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
      return b;
    };
    std::vector<std::uint8_t> boot(512, 0);
    const std::uint8_t head[] = {0xEB, 0x58, 0x90, 'M', 'S', 'W', 'I', 'N', '4', '.', '1'};
    std::copy(std::begin(head), std::end(head), boot.begin());
    auto set = [&](std::size_t at, std::uint64_t v, int n) {
      const auto b = le(v, n);
      std::copy(b.begin(), b.end(), boot.begin() + static_cast<std::ptrdiff_t>(at));
    };
    set(11, bps, 2), set(13, spc, 1), set(14, reserved, 2), set(16, 2, 1), set(21, 0xF8, 1);
    set(24, 63, 2), set(26, 255, 2), set(32, total, 4), set(36, fat_sectors, 4), set(44, 2, 4);
    set(48, 1, 2), set(50, 6, 2), set(64, 0x80, 1), set(66, 0x29, 1), set(67, 0x12345678, 4);
    std::memcpy(&boot[71], "NO NAME    FAT32   ", 19);
    boot[510] = 0x55, boot[511] = 0xAA;
    put(0, boot);
    std::vector<std::uint8_t> info(512, 0);
    auto info_set = [&](std::size_t at, std::uint64_t v) {
      const auto b = le(v, 4);
      std::copy(b.begin(), b.end(), info.begin() + static_cast<std::ptrdiff_t>(at));
    };
    info_set(0, 0x41615252), info_set(484, 0x61417272), info_set(508, 0xAA550000);
    const std::uint32_t root_clusters = long_root ? 600 : 1;
    info_set(488, clusters - root_clusters), info_set(492, 2 + root_clusters);
    put(bps, info);
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
      std::vector<std::uint8_t> fat = le(0x0FFFFFF8, 4);
      const auto end = le(0x0FFFFFFF, 4);
      fat.insert(fat.end(), end.begin(), end.end());
      for (std::uint32_t i = 0; i < root_clusters; ++i) {
        const auto link = le(i + 1 == root_clusters ? 0x0FFFFFFF : 3 + i, 4);
        fat.insert(fat.end(), link.begin(), link.end());
      }
      put((reserved + std::uint64_t{copy} * fat_sectors) * bps, fat);
    }
    close(fd);
    const FatVolume v(path, 0, total * bps, 0);
    const std::string drives = "A=" + path;
    const RunResult listed = OnDrives(drives, "zlist", {"/A", "A:\\"});
    EXPECT_EQ(listed.exit_code, 0) << testing::PrintToString(listed);
    if (!long_root) {
      EXPECT_EQ(listed.err, "");
      EXPECT_EQ(OnDrives(drives, "zmake", {"A:\\NEW"}).out, "");
      EXPECT_NE(OnDrives(drives, "zlist", {"/A", "A:\\"}).out.find("NEW            <DIR>"), std::string::npos);
      EXPECT_TRUE(Listed(v, "::/", "NEW"));
    } else {
      EXPECT_EQ(Count(listed.err, "more than 65,536 entries"), 1u) << listed.err;
    }
  }
}

// ---- Entries that lead back up the tree, files longer than their chain -------

// A directory entry that leads to its own directory or to one above it is
// left out of every search and never walked: /S visits each directory once.
TEST(FatHostile, EntriesThatLeadBack) {
  struct Case {
    const char* name;
    const char* dir;  // whose entries are changed
    // `self`: the changed directory's first cluster.
    void (*patch)(std::vector<std::string>& entries, std::uint32_t tree, std::uint32_t self, FatType type);
    std::vector<std::string> dirs_walked;  // below A:\TREE, itself included
    std::vector<std::string> files;        // listed, each once
    std::vector<std::string> not_listed;
  } cases[] = {
      {"DotEntriesInSlotsThreeAndFour", "TREE",
       [](std::vector<std::string>& e, std::uint32_t, std::uint32_t, FatType) {
         std::swap(e[0], e[2]);
         std::swap(e[1], e[3]);
       },
       {"TREE", "TREE\\L2", "TREE\\L2\\L3", "TREE\\M2"}, {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}, {}},
      {"EntryToTheGrandparent", "TREE\\L2",
       [](std::vector<std::string>& e, std::uint32_t tree, std::uint32_t, FatType type) {
         for (std::string& s : e)
           if (s.compare(0, 11, "L3         ") == 0) SetEntryCluster(s, tree, type);
       },
       {"TREE", "TREE\\L2", "TREE\\M2"}, {"A.TXT", "B.TXT", "D.TXT"}, {"C.TXT"}},
      {"FileMadeADirectoryOfItsOwn", "TREE\\L2\\L3",
       [](std::vector<std::string>& e, std::uint32_t, std::uint32_t self, FatType type) {
         for (std::string& s : e)
           if (s.compare(0, 11, "C       TXT") == 0) {
             s[11] = 0x10;
             SetEntryCluster(s, self, type);
           }
       },
       {"TREE", "TREE\\L2", "TREE\\L2\\L3", "TREE\\M2"}, {"A.TXT", "B.TXT", "D.TXT"}, {"C.TXT"}},
  };
  for (RefImage kind : {RefImage::kFloppy12, RefImage::kFat32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(RefName(kind) + " " + c.name);
      Fixture dir;
      const FatVolume v = BuildReference(dir, kind);
      const FatLayout l = ReadLayout(v);
      const std::uint32_t tree = FindRawEntry(v, "TREE")->cluster;
      const std::uint32_t changed = FindRawEntry(v, c.dir)->cluster;
      std::vector<std::string> entries = RawDirEntries(v, changed);
      ASSERT_LE(entries.size(), l.ClusterBytes() / 32u);
      c.patch(entries, tree, changed, l.type);
      for (std::size_t i = 0; i < entries.size(); ++i) v.Patch(l.ClusterOffset(changed) + i * 32, entries[i]);
      const std::string drives = "A=" + v.Target();

      const RunResult listed = OnDrives(drives, "zlist", {"A:\\TREE\\*.*", "/S", "/A"});
      EXPECT_EQ(listed.exit_code, 0) << testing::PrintToString(listed);
      EXPECT_EQ(Count(listed.out, "Directory of"), c.dirs_walked.size()) << listed.out;
      for (const std::string& d : c.dirs_walked) {
        EXPECT_EQ(Count(listed.out, "Directory of A:\\" + d + "\\*.*"), 1u) << d << "\n" << listed.out;
      }
      for (const std::string& f : c.files) {
        EXPECT_EQ(Count(listed.out, f), 1u) << f << "\n" << listed.out;
      }
      for (const std::string& f : c.not_listed) {
        EXPECT_EQ(Count(listed.out, f), 0u) << f << "\n" << listed.out;
      }
      const std::string where = std::string("the directory \\") + c.dir + " holds an entry";
      const std::size_t said = Count(listed.err, "leads back");
      EXPECT_GE(said, 1u) << listed.err;
      EXPECT_EQ(Count(listed.err, where), said) << listed.err;

      // Each loop entry is said once, however often the walk meets it.
      const RunResult wiped = OnDrives(drives, "zwipe", {"A:\\TREE\\*.TXT", "/S", "/Y"});
      EXPECT_EQ(wiped.exit_code, 0) << testing::PrintToString(wiped);
      EXPECT_EQ(Count(wiped.out, "Deleted"), c.files.size()) << wiped.out;
      EXPECT_EQ(Count(wiped.err, "leads back"), said) << wiped.err;
      for (const std::string& f : c.not_listed) {
        EXPECT_EQ(Count(wiped.out, f), 0u) << wiped.out;
      }
    }
  }
}

// A file whose entry claims more than its chain holds is named once when
// it is met, and never read past its chain.
TEST(FatHostile, FileLongerThanItsChain) {
  struct Case {
    const char* name;
    std::uint32_t link;  // written into BIG.DAT's third cluster
    const char* said;
  } cases[] = {
      {"ChainEndsEarly", 0xFFFFFFFF, "is larger than its cluster chain"},
      {"ChainRunsIntoAFreeCluster", 0, "BIG.DAT: its cluster chain is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture dir;
    const FatVolume v = BuildReference(dir, RefImage::kFloppy12);
    const std::vector<std::uint32_t> chain = RawChain(v, FindRawEntry(v, "BIG.DAT")->cluster);
    ASSERT_GT(chain.size(), 3u);
    SetFatEntry(v, chain[2], c.link == 0 ? 0 : 0xFFF);
    const std::string drives = "A=" + v.Target();

    const RunResult fixed = OnDrives(drives, "zfix", {"A:\\BIG.DAT"});
    EXPECT_EQ(Count(fixed.err, "\\BIG.DAT: "), 1u) << fixed.err;
    EXPECT_EQ(Count(fixed.err, c.said), 1u) << fixed.err;

    const RunResult wiped = OnDrives(drives, "zwipe", {"A:\\*.DAT"});
    EXPECT_EQ(Count(wiped.out, "Deleted A:\\BIG.DAT"), 1u) << wiped.out;
    EXPECT_EQ(Count(wiped.err, "\\BIG.DAT: "), 1u) << wiped.err;
    EXPECT_FALSE(Listed(v, "::/", "BIG.DAT"));
  }
}

}  // namespace
}  // namespace zepho::e2e
