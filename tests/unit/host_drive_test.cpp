// The host backend through the platform interface: a temporary tree mapped
// as drive C:, with the working directory inside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/names.h"
#include "dos/internal.h"
#include "tests/unit/temp_drive.h"

namespace zepho::dos {
namespace {

namespace fs = std::filesystem;

// Sets TZ to UTC and calls tzset before each test, so host times turn into the same DOS stamps on
// any machine. TearDown puts TZ back after the base teardown.
class HostDriveTest : public test::TempDriveTest {
 protected:
  void SetUp() override {
    TempDriveTest::SetUp();
    tz_.Set("UTC");
    tzset();
  }
  void TearDown() override {
    TempDriveTest::TearDown();
    tz_.Restore();
    tzset();
  }
  // Walks FindFirstEntry and FindNextEntry until the first code other than kOk and keys each
  // record by its 8.3 name, so a repeated name would overwrite the earlier one. order, when given,
  // records the sequence in which the search returned the names.
  std::map<std::string, FindRecord> Search(const std::string& spec, std::uint16_t mask,
                                           std::vector<std::string>* order = nullptr) {
    std::map<std::string, FindRecord> found;
    SearchState st;
    FindRecord r;
    for (ErrorCode e = FindFirstEntry(spec, mask, st, r); e == kOk; e = FindNextEntry(st, r)) {
      found[r.name.str()] = r;
      if (order) order->push_back(r.name.str());
    }
    return found;
  }
  test::SavedEnvVar tz_{"TZ"};
};

// Host names that are long, carry several dots, name a device, differ only in case, hold spaces or
// hold UTF-8 bytes each get a valid 8.3 alias. The aliases are the same whether the drive is
// mapped at its root or with the working directory in WORK. Reading each alias yields a different
// host file, which contents.size() equal to names.size() proves.
TEST_F(HostDriveTest, EveryNameShowsAsStableUnique83AndActsOnItsOwnFile) {
  std::vector<std::string> names = {"Long File Name.document", "My Documents.txt", "archive.tar.gz",
                                    "con",                     "readme.txt",       "README.TXT",
                                    "a b c",                   "x.y.z",            "caf\xc3\xa9.txt"};
  for (const std::string& n : names) Put("WORK/" + n, "content of " + n);
  Map();
  auto first = Search("C:\\WORK\\*.*", 0x37);
  Map("WORK");
  auto second = Search("*.*", 0x37);
  // The two extra entries are "." and "..", since WORK is not the drive root.
  ASSERT_EQ(first.size(), names.size() + 2);  // with "." and ".."
  for (auto& [name, rec] : first) EXPECT_TRUE(second.count(name)) << name << " changed between runs";
  // Each shown name reads back exactly its own host file.
  std::map<std::string, std::string> contents;
  for (auto& [name, rec] : second) {
    if (name == "." || name == "..") continue;
    EXPECT_TRUE(IsValid83(name)) << name;
    TextReader reader;
    ASSERT_EQ(reader.Open(name), kOk) << name;
    ShortText line;
    ASSERT_TRUE(reader.ReadLine(line));
    contents[line.str()] = name;
  }
  EXPECT_EQ(contents.size(), names.size());
  for (const std::string& n : names) EXPECT_TRUE(contents.count("content of " + n)) << n;
  // Lookups ignore case, and erasing by an alias removes exactly that file.
  std::string alias;
  // Erasing through the lower-cased alias must remove the long-named host file and only that file,
  // which the directory count, one lower than before, shows.
  for (auto& [name, rec] : second)
    if (contents["content of Long File Name.document"] == name) alias = name;
  std::string lower = alias;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(EraseFile(lower), kOk);
  EXPECT_FALSE(fs::exists(fs::path(root_) / "WORK/Long File Name.document"));
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(root_) / "WORK"), fs::directory_iterator()),
            static_cast<long>(names.size() - 1));
}

// With no stored value the attribute comes from the host: a plain file reads 0x20, mode 0444 reads
// 0x21, a directory 0x10, a FIFO 0x04, and a dot-file reads as hidden plus archive.
TEST_F(HostDriveTest, AttributesFromStoreModeAndName) {
  Put("plain.txt", "x");
  Put("ro.txt", "x", 0444);
  Put(".hidden", "x");
  Put("set.txt", "x");
  fs::create_directory(fs::path(root_) / "DIR");
  mkfifo((root_ + "/pipe").c_str(), 0644);
  Map();
  struct Case {
    const char* name;
    std::uint8_t attr;
  } cases[] = {{"PLAIN.TXT", 0x20}, {"RO.TXT", 0x21}, {"DIR", 0x10}, {"PIPE", 0x04}};
  for (const Case& c : cases) {
    std::uint8_t a = 0;
    ASSERT_EQ(GetFileAttr(c.name, a), kOk) << c.name;
    EXPECT_EQ(a, c.attr) << c.name;
  }
  auto all = Search("*.*", 0x37);
  std::string hidden_alias;
  for (auto& [name, rec] : all)
    if (rec.attr == (attr::kHidden | attr::kArchive)) hidden_alias = name;
  EXPECT_FALSE(hidden_alias.empty()) << "the dot-file reads as hidden";

  // Set, then read back in a new run; read-only also reaches the mode.
  for (std::uint8_t want : {std::uint8_t{0x02}, std::uint8_t{0x04}, std::uint8_t{0x01}, std::uint8_t{0x27},
                            std::uint8_t{0x20}}) {
    ASSERT_EQ(SetFileAttr("SET.TXT", want), kOk);
    Map();
    std::uint8_t a = 0;
    ASSERT_EQ(GetFileAttr("set.txt", a), kOk);
    EXPECT_EQ(a, want);
    struct stat st;
    stat((root_ + "/set.txt").c_str(), &st);
    EXPECT_EQ((st.st_mode & S_IWUSR) == 0, (want & attr::kReadOnly) != 0);
  }
  // A stored value is trusted only in its own form, "0x" and hex digits
  // within the attribute bits (a NUL and a binary part may follow).
  struct Stored {
    std::string value;
    std::uint8_t attr;
  } stored[] = {{"0x21", 0x21},        {"0X3", 0x03},         {std::string("0x22\0\x01\x02", 7), 0x22},
                {"-1", 0x20},          {"0x", 0x20},          {"0x" + std::string(20, '1'), 0x20},
                {"0x40", 0x20},        {"22", 0x20},          {"0x2g", 0x20},
                {"", 0x20}};
  // Only a value of the form "0x"/"0X" plus hex digits within the attribute bits is taken. "22",
  // "0x40", "0x2g", a bare "0x" and twenty digits all fall back to the plain-file 0x20.
  for (const Stored& c : stored) {
    Put("store.txt", "x");
    ASSERT_EQ(setxattr((root_ + "/store.txt").c_str(), "user.DOSATTRIB", c.value.data(), c.value.size(), 0), 0);
    Map();
    std::uint8_t a = 0;
    ASSERT_EQ(GetFileAttr("STORE.TXT", a), kOk);
    EXPECT_EQ(a, c.attr) << c.value;
  }
  // A hidden dot-file can be made visible.
  ASSERT_EQ(SetFileAttr(hidden_alias, 0x20), kOk);
  Map();
  EXPECT_EQ(Search("*.*", 0).count(hidden_alias), 1u);
}

// marked.txt gets owner write back through chmod, yet it is still refused. So erasing, opening for
// writing and creating follow the attribute, not the host permission bits, and both files keep
// their content.
TEST_F(HostDriveTest, ReadOnlyIsEnforcedEvenForRoot) {
  Put("ro.txt", "keep", 0444);
  Put("marked.txt", "keep");
  Map();
  ASSERT_EQ(SetFileAttr("MARKED.TXT", attr::kReadOnly), kOk);
  // Give the owner write permission back: the stored attribute still rules.
  chmod((root_ + "/marked.txt").c_str(), 0644);
  for (const char* name : {"RO.TXT", "MARKED.TXT"}) {
    EXPECT_EQ(EraseFile(name), kAccessDenied) << name;
    ByteFile b;
    EXPECT_EQ(b.Open(name, true), kAccessDenied) << name;
    TextWriter w;
    EXPECT_EQ(w.Create(name), kAccessDenied) << name;
  }
  EXPECT_EQ(Get("ro.txt"), "keep");
  EXPECT_EQ(Get("marked.txt"), "keep");
}

// In a subdirectory the search returns "." and ".." first. Mask 0x10 gives four entries (the dots,
// INNER and FILE.TXT) and leaves the dot-file out, while the root has no dot entries. A name
// ending in a backslash, a missing directory and an unmapped drive each find nothing.
TEST_F(HostDriveTest, SearchMasksDotsAndOrder) {
  Put("SUB/FILE.TXT", "x");
  Put("SUB/.secret", "x");
  fs::create_directory(fs::path(root_) / "SUB/INNER");
  Put("TOP.TXT", "x");
  Map();
  std::vector<std::string> order;
  auto sub = Search("C:\\SUB\\*.*", 0x10, &order);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], ".");
  EXPECT_EQ(order[1], "..");
  EXPECT_TRUE(sub.count("INNER"));
  EXPECT_TRUE(sub.count("FILE.TXT"));
  EXPECT_EQ(sub.size(), 4u);  // the hidden file needs the hidden bit
  EXPECT_EQ(Search("C:\\SUB\\*.*", 0x02).size(), 2u);  // files only: FILE.TXT and the hidden one
  auto files = Search("C:\\SUB\\*.*", 0);
  EXPECT_EQ(files.size(), 1u);
  // The root of a drive has no "." or "..".
  auto top = Search("C:\\*.*", 0x10);
  EXPECT_FALSE(top.count("."));
  EXPECT_TRUE(top.count("SUB"));
  // A directory named without wildcards is found as a directory.
  auto dir = Search("SUB", 0x17);
  ASSERT_EQ(dir.size(), 1u);
  EXPECT_EQ(dir["SUB"].attr & attr::kDirectory, attr::kDirectory);
  // Nothing past the end, and a missing directory finds nothing.
  EXPECT_TRUE(Search("C:\\NOPE\\*.*", 0x37).empty());
  EXPECT_TRUE(Search("C:\\SUB\\", 0x37).empty());
  EXPECT_TRUE(Search("Q:\\*.*", 0x37).empty());
}

// Sizes above 32 bits come through whole. Times outside the DOS range are clamped: 0 becomes
// 1980-01-01 and 7.5e9 becomes 2107-12-31 23:59:58. Seconds are stored in steps of two, so
// 733153151, which is 13:39:11 UTC, is stored as 13:39:10.
TEST_F(HostDriveTest, SizesAndTimes) {
  Put("big.dat", "");
  truncate((root_ + "/big.dat").c_str(), 5'000'000'000LL);
  Put("old.txt", "");
  Put("new.txt", "");
  Put("odd.txt", "");
  struct Case {
    const char* host;
    const char* dos;
    std::int64_t mtime;
    PackedDateTime stamp;
  } cases[] = {
      {"old.txt", "OLD.TXT", 0, PackDateTime(1980, 1, 1, 0, 0, 0)},
      {"new.txt", "NEW.TXT", 7'500'000'000LL, PackDateTime(2107, 12, 31, 23, 59, 58)},
      {"odd.txt", "ODD.TXT", 733'153'151, PackDateTime(1993, 3, 26, 13, 39, 10)},
  };
  for (const Case& c : cases) {
    // Access and modification time are both set to mtime, and the flags argument is 0.
    struct timespec ts[2] = {{c.mtime, 0}, {c.mtime, 0}};
    utimensat(AT_FDCWD, (root_ + "/" + c.host).c_str(), ts, 0);
  }
  Map();
  auto all = Search("*.*", 0);
  EXPECT_EQ(all["BIG.DAT"].size, 5'000'000'000ULL);
  for (const Case& c : cases) EXPECT_EQ(all[c.dos].stamp, c.stamp) << c.dos;
}

// MakeDir creates one level at a time: "A1\B\C" fails while B does not yet exist, then "A1\B"
// succeeds. A name that already exists in any case, a file, wildcards, CON, a name over eight
// characters (never cut, so LONGERTH must not appear), an unmapped drive and the root all fail. A
// 300-byte path returns kPathNotFound.
TEST_F(HostDriveTest, MakeDirRules) {
  Put("FILE", "x");
  fs::create_directory(fs::path(root_) / "existing");
  Map();
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"NEW", true},         {"new\\", false /* exists now */},
      {"C:\\A1", true},      {"A1\\B\\C", false},
      {"A1\\B", true},       {"EXISTING", false},
      {"FILE", false},       {"A?", false},
      {"*", false},          {"CON", false},
      {"LONGERTHAN8", false}, {"Q:\\X", false},
      {"C:\\", false},       {"TRAIL\\", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeDir(c.path) == kOk, c.ok) << c.path;
  for (const char* host : {"NEW", "A1/B", "TRAIL"}) EXPECT_TRUE(fs::is_directory(fs::path(root_) / host)) << host;
  EXPECT_FALSE(fs::exists(fs::path(root_) / "LONGERTH"));
  EXPECT_EQ(MakeDir(std::string("C:\\") + std::string(300, 'A')), kPathNotFound);
}

TEST_F(HostDriveTest, TextLineRules) {
  // CRLF, a lone CR and a lone LF each end a line, so "\r\r\n" gives "still three" and then an
  // empty line. The 300 x's come back as one 255-byte line. 0x1a ends the text, so "ignored" is
  // never read, and error() stays kOk.
  Put("in.txt", std::string("one\r\ntwo\rthree\nstill three\r\r\n") + std::string(300, 'x') + "\r\nlast\x1aignored\r\n");
  Map();
  TextReader r;
  ASSERT_EQ(r.Open("IN.TXT"), kOk);
  std::vector<std::string> lines;
  ShortText line;
  while (r.ReadLine(line)) lines.push_back(line.str());
  EXPECT_EQ(r.error(), kOk);
  std::vector<std::string> want = {"one", "two", "three", "still three", "", std::string(255, 'x'), "last"};
  EXPECT_EQ(lines, want);

  TextWriter w;
  ASSERT_EQ(w.Create("OUT.TXT"), kOk);
  w.WriteLine("a");
  w.WriteLine("");
  EXPECT_EQ(w.Close(), kOk);
  // The writer ends every line, empty ones included, with CRLF.
  EXPECT_EQ(Get("OUT.TXT"), "a\r\n\r\n");
}

// Creating DESCRIPT.I0N over a symlink is refused and leaves the target as it was. In a search a
// link reports its target's size (8, the length of "precious") with via_link set, and a dangling
// link reports 0. Erasing a link removes only the link.
TEST_F(HostDriveTest, LinksAreNeverFollowedWhereTheNameIsOurs) {
  Put("outside/target.txt", "precious");
  Put("WORK/real.txt", "x");
  fs::create_symlink(root_ + "/outside/target.txt", fs::path(root_) / "WORK/DESCRIPT.I0N");
  fs::create_symlink(root_ + "/outside/target.txt", fs::path(root_) / "WORK/link.txt");
  fs::create_symlink(root_ + "/nowhere", fs::path(root_) / "WORK/dangling");
  Map("WORK");
  TextWriter w;
  EXPECT_NE(w.Create("DESCRIPT.I0N"), kOk);
  EXPECT_EQ(Get("outside/target.txt"), "precious");
  // A link shows its target; erasing it removes the link only.
  auto all = Search("*.*", 0);
  EXPECT_EQ(all["LINK.TXT"].size, 8u);
  EXPECT_TRUE(all["LINK.TXT"].via_link);
  EXPECT_EQ(all["DANGLING"].size, 0u);
  EXPECT_EQ(EraseFile("LINK.TXT"), kOk);
  EXPECT_EQ(Get("outside/target.txt"), "precious");
}

// The tree is listed first, then sub is replaced by a link to outside. Erasing through the old
// path must fail instead of reaching outside/victim.txt.
TEST_F(HostDriveTest, DirectorySwappedForLinkIsNotEntered) {
  Put("tree/sub/victim.txt", "x");
  Put("outside/victim.txt", "precious");
  Map();
  ASSERT_EQ(Search("C:\\TREE\\*.*", 0x10).count("SUB"), 1u);
  // Swap after the directory was read, before it is entered.
  fs::rename(fs::path(root_) / "tree/sub", fs::path(root_) / "tree/old");
  fs::create_directory_symlink(root_ + "/outside", fs::path(root_) / "tree/sub");
  EXPECT_NE(EraseFile("C:\\TREE\\SUB\\VICTIM.TXT"), kOk);
  EXPECT_EQ(Get("outside/victim.txt"), "precious");
}

TEST_F(HostDriveTest, ByteFileTruncates) {
  Put("z.txt", "text\x1a\x1a");
  Map();
  ByteFile f;
  ASSERT_EQ(f.Open("Z.TXT", true), kOk);
  std::uint64_t len = 0;
  ASSERT_EQ(f.Length(len), kOk);
  EXPECT_EQ(len, 6u);
  std::uint8_t b = 0;
  // ReadByte moves the position past byte 4, so the second Seek(4) is needed for Truncate to cut
  // at the first 0x1a and leave "text".
  ASSERT_EQ(f.Seek(4), kOk);
  ASSERT_EQ(f.ReadByte(b), kOk);
  EXPECT_EQ(b, 0x1a);
  ASSERT_EQ(f.Seek(4), kOk);
  ASSERT_EQ(f.Truncate(), kOk);
  EXPECT_EQ(f.Close(), kOk);
  EXPECT_EQ(Get("z.txt"), "text");
}

// ConfigureDrives takes "letter=path" pairs separated by ';', accepts a lower-case letter and
// returns "" on success. CurrentDrive counts from 0 (C is 2), while CurrentDir counts from 1 (3 is
// C) and returns the path in aliases: each 8-byte alias puts "\INN~" at offset 8. D contains no
// working directory, so its path is "". E is unmapped, so CurrentDir(5) is false.
TEST_F(HostDriveTest, CurrentDriveAndDirectoryFollowTheWorkingDirectory) {
  Put("Long Name/Inner Dir/f", "x");
  fs::create_directory(fs::path(root_) / "other");
  fs::current_path(fs::path(root_) / "Long Name/Inner Dir");
  ASSERT_EQ(ConfigureDrives("D=" + root_ + "/other;c=" + root_), "");
  EXPECT_EQ(CurrentDrive(), 2);
  std::string dir;
  ASSERT_TRUE(CurrentDir(3, dir));
  EXPECT_EQ(dir.substr(0, 4), "LON~");
  EXPECT_EQ(dir.substr(8, 5), "\\INN~");
  ASSERT_TRUE(CurrentDir(4, dir));
  EXPECT_EQ(dir, "");
  EXPECT_FALSE(CurrentDir(5, dir));
  // Outside every mapped drive: the first mapped drive, at its root.
  fs::current_path("/");
  ASSERT_EQ(ConfigureDrives("E=" + root_ + "/other;C=" + root_), "");
  // With E listed before C, the result is still 2 (C), so "first" follows the drive letter, not
  // the order in the table.
  EXPECT_EQ(CurrentDrive(), 2);
}

// Refused: a pair without '=', no letter, two letters, the same letter twice in different case, a
// missing directory, a non-directory, a digit, and an empty path. An empty entry from a trailing
// ';' and a space before a letter are accepted.
TEST_F(HostDriveTest, MalformedDriveTablesAreRefused) {
  Put("file", "x");
  for (std::string spec : {std::string("C"), std::string("=/tmp"), std::string("CC=/tmp"),
                           std::string("C=/tmp;c=/tmp"), std::string("C=") + root_ + "/missing",
                           std::string("C=/dev/null"), std::string("1=/tmp"), std::string("C=")})
    EXPECT_NE(ConfigureDrives(spec), "") << spec;
  EXPECT_EQ(ConfigureDrives("c=/tmp; D=" + root_ + ";"), "");
}

}  // namespace
}  // namespace zepho::dos
