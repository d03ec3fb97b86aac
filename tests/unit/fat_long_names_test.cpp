// VFAT long names of entries on a FAT image, as searches give them with
// long names on: small FAT12 images written slot by slot, sound chains and
// damaged ones.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"
#include "tests/unit/temp_drive.h"

namespace zepho::dos {
namespace {

using RawSlot = std::array<std::uint8_t, 32>;
using Listing = std::vector<std::pair<std::string, std::string>>;  // 8.3 name, long name

RawSlot ShortSlot(const char (&name11)[12], std::uint8_t attr = attr::kArchive) {
  RawSlot s{};
  for (int i = 0; i < 11; ++i) s[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(name11[i]);
  s[11] = attr;
  return s;
}

// Worked out here, not taken from the code under test.
std::uint8_t Checksum(const RawSlot& s) {
  unsigned sum = 0;
  for (int i = 0; i < 11; ++i) sum = ((((sum & 1) << 7) | (sum >> 1)) + s[static_cast<std::size_t>(i)]) & 0xFF;
  return static_cast<std::uint8_t>(sum);
}

// The long-name slots of `name` for `short_slot` in disk order (the last
// part, marked 0x40, first): the name ends in 0x0000 unless it fills its
// last part, and 0xFFFF pads the rest.
std::vector<RawSlot> LongParts(const std::u16string& name, const RawSlot& short_slot) {
  static constexpr int kUnitAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  const std::size_t count = (name.size() + 12) / 13;
  std::vector<RawSlot> parts;
  for (std::size_t n = count; n >= 1; --n) {
    RawSlot s{};
    s[0] = static_cast<std::uint8_t>(n | (n == count ? 0x40 : 0));
    s[11] = 0x0F;
    s[13] = Checksum(short_slot);
    for (std::size_t k = 0; k < 13; ++k) {
      const std::size_t i = (n - 1) * 13 + k;
      const char16_t u = i < name.size() ? name[i] : i == name.size() ? u'\0' : u'\xFFFF';
      s[static_cast<std::size_t>(kUnitAt[k])] = static_cast<std::uint8_t>(u);
      s[static_cast<std::size_t>(kUnitAt[k]) + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    parts.push_back(s);
  }
  return parts;
}

void Append(std::vector<RawSlot>& to, const std::vector<RawSlot>& slots) { to.insert(to.end(), slots.begin(), slots.end()); }

// A FAT12 volume of 16 sectors: one FAT, a root of 64 slots holding
// `root`, 10 empty clusters.
std::string Image(const std::vector<RawSlot>& root) {
  std::string img(16 * 512, '\0');
  const unsigned char boot[] = {0xEB, 0x3C, 0x90, 'Z', 'E', 'P', 'H', 'O', ' ', ' ', ' ',
                                0x00, 0x02,  // bytes per sector
                                0x01,        // sectors per cluster
                                0x01, 0x00,  // reserved sectors
                                0x01,        // FATs
                                0x40, 0x00,  // root slots
                                0x10, 0x00,  // sectors
                                0xF8,        // media
                                0x01, 0x00};  // sectors per FAT
  img.replace(0, sizeof boot, reinterpret_cast<const char*>(boot), sizeof boot);
  img[510] = '\x55';
  img[511] = '\xAA';
  img.replace(512, 3, "\xF8\xFF\xFF");
  EXPECT_LE(root.size(), 64u);
  for (std::size_t i = 0; i < root.size(); ++i)
    img.replace(1024 + 32 * i, 32, reinterpret_cast<const char*>(root[i].data()), 32);
  return img;
}

class FatLongNamesTest : public test::TempDriveTest {
 protected:
  void TearDown() override {
    SetLongNames(false);
    TempDriveTest::TearDown();
  }
  // Every entry of the root of `root` as drive A:, labels too.
  Listing List(const std::vector<RawSlot>& root, bool long_names = true) {
    const std::string file = "v" + std::to_string(++images_) + ".img";
    Put(file, Image(root));
    EXPECT_EQ(ConfigureDrives("A=" + root_ + "/" + file), "");
    SetLongNames(long_names);
    Listing got;
    SearchState st;
    FindRecord r;
    for (ErrorCode e = FindFirstEntry("A:\\*.*", attr::kAll, st, r); e == kOk; e = FindNextEntry(st, r))
      got.emplace_back(r.name.str(), r.long_name);
    return got;
  }
  int images_ = 0;
};

TEST_F(FatLongNamesTest, SoundChainsGiveTheirNamesInUtf8) {
  const RawSlot label = ShortSlot("ZEPHO DISK ", attr::kVolume);
  const RawSlot longfi = ShortSlot("LONGFI~1TEX"), plain = ShortSlot("PLAIN   TXT"), arger = ShortSlot("RGERBE~1TXT"),
                same = ShortSlot("README  TXT"), cased = ShortSlot("CASED   TXT"), full = ShortSlot("THIRTE~1CHA"),
                sub = ShortSlot("SUB        ", attr::kDirectory);
  std::vector<RawSlot> root;
  Append(root, LongParts(u"a label's own", label));  // never the label's name
  root.push_back(label);
  Append(root, LongParts(u"long file name.text", longfi));
  root.push_back(longfi);
  root.push_back(plain);
  Append(root, LongParts(u"\u00C4rger \u00FCber \U0001F600.txt", arger));
  root.push_back(arger);
  Append(root, LongParts(u"README.TXT", same));
  root.push_back(same);
  Append(root, LongParts(u"Cased.txt", cased));
  root.push_back(cased);
  Append(root, LongParts(u"thirteen.char", full));  // one whole part: no 0x0000
  root.push_back(full);
  Append(root, LongParts(u"Sub Folder", sub));
  root.push_back(sub);

  const Listing want = {{"ZEPHO DI.SK", ""},
                        {"LONGFI~1.TEX", "long file name.text"},
                        {"PLAIN.TXT", ""},
                        {"RGERBE~1.TXT", "\xC3\x84rger \xC3\xBC" "ber \xF0\x9F\x98\x80.txt"},
                        {"README.TXT", ""},
                        {"CASED.TXT", "Cased.txt"},
                        {"THIRTE~1.CHA", "thirteen.char"},
                        {"SUB", "Sub Folder"}};
  EXPECT_EQ(List(root), want);

  Listing off = want;
  for (auto& entry : off) entry.second.clear();
  EXPECT_EQ(List(root, /*long_names=*/false), off);
}

// A chain that is not whole and sound gives no long name; the entry is
// still found by its 8.3 name.  The chain starts at the directory's first
// slot, so a walk past it would leave the directory.
TEST_F(FatLongNamesTest, DamagedChainsGiveNoLongName) {
  using Parts = std::vector<RawSlot>;
  const std::u16string kName = u"a name of three parts, 31 long";
  struct Case {
    const char* what;
    std::u16string name;
    std::function<void(Parts&)> damage;
    std::string want;
  };
  const Case cases[] = {
      {"sound", kName, [](Parts&) {}, "a name of three parts, 31 long"},
      {"wrong checksum", kName, [](Parts& p) { p[1][13] ^= 1; }, ""},
      {"first part missing", kName, [](Parts& p) { p.erase(p.begin()); }, ""},
      {"middle part missing", kName, [](Parts& p) { p.erase(p.begin() + 1); }, ""},
      {"no 0x40 mark", kName, [](Parts& p) { p[0][0] &= 0x3F; }, ""},
      {"parts out of order", kName, [](Parts& p) { std::swap(p[1], p[2]); }, ""},
      {"part deleted", kName, [](Parts& p) { p[1][0] = 0xE5; }, ""},
      {"stray bit in a number", kName, [](Parts& p) { p[2][0] |= 0x20; }, ""},
      {"control character", u"bell\x0007.txt", [](Parts&) {}, ""},
      {"lone high surrogate", u"ab\xD83D.txt", [](Parts&) {}, ""},
      {"lone low surrogate", u"ab\xDE00.txt", [](Parts&) {}, ""},
      {"high surrogate last", u"abc\xD83D", [](Parts&) {}, ""},
      {"surrogates reversed", u"ab\xDE00\xD83D.txt", [](Parts&) {}, ""},
      {"empty name", u"x", [](Parts& p) { p[0][1] = 0; }, ""},
      {"21 parts", std::u16string(261, u'n'), [](Parts&) {}, ""},
      {"256 characters", std::u16string(256, u'n'), [](Parts&) {}, ""},
      {"255 characters", std::u16string(255, u'n'), [](Parts&) {}, std::string(255, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RawSlot entry = ShortSlot("DAMAGE~1TXT");
    Parts root = LongParts(c.name, entry);
    c.damage(root);
    root.push_back(entry);
    EXPECT_EQ(List(root), (Listing{{"DAMAGE~1.TXT", c.want}}));
  }
}

}  // namespace
}  // namespace zepho::dos
