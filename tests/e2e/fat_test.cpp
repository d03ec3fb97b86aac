// The programs on FAT images that mkfs.fat made and mtools filled: what
// they list must be what mdir and mattrib show, what they write must pass
// fsck.fat and read back with mtools, and a damaged image must never make
// them crash, hang, invent entries or write outside it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/images.h"

namespace zepho::e2e {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

const RefImage kAllKinds[] = {RefImage::kFloppy12, RefImage::kFat16, RefImage::kFat32, RefImage::kPartitioned};

std::string KindName(const testing::TestParamInfo<RefImage>& info) { return RefName(info.param); }

// The image as drive A:, the only drive, with every name from its root.
RunResult OnImage(std::string_view program, const FatVolume& v, std::vector<std::string> args,
                  std::optional<std::string> input = std::nullopt) {
  args = FullNames(std::move(args));
  // Without a name ZLIST lists the current directory; here that is the root.
  if (program == "zlist" && std::all_of(args.begin(), args.end(), [](const std::string& a) { return a[0] == '/'; }))
    args.push_back("A:\\");
  return RunProgram(program, {.args = std::move(args), .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}, .input = input});
}

std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "::/TREE/L2" -> "A:\TREE\L2"
std::string DosDir(std::string_view mtools_dir) {
  std::string dir = "A:\\" + std::string(mtools_dir.substr(3));
  std::replace(dir.begin(), dir.end(), '/', '\\');
  return dir;
}

// The entry lines of a ZLIST /X listing in the form mdir gives them, and
// the seconds that only ZLIST shows.
struct ZlistListing {
  std::vector<MdirEntry> entries;
  std::map<std::string, std::string> times;  // name -> "HH:MM:SS"
  std::vector<std::string> headers;          // "A:\TREE\*.*"
  std::vector<std::string> totals;           // "   3 files (12 bytes)"
};

ZlistListing ParseZlist(const std::string& out) {
  ZlistListing z;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = out.substr(start, end - start);
    if (line.starts_with(" Directory of ")) {
      z.headers.push_back(line.substr(14));
    } else if (line.starts_with("   ") && line.find(" file") != std::string::npos) {
      z.totals.push_back(line);
    } else if (line.size() >= 49 && line[27] == '-' && line[30] == '-' && line[37] == ':') {
      MdirEntry e;
      e.name = line.substr(0, line.find(' '));
      const std::string size = line.substr(12, 11);
      e.dir = size.find("<DIR>") != std::string::npos;
      if (!e.dir) {
        std::string digits = size;
        std::erase_if(digits, [](char c) { return c == ' ' || c == ','; });
        e.size = std::stoull(digits);
      }
      const int yy = std::stoi(line.substr(31, 2));
      std::string month = line.substr(25, 2);
      if (month[0] == ' ') month[0] = '0';
      std::string hour = line.substr(35, 2);
      if (hour[0] == ' ') hour[0] = '0';
      e.stamp = std::to_string(yy >= 80 ? 1900 + yy : 2000 + yy) + "-" + month + "-" + line.substr(28, 2) + " " +
                hour + ":" + line.substr(38, 2);
      for (char c : line.substr(45, 4))
        if (c != '_') e.attrs += c;
      z.times[e.name] = hour + line.substr(37, 6);
      z.entries.push_back(e);
    }
  }
  return z;
}

std::vector<MdirEntry> WithoutLongNames(std::vector<MdirEntry> entries) {
  for (MdirEntry& e : entries) e.long_name.clear();
  return entries;
}

std::string Totals(std::uint64_t files, std::uint64_t bytes) {
  return "   " + std::to_string(files) + (files == 1 ? " file (" : " files (") + Grouped(bytes) +
         (bytes == 1 ? " byte)" : " bytes)");
}

// ---- ZLIST -------------------------------------------------------------------

class FatList : public testing::TestWithParam<RefImage> {};

// Every directory of the reference image, with and without /A, against
// mdir -a / mdir and mattrib.
TEST_P(FatList, ListingIsWhatMtoolsShows) {
  Fixture dir;
  const FatVolume v = BuildReference(dir, GetParam(), /*with_many=*/true);
  const std::string before = FileHash(v.path());
  for (const char* mdir_dir : {"::/", "::/TREE", "::/TREE/L2", "::/TREE/L2/L3", "::/TREE/M2", "::/SOLO", "::/MANY"}) {
    for (bool all : {true, false}) {
      SCOPED_TRACE(std::string(mdir_dir) + (all ? " /A" : ""));
      const MdirListing want = v.Mdir(mdir_dir, all);
      ASSERT_TRUE(want.ok) << want.text;
      std::vector<std::string> args = {"/X", DosDir(mdir_dir)};
      if (all) args.insert(args.begin(), "/A");
      const RunResult r = OnImage("zlist", v, args);
      EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
      const ZlistListing got = ParseZlist(r.out);
      EXPECT_EQ(got.entries, WithoutLongNames(want.entries));
      std::string header = DosDir(mdir_dir);
      if (!header.ends_with("\\")) header += "\\";
      EXPECT_EQ(got.headers, std::vector<std::string>{header + "*.*"});
      EXPECT_EQ(got.totals, std::vector<std::string>{Totals(want.files, want.bytes)});
    }
  }
  // Long names and the volume label are never entries.
  const RunResult root = OnImage("zlist", v, {"/A", "/B"});
  EXPECT_EQ(root.out.find("long file name"), std::string::npos) << root.out;
  EXPECT_NE(root.out.find("\r\nALONGF~1.TEX\r\n"), std::string::npos) << root.out;
  EXPECT_EQ(root.out.find("ZEPHO"), std::string::npos) << root.out;
  EXPECT_EQ(FileHash(v.path()), before) << "listing changed the image";
}

// Seconds, hidden and system entries, stored lower-case names.
TEST_P(FatList, TimesToTheSecondAndAttributes) {
  Fixture dir;
  const FatVolume v = BuildReference(dir, GetParam());
  const ZlistListing all = ParseZlist(OnImage("zlist", v, {"/A", "/X"}).out);
  const std::map<std::string, std::string> want_times = {
      {"README.TXT", "09:05:08"}, {"NOTES.TXT", "10:10:10"}, {"ALONGF~1.TEX", "14:30:08"},
      {"CTRLZ.TXT", "14:30:08"},  {"TREE", "14:30:08"},      {"DESCRIPT.ION", "10:10:10"}};
  for (const auto& [name, time] : want_times) {
    ASSERT_TRUE(all.times.count(name)) << name;
    EXPECT_EQ(all.times.at(name), time) << name;
  }
  std::map<std::string, std::string> attrs;
  for (const MdirEntry& e : all.entries) attrs[e.name] = e.attrs;
  EXPECT_EQ(attrs["RO.TXT"], "AR");
  EXPECT_EQ(attrs["SYSTEM.SYS"], "AS");
  EXPECT_EQ(attrs["HIDDEN.DAT"], "AH");
  EXPECT_EQ(attrs["DESCRIPT.ION"], "AH");
  EXPECT_EQ(attrs["TREE"], "");
  const ZlistListing plain = ParseZlist(OnImage("zlist", v, {"/X"}).out);
  std::set<std::string> shown;
  for (const MdirEntry& e : plain.entries) shown.insert(e.name);
  for (const char* name : {"SYSTEM.SYS", "HIDDEN.DAT", "HIDZ.TXT", "DESCRIPT.ION"}) EXPECT_FALSE(shown.count(name)) << name;
  for (const char* name : {"RO.TXT", "NOTES.TXT", "TREE"}) EXPECT_TRUE(shown.count(name)) << name;
  // The volume label is found by no listing, even by its name.
  EXPECT_EQ(OnImage("zlist", v, {"/A", "ZEPHO"}).out, DosLines({"", " Directory of A:\\ZEPHO.*", "", "   0 files (0 bytes)"}));
}

// /S is breadth-first in on-disk order, with grand totals of every level.
TEST_P(FatList, RecursionIsBreadthFirst) {
  Fixture dir;
  const FatVolume v = BuildReference(dir, GetParam());
  std::vector<std::string> want = {"A:\\TREE\\*.*"};
  std::uint64_t files = 0, bytes = 0;
  for (const MdirEntry& e : v.Mdir("::/TREE").entries)
    if (e.dir && e.name != "." && e.name != "..") want.push_back("A:\\TREE\\" + e.name + "\\*.*");
  want.push_back("A:\\TREE\\L2\\L3\\*.*");
  for (const char* d : {"::/TREE", "::/TREE/L2", "::/TREE/M2", "::/TREE/L2/L3"}) {
    const MdirListing m = v.Mdir(d);
    files += m.files;
    bytes += m.bytes;
  }
  const RunResult r = OnImage("zlist", v, {"/S", "/X", "TREE"});
  const ZlistListing z = ParseZlist(r.out);
  EXPECT_EQ(z.headers, want);
  ASSERT_FALSE(z.totals.empty());
  EXPECT_EQ(z.totals.back(), Totals(files, bytes));
  EXPECT_NE(r.out.find("------------------------------\r\n" + Totals(files, bytes) + "\r\n"), std::string::npos);
}

TEST_P(FatList, SortingAndDescriptions) {
  Fixture dir;
  const FatVolume v = BuildReference(dir, GetParam());
  std::vector<std::string> dirs, files;
  for (const MdirEntry& e : v.Mdir("::/").entries) (e.dir ? dirs : files).push_back(e.name);
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  std::string want = "\r\n";
  for (const auto& name : dirs) want += name + "\r\n";
  for (const auto& name : files) want += name + "\r\n";
  EXPECT_EQ(OnImage("zlist", v, {"/A", "/O", "/B", "/K", "/M"}).out, want + "\r\n");

  // Descriptions come from the hidden DESCRIPT.ION, keyed by 8.3 names.
  const RunResult r = OnImage("zlist", v, {"/A", "/Y"});
  std::map<std::string, std::string> shown;
  std::size_t start = 0;
  for (std::size_t end; (end = r.out.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = r.out.substr(start, end - start);
    if (line.size() > 41 && line[27] == '-') shown[line.substr(0, line.find(' '))] = line.substr(41);
  }
  EXPECT_EQ(shown, (std::map<std::string, std::string>{{"README.TXT", "Read me first"},
                                                       {"NOTES.TXT", "Notes in lower case"},
                                                       {"ALONGF~1.TEX", "The long-named one"},
                                                       {"RO.TXT", "Read-only"},
                                                       {"HIDDEN.DAT", "Hidden data"},
                                                       {"TREE", "A directory"}}))
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Images, FatList, testing::ValuesIn(kAllKinds), KindName);

// ---- What a writing run must leave ----------------------------------------------

const char* const kRefDirs[] = {"::/", "::/TREE", "::/TREE/L2", "::/TREE/L2/L3", "::/TREE/M2", "::/SOLO"};

// Everything mtools can see of the reference tree, by directory.
using TreeView = std::map<std::string, std::vector<MdirEntry>>;

TreeView View(const FatVolume& v) {
  TreeView view;
  for (const char* d : kRefDirs) {
    const MdirListing m = v.Mdir(d);
    if (m.ok) view[d] = m.entries;
  }
  return view;
}

// The view without the named entries ("::/TREE/A.TXT"), and without the
// description files, whose place and size a rewrite changes.
TreeView Without(TreeView view, const std::vector<std::string>& gone) {
  for (auto& [listed_dir, entries] : view) {
    const std::string& dir = listed_dir;  // clang 14 captures no structured binding
    std::erase_if(entries, [&](const MdirEntry& e) {
      const std::string path = (dir == "::/" ? dir : dir + "/") + e.name;
      return e.name == "DESCRIPT.ION" || std::find(gone.begin(), gone.end(), path) != gone.end();
    });
  }
  return view;
}

// Hash of the bytes of the disk that are not the volume's: a partition's
// neighbours and the partition table.
std::string Outside(const FatVolume& v) {
  return FileHash(v.path(), 0, v.offset()) + FileHash(v.path(), v.offset() + v.size());
}

// No long-name entry left in use (0: the root).
void ExpectNoLiveLongNames(const FatVolume& v, std::uint32_t dir_cluster = 0) {
  for (const std::string& e : RawDirEntries(v, dir_cluster)) {
    if (e[0] == '\0') break;
    EXPECT_FALSE(e[11] == '\x0f' && e[0] != '\xe5') << "a long-name entry is still in use";
  }
}

struct WriteCase {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string out;
  std::vector<std::string> gone = {};  // entries that must have gone
  // Contents of files afterwards (nullopt: the file is gone).
  std::map<std::string, std::optional<std::string>> contents = {};
  bool unchanged = false;  // not a byte of the image may change
  std::optional<std::string> input = std::nullopt;
  std::string err = "";  // the line that says why, if any
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// kRefDescriptions without the line of `key`.
std::string DescriptionsWithout(std::string_view key) {
  std::string text = kRefDescriptions;
  const std::size_t at = text.find(std::string(key) + " ");
  return text.erase(at, text.find("\r\n", at) + 2 - at);
}

std::string Lines(std::initializer_list<std::string_view> lines) { return DosLines(lines); }

std::vector<WriteCase> WipeCases() {
  return {
      {"DescribedFile", "zwipe", {"README.TXT"},
       Lines({"", "Deleted A:\\README.TXT", "   1 file deleted (1,234 bytes)"}), {"::/README.TXT"},
       {{"::/DESCRIPT.ION", DescriptionsWithout("readme.txt")}}},
      {"StoredLowerCase", "zwipe", {"notes.txt"}, Lines({"", "Deleted A:\\NOTES.TXT", "   1 file deleted (7 bytes)"}),
       {"::/NOTES.TXT"}, {{"::/DESCRIPT.ION", DescriptionsWithout("notes.txt")}}},
      {"LongNamedFile", "zwipe", {"ALONGF~1.TEX"},
       Lines({"", "Deleted A:\\ALONGF~1.TEX", "   1 file deleted (4 bytes)"}), {"::/ALONGF~1.TEX"},
       {{"::/DESCRIPT.ION", DescriptionsWithout("alongf~1.tex")}}},
      {"ReadOnlyRefused", "zwipe", {"RO.TXT"}, Lines({"", "Can't delete A:\\RO.TXT", "   0 files deleted (0 bytes)"}),
       {}, {}, true, std::nullopt,
       "zwipe: A:\\RO.TXT could not be deleted: it has the read-only attribute (/H deletes it too)\n"},
      {"ReadOnlyWithH", "zwipe", {"RO.TXT", "/H"}, Lines({"", "Deleted A:\\RO.TXT", "   1 file deleted (2 bytes)"}),
       {"::/RO.TXT"}, {{"::/DESCRIPT.ION", DescriptionsWithout("ro.txt")}}},
      {"HiddenNeedsH", "zwipe", {"HIDDEN.DAT"}, Lines({"", "   0 files deleted (0 bytes)"}), {}, {}, true},
      {"HiddenWithH", "zwipe", {"HIDDEN.DAT", "/H"},
       Lines({"", "Deleted A:\\HIDDEN.DAT", "   1 file deleted (6 bytes)"}), {"::/HIDDEN.DAT"},
       {{"::/DESCRIPT.ION", DescriptionsWithout("hidden.dat")}}},
      {"SystemWithH", "zwipe", {"SYSTEM.SYS", "/H"},
       Lines({"", "Deleted A:\\SYSTEM.SYS", "   1 file deleted (6 bytes)"}), {"::/SYSTEM.SYS"},
       {{"::/DESCRIPT.ION", kRefDescriptions}}},
      {"FileOfSeveralClusters", "zwipe", {"BIG.DAT"}, Lines({"", "Deleted A:\\BIG.DAT", "   1 file deleted (5,000 bytes)"}),
       {"::/BIG.DAT"}},
      {"OnlyDescribedFileTakesTheDescriptions", "zwipe", {"SOLO\\ONLY.TXT"},
       Lines({"", "Deleted A:\\SOLO\\ONLY.TXT", "   1 file deleted (4 bytes)"}), {"::/SOLO/ONLY.TXT"},
       {{"::/SOLO/DESCRIPT.ION", std::nullopt}}},
      {"TestOnly", "zwipe", {"README.TXT", "/N"},
       Lines({"", "Deleted A:\\README.TXT (just kidding)", "   1 file deleted (1,234 bytes)"}), {}, {}, true},
      {"VolumeLabelIsNoFile", "zwipe", {"ZEPHO", "/H"}, Lines({"", "   0 files deleted (0 bytes)"}), {}, {}, true},
      {"DeclinedQuestion", "zwipe", {"*.*"}, Lines({"", "A:\\*.*   Delete (Y/N)? n", "   0 files deleted (0 bytes)"}),
       {}, {}, true, "n"},

      {"CtrlZFile", "zfix", {"CTRLZ.TXT"}, Lines({"", "ZFixed A:\\CTRLZ.TXT", "   1 file fixed out of 1 checked"}), {},
       {{"::/CTRLZ.TXT", "line\r\n"}}},
      {"HiddenNeedsHToo", "zfix", {"HIDZ.TXT"}, Lines({"", "   0 files fixed out of 0 checked"}), {}, {}, true},
      {"HiddenKeepsItsAttribute", "zfix", {"HIDZ.TXT", "/H"},
       Lines({"", "ZFixed A:\\HIDZ.TXT", "   1 file fixed out of 1 checked"}), {}, {{"::/HIDZ.TXT", "hid\r\n"}}},
      // A read-only file cannot be opened for the cut, /H or not: as on a host drive.
      {"ReadOnlyIsSkipped", "zfix", {"ROZ.TXT", "/H"}, Lines({"", "   0 files fixed out of 0 checked"}), {}, {}, true},
      {"NothingButCtrlZ", "zfix", {"ONLYZ.TXT"}, Lines({"", "ZFixed A:\\ONLYZ.TXT", "   1 file fixed out of 1 checked"}),
       {}, {{"::/ONLYZ.TXT", ""}}},
      {"CutFreesACluster", "zfix", {"BOUND.TXT"}, Lines({"", "ZFixed A:\\BOUND.TXT", "   1 file fixed out of 1 checked"}),
       {}, {{"::/BOUND.TXT", std::string(2048, 'b')}}},
      {"NothingToFix", "zfix", {"README.TXT"}, Lines({"", "Checked A:\\README.TXT", "   0 files fixed out of 1 checked"}),
       {}, {}, true},
      {"FixTestOnly", "zfix", {"CTRLZ.TXT", "/N"},
       Lines({"", "ZFixed A:\\CTRLZ.TXT (just kidding)", "   1 file fixed out of 1 checked"}), {}, {}, true},
  };
}

class FatWrite : public testing::TestWithParam<std::tuple<RefImage, WriteCase>> {};

TEST_P(FatWrite, OutputAndImageAfterwards) {
  const auto& [kind, c] = GetParam();
  Fixture dir;
  const FatVolume v = BuildReference(dir, kind);
  const TreeView before = View(v);
  const std::string hash = FileHash(v.path()), outside = Outside(v);
  const std::uint64_t size = FileSize(v.path());
  std::map<std::string, std::string> attrs_before;
  for (const auto& [path, content] : c.contents) attrs_before[path] = v.Attribs(path);
  const std::uint64_t free_before = v.Mdir("::/").free_bytes;

  const RunResult r = OnImage(c.program, v, c.args, c.input);
  EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);

  EXPECT_EQ(FileSize(v.path()), size);
  EXPECT_EQ(Outside(v), outside);
  if (c.unchanged) {
    EXPECT_EQ(FileHash(v.path()), hash) << "the image changed";
  }
  std::vector<std::string> changed = c.gone;
  for (const auto& [path, content] : c.contents) changed.push_back(path);
  EXPECT_EQ(Without(View(v), changed), Without(before, changed));
  for (const std::string& path : c.gone) EXPECT_FALSE(v.Type(path)) << path << " is still there";
  for (const auto& [path, content] : c.contents) {
    SCOPED_TRACE(path);
    EXPECT_EQ(v.Type(path), content);
    if (!content) continue;
    // The rewritten description file is hidden; a fixed file keeps its attributes.
    EXPECT_EQ(v.Attribs(path), path.ends_with("DESCRIPT.ION") ? "AH" : attrs_before[path]);
    const std::string dos_path = path.substr(3);
    std::string raw_path = dos_path;
    std::replace(raw_path.begin(), raw_path.end(), '/', '\\');
    const std::optional<RawEntry> raw = FindRawEntry(v, raw_path);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size, content->size());
    if (content->empty()) {
      EXPECT_EQ(raw->cluster, 0u) << "an empty file owns no cluster";
    }
  }
  if (std::find(c.gone.begin(), c.gone.end(), "::/BIG.DAT") != c.gone.end()) {
    const std::uint32_t cluster = ReadLayout(v).ClusterBytes();
    EXPECT_EQ(v.Mdir("::/").free_bytes - free_before, (5000 + cluster - 1) / cluster * cluster);
  }
  // No temporary description file is left, and long names go with their entries.
  for (const char* d : kRefDirs) EXPECT_EQ(v.Mdir(d).text.find("I0N"), std::string::npos) << d;
  if (std::find(c.gone.begin(), c.gone.end(), "::/ALONGF~1.TEX") != c.gone.end()) {
    EXPECT_EQ(v.Mdir("::/").text.find("long file name"), std::string::npos);
    ExpectNoLiveLongNames(v);
  }
  EXPECT_EQ(v.VolumeLabel(), "ZEPHO");
  v.ExpectClean("after " + c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, FatWrite, testing::Combine(testing::ValuesIn(kAllKinds), testing::ValuesIn(WipeCases())),
                         [](const testing::TestParamInfo<std::tuple<RefImage, WriteCase>>& param) {
                           return RefName(std::get<0>(param.param)) + "_" + std::get<1>(param.param).name;
                         });

// Whole trees: the output follows the breadth-first walk in disk order.
class FatWalk : public testing::TestWithParam<RefImage> {};

std::vector<std::string> TreeSubdirs(const FatVolume& v) {
  std::vector<std::string> subdirs;
  for (const MdirEntry& e : v.Mdir("::/TREE").entries)
    if (e.dir && e.name != "." && e.name != "..") subdirs.push_back(e.name);
  return subdirs;
}

TEST_P(FatWalk, WipeTree) {
  Fixture dir;
  const FatVolume v = BuildReference(dir, GetParam());
  std::string want = "\r\nDeleted A:\\TREE\\A.TXT\r\n";
  for (const std::string& sub : TreeSubdirs(v))
    want += sub == "L2" ? "Deleted A:\\TREE\\L2\\B.TXT\r\n" : "Deleted A:\\TREE\\M2\\D.TXT\r\n";
  want += "Deleted A:\\TREE\\L2\\L3\\C.TXT\r\n   4 files deleted (12 bytes)\r\n";
  const TreeView before = View(v);
  const RunResult r = OnImage("zwipe", v, {"TREE\\*.*", "/S", "/Y"});
  EXPECT_EQ(r.out, want);
  const std::vector<std::string> gone = {"::/TREE/A.TXT", "::/TREE/L2/B.TXT", "::/TREE/L2/L3/C.TXT", "::/TREE/M2/D.TXT"};
  EXPECT_EQ(Without(View(v), gone), Without(before, gone));
  for (const char* d : {"::/TREE/L2/L3", "::/TREE/M2"}) EXPECT_EQ(v.Mdir(d).files, 2u) << d;
  v.ExpectClean();
}

TEST_P(FatWalk, WipeEverythingAtTheRoot) {
  Fixture dir;
  const FatVolume v = BuildReference(dir, GetParam());
  std::string want = "\r\n";
  std::uint64_t count = 0, bytes = 0;
  std::vector<std::string> gone;
  for (const MdirEntry& e : v.Mdir("::/").entries) {
    if (e.dir) continue;
    want += "Deleted A:\\" + e.name + "\r\n";
    ++count;
    if (e.name == "DESCRIPT.ION") {
      // Reached after the files before it took their lines with them.
      std::istringstream lines(kRefDescriptions);
      for (std::string line; std::getline(lines, line);) {
        const std::string key = line.substr(0, line.find(' '));
        bool owed = true;
        for (std::string g : gone) {
          for (char& c : g) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          owed = owed && g.substr(3) != key;
        }
        if (owed) bytes += line.size() + 1;  // getline kept the CR
      }
    } else {
      bytes += e.size;
    }
    gone.push_back("::/" + e.name);
  }
  want += "   " + std::to_string(count) + " files deleted (" + Grouped(bytes) + " bytes)\r\n";
  const TreeView before = View(v);
  const RunResult r = OnImage("zwipe", v, {"*.*", "/H", "/Y"});
  EXPECT_EQ(r.out, want);
  const MdirListing root = v.Mdir("::/");
  EXPECT_EQ(root.entries.size(), 2u) << root.text;  // TREE and SOLO
  EXPECT_EQ(Without(View(v), gone), Without(before, gone));
  EXPECT_EQ(v.VolumeLabel(), "ZEPHO") << "the volume label is no file";
  ExpectNoLiveLongNames(v);
  v.ExpectClean();
}

TEST_P(FatWalk, FixTree) {
  Fixture dir;
  const FatVolume v = BuildReference(dir, GetParam());
  std::string want = "\r\nZFixed A:\\TREE\\A.TXT\r\n";
  for (const std::string& sub : TreeSubdirs(v))
    want += sub == "L2" ? "Checked A:\\TREE\\L2\\B.TXT\r\n" : "Checked A:\\TREE\\M2\\D.TXT\r\n";
  want += "ZFixed A:\\TREE\\L2\\L3\\C.TXT\r\n   2 files fixed out of 4 checked\r\n";
  const RunResult r = OnImage("zfix", v, {"/S", "/Y", "TREE\\*.*"});
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(v.Type("::/TREE/A.TXT"), "a");
  EXPECT_EQ(v.Type("::/TREE/L2/L3/C.TXT"), "ccc");
  EXPECT_EQ(v.Type("::/TREE/M2/D.TXT"), "dddd");
  v.ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(Images, FatWalk, testing::ValuesIn(kAllKinds), KindName);

// ---- ZMAKE ---------------------------------------------------------------------

std::string TodayUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// A new directory: listed by mdir in its parent with today's date, holding
// only "." (itself) and ".." (its parent, 0 for the root).
void ExpectNewDirectory(const FatVolume& v, const std::string& path, const std::set<std::string>& days,
                        const std::vector<std::string>& children = {}) {
  SCOPED_TRACE(path);
  const std::size_t slash = path.rfind('\\');
  const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string mdir_parent = "::/" + parent;
  std::replace(mdir_parent.begin(), mdir_parent.end(), '\\', '/');
  bool listed = false;
  for (const MdirEntry& e : v.Mdir(mdir_parent).entries) {
    if (e.name != name) continue;
    listed = true;
    EXPECT_TRUE(e.dir);
    EXPECT_EQ(e.attrs, "");
    EXPECT_TRUE(days.count(e.stamp.substr(0, 10))) << e.stamp;
  }
  EXPECT_TRUE(listed) << "not in " << mdir_parent;
  const MdirListing inside = v.Mdir(mdir_parent + (parent.empty() ? "" : "/") + name);
  std::vector<std::string> names;
  for (const MdirEntry& e : inside.entries) names.push_back(e.name);
  std::vector<std::string> want = {".", ".."};
  want.insert(want.end(), children.begin(), children.end());
  EXPECT_EQ(names, want) << inside.text;
  const std::optional<RawEntry> self = FindRawEntry(v, path);
  ASSERT_TRUE(self);
  const std::optional<RawEntry> dot = FindRawEntry(v, path + "\\.");
  const std::optional<RawEntry> dotdot = FindRawEntry(v, path + "\\..");
  ASSERT_TRUE(dot && dotdot);
  EXPECT_EQ(dot->cluster, self->cluster);
  EXPECT_EQ(dotdot->cluster, parent.empty() ? 0u : FindRawEntry(v, parent)->cluster);
}

struct MakeCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  std::vector<std::string> created;  // 8.3 paths below the root, parents first
};
void PrintTo(const MakeCase& c, std::ostream* os) { *os << c.name; }

// The line for a name typed on an image drive, which goes in as a full path.
std::string Failed(std::string_view typed) {
  return DosLines({"Unable to create \"" + FullNames({std::string(typed)})[0] + "\""});
}

const MakeCase kMakeCases[] = {
    {"AtTheRoot", {"NEWDIR"}, "", {"NEWDIR"}},
    {"Nested", {"TREE\\L2\\new"}, "", {"TREE\\L2\\NEW"}},
    {"TwoLevelsInOneRun", {"one", "A:\\ONE\\TWO"}, "", {"ONE", "ONE\\TWO"}},
    {"ExistingDirectory", {"TREE"}, Failed("TREE"), {}},
    {"ExistingFile", {"README.TXT"}, Failed("README.TXT"), {}},
    {"ExistingHiddenFile", {"DESCRIPT.ION"}, Failed("DESCRIPT.ION"), {}},
    {"MissingParent", {"NONE\\SUB"}, Failed("NONE\\SUB"), {}},
    {"SecondFailsOthersMade", {"X1", "SOLO", "X2"}, Failed("SOLO"), {"X1", "X2"}},
};

class FatMake : public testing::TestWithParam<std::tuple<RefImage, MakeCase>> {};

TEST_P(FatMake, DirectoriesOnTheImage) {
  const auto& [kind, c] = GetParam();
  Fixture dir;
  const FatVolume v = BuildReference(dir, kind);
  const TreeView before = View(v);
  const std::string hash = FileHash(v.path()), outside = Outside(v);
  const std::set<std::string> days = {TodayUtc()};
  const RunResult r = OnImage("zmake", v, c.args);
  std::set<std::string> days_after = days;
  days_after.insert(TodayUtc());
  EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(Outside(v), outside);
  if (c.created.empty()) {
    EXPECT_EQ(FileHash(v.path()), hash) << "a failed ZMAKE changed the image";
  }
  std::vector<std::string> created;
  for (const std::string& path : c.created) {
    std::vector<std::string> children;
    for (const std::string& other : c.created)
      if (other.starts_with(path + "\\")) children.push_back(other.substr(path.size() + 1));
    ExpectNewDirectory(v, path, days_after, children);
    std::string mtools = "::/" + path;
    std::replace(mtools.begin(), mtools.end(), '\\', '/');
    created.push_back(mtools);
  }
  EXPECT_EQ(Without(View(v), created), Without(before, created));
  v.ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(Cases, FatMake, testing::Combine(testing::ValuesIn(kAllKinds), testing::ValuesIn(kMakeCases)),
                         [](const testing::TestParamInfo<std::tuple<RefImage, MakeCase>>& param) {
                           return RefName(std::get<0>(param.param)) + "_" + std::get<1>(param.param).name;
                         });

// A directory whose one cluster is full (no end marker in it): listed up
// to the end of its chain and nothing beyond, then grown by a cleared
// cluster for one more entry.
TEST_P(FatWalk, FullDirectoryIsListedThenGrown) {
  Fixture dir;
  const FatVolume v = BuildReference(dir, GetParam());
  const FatLayout l = ReadLayout(v);
  const std::uint32_t per_cluster = l.ClusterBytes() / 32;
  Fixture staging;
  std::vector<Node> nodes = {Dir("FULL")};
  for (std::uint32_t i = 1; i + 2 <= per_cluster; ++i) nodes.push_back(File("FULL/E" + std::to_string(1000 + i)));
  staging.Add(nodes);
  v.CopyIn({staging.Path("FULL")});
  const std::optional<RawEntry> full = FindRawEntry(v, "FULL");
  ASSERT_TRUE(full);
  ASSERT_EQ(RawChain(v, full->cluster).size(), 1u);
  ASSERT_NE(RawDirEntries(v, full->cluster).back()[0], '\0') << "the cluster is not full";
  // What follows the cluster on disk looks like entries; none of them is one.
  const std::uint32_t next = full->cluster + 1;
  if (FatEntry(v, next) == 0) {
    std::string fake;
    while (fake.size() < l.ClusterBytes()) fake += std::string("FAKE    TXT\x20", 12) + std::string(20, '\0');
    v.Patch(l.ClusterOffset(next), fake);
  }
  const MdirListing want = v.Mdir("::/FULL");
  const ZlistListing got = ParseZlist(OnImage("zlist", v, {"/A", "/X", "FULL"}).out);
  EXPECT_EQ(got.entries, WithoutLongNames(want.entries));
  EXPECT_EQ(got.entries.size(), per_cluster);

  const RunResult r = OnImage("zmake", v, {"FULL\\GROWN"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(RawChain(v, full->cluster).size(), 2u);
  std::vector<MdirEntry> grown = v.Mdir("::/FULL").entries;
  ASSERT_EQ(grown.size(), per_cluster + 1);
  EXPECT_EQ(grown.back().name, "GROWN");
  grown.pop_back();
  EXPECT_EQ(grown, want.entries);
  ExpectNewDirectory(v, "FULL\\GROWN", {TodayUtc()});
  v.ExpectClean();
}

// A fixed root with every slot used: no new entry fits, and what follows
// the root on disk is never taken for entries.  A deleted slot is reused.
TEST(FatRoot, FullFixedRoot) {
  struct Root {
    VolumeSpec spec;
    unsigned entries;
  };
  VolumeSpec fat12 = Floppy144();
  fat12.root_entries = 16;
  VolumeSpec fat16 = Fat16Spec();
  fat16.root_entries = 64;
  for (const Root& root : {Root{fat12, 16}, Root{fat16, 64}}) {
    SCOPED_TRACE(root.entries);
    Fixture dir;
    const FatVolume v = MakeVolume(dir.Path("root.img"), root.spec);
    ASSERT_EQ(ReadLayout(v).root_entries, root.entries);
    Fixture staging;
    std::vector<Node> nodes;
    std::vector<std::string> paths;
    for (unsigned i = 1; i < root.entries; ++i) {  // the label takes one slot
      nodes.push_back(File("R" + std::to_string(100 + i) + ".TXT"));
      paths.push_back(staging.Path("R" + std::to_string(100 + i) + ".TXT"));
    }
    staging.Add(nodes);
    v.CopyIn(paths);
    const FatLayout l = ReadLayout(v);
    std::string fake;
    while (fake.size() < l.ClusterBytes()) fake += std::string("FAKE    TXT\x20", 12) + std::string(20, '\0');
    v.Patch(l.ClusterOffset(2), fake);
    const MdirListing want = v.Mdir("::/");
    ASSERT_EQ(want.entries.size(), root.entries - 1) << want.text;
    EXPECT_EQ(ParseZlist(OnImage("zlist", v, {"/A", "/X"}).out).entries, want.entries);

    const std::string hash = FileHash(v.path());
    EXPECT_EQ(OnImage("zmake", v, {"NEW"}).out, Failed("NEW"));
    EXPECT_EQ(FileHash(v.path()), hash);
    v.ExpectClean("after a failed ZMAKE");

    ASSERT_EQ(RunTool("mdel", {"-i", v.MtoolsImage(), "::/R105.TXT"}).exit_code, 0);
    EXPECT_EQ(ParseZlist(OnImage("zlist", v, {"/A", "/X"}).out).entries, v.Mdir("::/").entries) << "deleted slot shown";
    EXPECT_EQ(OnImage("zmake", v, {"NEW"}).out, "");
    ExpectNewDirectory(v, "NEW", {TodayUtc()});
    EXPECT_EQ(v.Mdir("::/").entries.size(), root.entries - 1);
    v.ExpectClean("after ZMAKE in a reused slot");
  }
}

// The FAT32 root is a cluster chain like any directory: when full it grows.
TEST(FatRoot, Fat32RootGrows) {
  Fixture dir;
  const FatVolume v = MakeVolume(dir.Path("root32.img"), Fat32Spec());
  const FatLayout l = ReadLayout(v);
  Fixture staging;
  std::vector<std::string> paths;
  for (std::uint32_t i = 1; i < l.ClusterBytes() / 32; ++i) {  // the label takes one slot
    staging.Add({File("R" + std::to_string(100 + i) + ".TXT", "r")});
    paths.push_back(staging.Path("R" + std::to_string(100 + i) + ".TXT"));
  }
  v.CopyIn(paths);
  ASSERT_EQ(RawChain(v, l.root_cluster).size(), 1u);
  const MdirListing want = v.Mdir("::/");
  EXPECT_EQ(ParseZlist(OnImage("zlist", v, {"/A", "/X"}).out).entries, want.entries);
  EXPECT_EQ(OnImage("zmake", v, {"NEW"}).out, "");
  EXPECT_EQ(RawChain(v, l.root_cluster).size(), 2u);
  ExpectNewDirectory(v, "NEW", {TodayUtc()});
  v.ExpectClean();
}

// Long-name entries that start in one cluster of a directory and end in
// the next go with their short entry.
TEST_P(FatWalk, LongNameAcrossAClusterBoundary) {
  Fixture dir;
  const FatVolume v = BuildReference(dir, GetParam());
  const std::uint32_t per_cluster = ReadLayout(v).ClusterBytes() / 32;
  v.MakeDir("::/SPAN");
  Fixture staging;
  std::vector<std::string> paths;
  // ".", "..", then short names up to the last slot but one of the first
  // cluster; the two long-name entries and the short one follow.
  for (std::uint32_t i = 0; i + 3 < per_cluster; ++i) {
    staging.Add({File("S" + std::to_string(1000 + i), "s")});
    paths.push_back(staging.Path("S" + std::to_string(1000 + i)));
  }
  staging.Add({File("A long file name.text", "long")});
  paths.push_back(staging.Path("A long file name.text"));
  v.CopyIn(paths, "::/SPAN/");
  const std::uint32_t span = FindRawEntry(v, "SPAN")->cluster;
  const std::vector<std::string> entries = RawDirEntries(v, span);
  ASSERT_EQ(entries[per_cluster - 1][11], '') << "the long name does not start at the end of the cluster";
  ASSERT_EQ(entries[per_cluster + 1].substr(0, 11), "ALONGF~1TEX");
  const TreeView before = View(v);
  EXPECT_EQ(OnImage("zwipe", v, {"SPAN\\ALONGF~1.TEX"}).out,
            DosLines({"", "Deleted A:\\SPAN\\ALONGF~1.TEX", "   1 file deleted (4 bytes)"}));
  EXPECT_EQ(v.Mdir("::/SPAN").text.find("long file name"), std::string::npos);
  EXPECT_EQ(v.Mdir("::/SPAN").entries.size(), per_cluster - 1);
  ExpectNoLiveLongNames(v, span);
  EXPECT_EQ(View(v), before);
  v.ExpectClean();
}

// Three thousand deletions in one directory, most of them of empty files.
TEST_P(FatWalk, WipeManyFiles) {
  Fixture dir;
  const FatVolume v = BuildReference(dir, GetParam(), /*with_many=*/true);
  const MdirListing many = v.Mdir("::/MANY");
  const RunResult r = OnImage("zwipe", v, {"MANY\\*.*", "/Y", "/Q"});
  EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
  EXPECT_EQ(r.out, "");
  const MdirListing after = v.Mdir("::/MANY");
  EXPECT_EQ(after.files, 2u) << after.text;
  EXPECT_EQ(after.free_bytes - many.free_bytes,
            std::uint64_t{3000 / 7} * ReadLayout(v).ClusterBytes()) << "clusters not freed";
  v.ExpectClean();
}

// Entries keep the local time they were written with: a listing does not
// move them with the time zone, and a new directory gets the local time.
TEST_P(FatWalk, TimesAreLocalAsStored) {
  Fixture dir;
  const FatVolume v = BuildReference(dir, GetParam());
  auto list = [&](const std::string& tz) {
    return RunProgram("zlist", {.args = {"/A", "/X", "A:\\"}, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}, {"TZ", tz}}}).out;
  };
  const std::string utc = list("UTC");
  EXPECT_EQ(list("<+05>-5"), utc);
  EXPECT_EQ(list("EST5EDT"), utc);
  // Five hours east of UTC: the stamp is the local wall clock.
  const std::time_t start = std::time(nullptr) + 5 * 3600;
  const RunResult r =
      RunProgram("zmake", {.args = {"A:\\EAST"}, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}, {"TZ", "<+05>-5"}}});
  const std::time_t end = std::time(nullptr) + 5 * 3600;
  EXPECT_EQ(r.out, "");
  std::set<std::string> stamps;
  for (std::time_t t = start - 2; t <= end + 2; ++t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    stamps.insert(text);
  }
  std::string stamp = "?";
  for (const MdirEntry& e : v.Mdir("::/").entries)
    if (e.name == "EAST") stamp = e.stamp;
  EXPECT_TRUE(stamps.count(stamp)) << stamp << " is not the local time";
  v.ExpectClean();
}

// A name whose first byte is 0xE5 is stored with 0x05 there, so that it
// is not taken for a deleted entry.
TEST(FatNames, FirstByteE5) {
  Fixture dir;
  const FatVolume v = MakeVolume(dir.Path("e5.img"), Floppy144());
  Fixture staging({File("X2.TXT", "x2\x1a"), File("KEEP.TXT", "k")});
  v.CopyIn({staging.Path("X2.TXT"), staging.Path("KEEP.TXT")});
  const std::optional<RawEntry> e = FindRawEntry(v, "X2.TXT");
  ASSERT_TRUE(e);
  v.Patch(e->offset, "\x05");
  const std::string name = "\xe5" "2.TXT";
  EXPECT_EQ(OnImage("zlist", v, {"/B", "/K", "/M"}).out, DosLines({"", name, "KEEP.TXT", ""}));
  EXPECT_EQ(OnImage("zlist", v, {"/B", "/K", "/M", "?2.*"}).out, DosLines({"", name, ""}));
  EXPECT_EQ(OnImage("zfix", v, {name}).out, DosLines({"", "ZFixed A:\\" + name, "   1 file fixed out of 1 checked"}));
  EXPECT_EQ(v.Bytes(e->offset, 1), "\x05");
  EXPECT_EQ(OnImage("zwipe", v, {name}).out, DosLines({"", "Deleted A:\\" + name, "   1 file deleted (2 bytes)"}));
  const MdirListing after = v.Mdir("::/");
  ASSERT_EQ(after.entries.size(), 1u) << after.text;
  EXPECT_EQ(after.entries[0].name, "KEEP.TXT");
  v.ExpectClean();
}

// ---- Drives and partitions ------------------------------------------------------

TEST(FatDrives, PartitionChoice) {
  Fixture dir;
  const FatVolume p2 = BuildReference(dir, RefImage::kPartitioned);
  const FatVolume p3 = RefDiskPartition(p2, 3);
  const std::string disk = p2.path();
  auto list = [&](const std::string& target) {
    return RunProgram("zlist", {.args = {"/A", "/X", "E:\\"}, .env = {{"ZEPHO_DRIVES", "E=" + target}}});
  };
  // Without a number: the first FAT partition, past the Linux one.
  const RunResult first = list(disk);
  EXPECT_EQ(first.exit_code, 0) << testing::PrintToString(first);
  EXPECT_EQ(ParseZlist(first.out).entries, WithoutLongNames(p2.Mdir("::/").entries));
  EXPECT_EQ(first.out, list(disk + "@2").out);
  const RunResult third = list(disk + "@3");
  EXPECT_EQ(ParseZlist(third.out).entries, p3.Mdir("::/").entries);
  EXPECT_NE(third.out.find("   0 files (0 bytes)"), std::string::npos) << third.out;
  // No such slot: a malformed mapping, refused in one line.
  for (const char* bad : {"@5", "@0"}) {
    SCOPED_TRACE(bad);
    const RunResult r = list(disk + bad);
    EXPECT_EQ(r.exit_code, 255);
    const std::string said = r.out + r.err;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  // Not a FAT partition, an empty slot: a drive that cannot be read.
  const std::string before = FileHash(disk);
  for (const char* bad : {"@1", "@4"}) {
    SCOPED_TRACE(bad);
    const RunResult r = list(disk + bad);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, DosLines({"", " Directory of E:\\*.*", "", "   0 files (0 bytes)"}));
    EXPECT_EQ(RunProgram("zmake", {.args = {"E:\\NEW"}, .env = {{"ZEPHO_DRIVES", "E=" + disk + bad}}}).out,
              Failed("E:\\NEW"));
  }
  EXPECT_EQ(FileHash(disk), before);
  // Writing on partition 3 leaves partition 2 and the rest alone.
  const std::string outside = Outside(p3);
  const RunResult made = RunProgram("zmake", {.args = {"E:\\ON3"}, .env = {{"ZEPHO_DRIVES", "E=" + disk + "@3"}}});
  EXPECT_EQ(made.out, "");
  ExpectNewDirectory(p3, "ON3", {TodayUtc()});
  EXPECT_EQ(Outside(p3), outside);
  p3.ExpectClean();
  p2.ExpectClean();
}

// An image beside a host directory: paths with drive letters go to the
// image, the host drive stays as it was.
TEST(FatDrives, ImageBesideAHostDrive) {
  Fixture host({File("W/HOST.TXT", "host\x1a")});
  Fixture dir;
  const FatVolume v = BuildReference(dir, RefImage::kFat16);
  const Snapshot snap = host.Snap();
  const Env env = {{"ZEPHO_DRIVES", "C=" + host.root() + ";a=" + v.Target()}};
  auto run = [&](std::string_view program, std::vector<std::string> args) {
    return RunProgram(program, {.args = std::move(args), .cwd = host.Path("W"), .env = env});
  };
  EXPECT_EQ(run("zwipe", {"A:\\TREE\\A.TXT"}).out,
            DosLines({"", "Deleted A:\\TREE\\A.TXT", "   1 file deleted (2 bytes)"}));
  EXPECT_EQ(run("zfix", {"a:ctrlz.txt"}).out, DosLines({"", "ZFixed A:\\CTRLZ.TXT", "   1 file fixed out of 1 checked"}));
  EXPECT_EQ(run("zmake", {"A:\\FROMC"}).out, "");
  std::string names = "\r\n";
  for (const MdirEntry& e : v.Mdir("::/TREE").entries) names += e.name + "\r\n";
  EXPECT_EQ(run("zlist", {"/B", "/K", "/M", "A:\\TREE"}).out, names + "\r\n");
  EXPECT_EQ(Changes(snap, host.Snap()), std::vector<std::string>{});
  EXPECT_FALSE(v.Type("::/TREE/A.TXT"));
  EXPECT_EQ(v.Type("::/CTRLZ.TXT"), "line\r\n");
  ExpectNewDirectory(v, "FROMC", {TodayUtc()});
  v.ExpectClean();
}

// An image the user cannot write is used read-only: every change fails the
// way a write-protected disk does, and not a byte changes.
TEST(FatDrives, ReadOnlyImage) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
  Fixture dir;
  const FatVolume v = BuildReference(dir, RefImage::kFloppy12);
  ASSERT_EQ(chmod(v.path().c_str(), 0444), 0);
  const std::string hash = FileHash(v.path());
  // As an unprivileged user: the mode bits then really keep writes out.
  auto run = [&](std::string_view program, std::vector<std::string> args) {
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", ProgramPath(program)};
    args = FullNames(std::move(args));
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/setpriv", {.args = all, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}});
  };
  const RunResult listed = run("zlist", {"/A", "/X", "A:\\"});
  EXPECT_EQ(listed.exit_code, 0) << testing::PrintToString(listed);
  EXPECT_EQ(ParseZlist(listed.out).entries, WithoutLongNames(v.Mdir("::/").entries));
  EXPECT_EQ(run("zwipe", {"README.TXT"}).out, DosLines({"", "Can't delete A:\\README.TXT", "   0 files deleted (0 bytes)"}));
  // Refused at the open (skipped) or at the cut (reported): never fixed.
  const std::string fixed = run("zfix", {"CTRLZ.TXT"}).out;
  EXPECT_TRUE(fixed == DosLines({"", "   0 files fixed out of 0 checked"}) ||
              fixed == DosLines({"", "Can't ZFix A:\\CTRLZ.TXT"}))
      << fixed;
  EXPECT_EQ(run("zmake", {"NEW"}).out, Failed("NEW"));
  EXPECT_EQ(FileHash(v.path()), hash);
}

// Two programs never write one image at once: a second one started while
// the first waits at a question changes nothing until the first is done.
TEST(FatDrives, OneWriterAtATime) {
  Fixture dir;
  const FatVolume v = BuildReference(dir, RefImage::kFat32);
  const RunOptions options = {.args = {"A:\\README.TXT", "/P"}, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}};
  PtySession first("zwipe", options);
  ASSERT_TRUE(first.WaitFor("Delete (Y/N)? ")) << first.output();
  const std::string hash = FileHash(v.path());
  const RunResult second = RunProgram(
      "zmake", {.args = {"A:\\SECOND"}, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}, .timeout = 1500ms});
  // It waits for the image (and is stopped) or ends without a change.
  EXPECT_TRUE(second.timed_out || second.exit_code == 0) << testing::PrintToString(second);
  EXPECT_EQ(FileHash(v.path()), hash) << "written while another program had the image";
  first.Send("y");
  EXPECT_EQ(first.Wait().exit_code, 0);
  EXPECT_FALSE(v.Type("::/README.TXT"));
  EXPECT_EQ(RunProgram("zmake", {.args = {"A:\\SECOND"}, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}}).out, "");
  ExpectNewDirectory(v, "SECOND", {TodayUtc()});
  v.ExpectClean();
}

// A program killed between two changes leaves an image that fsck.fat
// passes: every change is complete before the next question.
TEST(FatDrives, KilledBetweenChanges) {
  for (RefImage kind : {RefImage::kFloppy12, RefImage::kFat32}) {
    SCOPED_TRACE(RefName(kind));
    Fixture dir;
    const FatVolume v = BuildReference(dir, kind);
    PtySession s("zwipe", {.args = {"A:\\BIG.DAT", "A:\\README.TXT", "/P"}, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}});
    ASSERT_TRUE(s.WaitFor("BIG.DAT   Delete (Y/N)? ")) << s.output();
    ASSERT_TRUE(s.WaitForRaw());
    s.Send("y");
    ASSERT_TRUE(s.WaitFor("README.TXT   Delete (Y/N)? ")) << s.output();
    s.Signal(SIGKILL);
    s.Wait();
    EXPECT_FALSE(v.Type("::/BIG.DAT"));
    EXPECT_TRUE(v.Type("::/README.TXT"));
    v.ExpectClean("after a kill");
  }
}

// ---- Damaged images ----------------------------------------------------------------

// Boot sectors no volume can have, and partition tables that point outside
// the disk.  The drive exists but every service on it fails, as on an
// unreadable disk: nothing is listed, nothing is acted on, not a byte of the
// file changes.
struct BadMapping {
  std::string name;
  RefImage kind;
  std::uint64_t offset;  // in the file
  std::string bytes;
  std::string suffix = "";
};
void PrintTo(const BadMapping& c, std::ostream* os) { *os << c.name; }

std::string Le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>((v >> 16) & 0xff),
          static_cast<char>(v >> 24)};
}

const BadMapping kBadMappings[] = {
    {"ZeroBytesPerSector", RefImage::kFat16, 11, std::string(2, '\0')},
    {"OddBytesPerSector", RefImage::kFloppy12, 11, std::string("\x00\x03", 2)},
    {"ThreeSectorsPerCluster", RefImage::kFloppy12, 13, "\x03"},
    {"NoSectorsPerCluster", RefImage::kFat32, 13, std::string(1, '\0')},
    {"NoFats", RefImage::kFat16, 16, std::string(1, '\0')},
    {"NoReservedSectors", RefImage::kFat32, 14, std::string(2, '\0')},
    {"FatLargerThanTheImage", RefImage::kFat16, 22, "\xff\xff"},
    {"Fat32FatLargerThanTheImage", RefImage::kFat32, 36, Le32(0x00ffffff)},
    {"VolumeLargerThanTheImage", RefImage::kFat32, 32, Le32(0x7fffffff)},
    {"Fat32RootClusterOutOfRange", RefImage::kFat32, 44, Le32(0x0ffffff0)},
    {"NoBootSector", RefImage::kFat16, 0, std::string(512, '\0')},
    {"PartitionStartsPastTheEnd", RefImage::kPartitioned, 446 + 16 + 8, Le32(kRefDiskSectors + 100), "@2"},
    {"PartitionEndsPastTheEnd", RefImage::kPartitioned, 446 + 16 + 12, Le32(kRefDiskSectors), "@2"},
    // The volume would reach into partition 3.
    {"VolumeLargerThanItsPartition", RefImage::kPartitioned, 446 + 16 + 12, Le32(16384), "@2"},
};

class FatBadVolume : public testing::TestWithParam<BadMapping> {};

TEST_P(FatBadVolume, EveryServiceFails) {
  const BadMapping& c = GetParam();
  Fixture dir;
  const FatVolume v = BuildReference(dir, c.kind);
  const int fd = open(v.path().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, c.bytes.data(), c.bytes.size(), static_cast<off_t>(c.offset)),
            static_cast<ssize_t>(c.bytes.size()));
  close(fd);
  const std::string hash = FileHash(v.path());
  const std::string target = v.path() + c.suffix;
  struct Run {
    std::string program;
    std::vector<std::string> args;
    std::string out;
  };
  const Run runs[] = {
      {"zlist", {"/A", "/S", "/X", "A:\\"},
       DosLines({"", " Directory of A:\\*.*", "", "   0 files (0 bytes)", "------------------------------",
                 "   0 files (0 bytes)"})},
      {"zlist", {"TREE"}, DosLines({"", " Directory of A:\\TREE.*", "", "   0 files (0 bytes)"})},
      {"zwipe", {"README.TXT", "/H"}, DosLines({"", "   0 files deleted (0 bytes)"})},
      {"zwipe", {"*.*", "/S", "/Y"}, DosLines({"", "   0 files deleted (0 bytes)"})},
      {"zfix", {"CTRLZ.TXT"}, DosLines({"", "   0 files fixed out of 0 checked"})},
      {"zmake", {"NEW", "TREE\\NEW"}, Failed("NEW") + Failed("TREE\\NEW")},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.program + " " + run.args[0]);
    const RunResult r = RunProgram(run.program, {.args = FullNames(run.args), .env = {{"ZEPHO_DRIVES", "A=" + target}}});
    EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
    EXPECT_EQ(r.out, run.out);
    // One line says which image and why.
    EXPECT_TRUE(r.err.starts_with(run.program + ": " + target + ": ") && r.err.ends_with("; the drive is not ready\n") &&
                std::count(r.err.begin(), r.err.end(), '\n') == 1)
        << r.err;
    EXPECT_EQ(FileHash(v.path()), hash);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FatBadVolume, testing::ValuesIn(kBadMappings),
                         [](const testing::TestParamInfo<BadMapping>& param) { return param.param.name; });

// Chains and entries that lead nowhere good.  The programs end normally,
// list no entry that is not on the disk and none twice, and writes stay
// inside the image.
enum class Damage { kFileChainLoop, kDirChainLoop, kFileClusterOutOfRange, kDirClusterOutOfRange };

struct DamageCase {
  std::string name;
  Damage damage;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Names anywhere on the good image (entries of the listed directories).
std::set<std::string> GoodNames(const FatVolume& v) {
  std::set<std::string> names;
  for (const char* d : {"::/", "::/TREE", "::/TREE/L2", "::/TREE/L2/L3", "::/TREE/M2", "::/SOLO", "::/MANY"})
    for (const MdirEntry& e : v.Mdir(d).entries) names.insert(e.name);
  return names;
}

void Inflict(const FatVolume& v, Damage damage) {
  const FatLayout l = ReadLayout(v);
  // A value no cluster has, whose FAT slot would lie past the FAT.
  const std::uint32_t beyond = l.type == FatType::kFat12 ? 0xff0 : l.type == FatType::kFat16 ? 0xfff0 : 0x0fffff00;
  switch (damage) {
    case Damage::kFileChainLoop: {
      // BOUND.TXT's first cluster points at itself: its last byte would be
      // read from the wrong place.
      const std::uint32_t first = FindRawEntry(v, "BOUND.TXT")->cluster;
      SetFatEntry(v, first, first);
      break;
    }
    case Damage::kDirChainLoop: {
      // MANY's second cluster leads back to its first: the entries never end.
      const std::vector<std::uint32_t> chain = RawChain(v, FindRawEntry(v, "MANY")->cluster);
      ASSERT_GE(chain.size(), 3u);
      SetFatEntry(v, chain[1], chain[0]);
      break;
    }
    case Damage::kFileClusterOutOfRange:
    case Damage::kDirClusterOutOfRange: {
      const std::optional<RawEntry> e = FindRawEntry(v, damage == Damage::kFileClusterOutOfRange ? "BOUND.TXT" : "TREE");
      ASSERT_TRUE(e);
      std::string bytes = e->bytes;
      bytes[26] = static_cast<char>(beyond & 0xff);
      bytes[27] = static_cast<char>((beyond >> 8) & 0xff);
      if (l.type == FatType::kFat32) {
        bytes[20] = static_cast<char>((beyond >> 16) & 0xff);
        bytes[21] = static_cast<char>((beyond >> 24) & 0xff);
      }
      v.Patch(e->offset, bytes);
      break;
    }
  }
}

class FatDamaged : public testing::TestWithParam<std::tuple<RefImage, DamageCase>> {};

TEST_P(FatDamaged, NoCrashNoHangNoFalseEntries) {
  const auto& [kind, c] = GetParam();
  Fixture dir;
  const FatVolume v = BuildReference(dir, kind, /*with_many=*/true);
  const std::set<std::string> good = GoodNames(v);
  const std::vector<MdirEntry> root = WithoutLongNames(v.Mdir("::/").entries);
  Inflict(v, c.damage);
  if (HasFatalFailure()) return;
  const std::string damaged = FileHash(v.path()), outside = Outside(v);
  const std::uint64_t size = FileSize(v.path());
  auto ended = [](const RunResult& r) {
    EXPECT_FALSE(r.timed_out) << "hangs";
    EXPECT_EQ(r.term_signal, 0) << "crashes";
    EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
  };
  // Listing: every entry once per directory, none that is not on the disk.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/A", "/S", "/X"}, {"/A", "/X", "MANY"}, {"/A", "/X", "TREE"}}) {
    const RunResult r = OnImage("zlist", v, args);
    ended(r);
    std::set<std::string> seen;
    std::string last_header;
    for (std::size_t start = 0, end; (end = r.out.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = r.out.substr(start, end - start);
      if (line.starts_with(" Directory of ")) seen.clear();
      if (line.size() < 40 || line[27] != '-') continue;
      const std::string name = line.substr(0, line.find(' '));
      EXPECT_TRUE(good.count(name)) << "invented entry: " << line;
      EXPECT_TRUE(seen.insert(name).second) << "listed twice: " << line;
    }
    EXPECT_EQ(FileHash(v.path()), damaged) << "listing changed the image";
  }
  // The root's entries themselves are sound.
  EXPECT_EQ(ParseZlist(OnImage("zlist", v, {"/A", "/X"}).out).entries, root);
  if (c.damage == Damage::kDirClusterOutOfRange) {
    const RunResult r = OnImage("zlist", v, {"/A", "TREE\\*.*"});
    EXPECT_EQ(r.out.find("<DIR>"), std::string::npos) << "a directory that is not there has entries: " << r.out;
  }
  // A file whose data cannot be read whole is not called fixed or checked.
  if (c.damage == Damage::kFileChainLoop || c.damage == Damage::kFileClusterOutOfRange) {
    const RunResult r = OnImage("zfix", v, {"BOUND.TXT"});
    ended(r);
    EXPECT_EQ(r.out.find("ed A:\\BOUND.TXT"), std::string::npos) << "the damaged file was read as if whole: " << r.out;
    EXPECT_EQ(FileHash(v.path()), damaged);
  }
  // Writing runs end and stay inside the image; what was sound stays so.
  const std::string big = *v.Type("::/BIG.DAT");
  for (const auto& [program, args] :
       std::vector<std::pair<std::string, std::vector<std::string>>>{{"zfix", {"/S", "/Y", "/H", "*.*"}},
                                                                     {"zwipe", {"BOUND.TXT"}},
                                                                     {"zmake", {"MANY\\NEW", "TREE\\NEW", "NEW"}},
                                                                     {"zwipe", {"MANY\\F0001.DAT", "TREE\\A.TXT"}},
                                                                     {"zwipe", {"*.*", "/S", "/Y", "/E", "BIG.DAT"}}}) {
    SCOPED_TRACE(program + " " + args[0]);
    ended(OnImage(program, v, args));
    EXPECT_EQ(FileSize(v.path()), size);
    EXPECT_EQ(Outside(v), outside);
    EXPECT_EQ(v.Type("::/BIG.DAT"), big);
    EXPECT_EQ(v.VolumeLabel(), "ZEPHO");
  }
}

const DamageCase kDamageCases[] = {
    {"FileChainLoop", Damage::kFileChainLoop},
    {"DirectoryChainLoop", Damage::kDirChainLoop},
    {"FileClusterOutOfRange", Damage::kFileClusterOutOfRange},
    {"DirectoryClusterOutOfRange", Damage::kDirClusterOutOfRange},
};

INSTANTIATE_TEST_SUITE_P(Cases, FatDamaged, testing::Combine(testing::ValuesIn(kAllKinds), testing::ValuesIn(kDamageCases)),
                         [](const testing::TestParamInfo<std::tuple<RefImage, DamageCase>>& param) {
                           return RefName(std::get<0>(param.param)) + "_" + std::get<1>(param.param).name;
                         });

}  // namespace
}  // namespace zepho::e2e
