// Comparing and sorting listing entries by the /O keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "zlist/zlist.h"

namespace zepho::zlist {
namespace {

ListEntry E(const char* name, std::uint64_t size = 0, std::uint32_t stamp = 0, std::uint8_t attr = 0x20) {
  ListEntry e;
  e.Name.Assign(name);
  e.Size = size;
  e.Stamp = stamp;
  e.Attributes = attr;
  return e;
}

TEST(CompareEntries, KeyLetters) {
  const std::uint32_t y1990 = 10u << 25, y2044 = 64u << 25;
  struct Case {
    ListEntry a, b;
    const char* keys;
    bool before;
  } cases[] = {
      {E("A.TXT"), E("AB"), "N", true},          // the dot sorts before letters
      {E("AB"), E("AB.C"), "N", true},           // a prefix is smaller
      {E("AB"), E("AB.C"), "n", false},
      {E("B"), E("A"), "n", true},
      {E("X", 1), E("Y", 3u << 30), "S", true},  // sizes compare unsigned
      {E("X", 1), E("Y", 3u << 30), "s", false},
      {E("X", 0, y2044), E("Y", 0, y1990), "D", false},  // 2044 is newer than 1990
      {E("X", 0, y2044), E("Y", 0, y1990), "d", true},
      {E("F"), E("D", 0, 0, 0x10), "G", false},
      {E("F"), E("D", 0, 0, 0x10), "g", true},
      {E("B", 5), E("A", 5), "SN", false},       // equal under S, N decides
      {E("A", 5), E("B", 5), "SN", true},
      {E("A", 5), E("B", 5), "S", false},        // equal under every key
      {E("A", 5), E("B", 5), "", false},
      {E("B"), E("A"), "GGGGGGGGN", false},      // only eight letters count
      {E("B"), E("A"), "GGGGGGGn", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareEntries(c.a, c.b, c.keys), c.before)
        << c.a.Name.view() << " vs " << c.b.Name.view() << " by " << c.keys;
}

TEST(SortEntries, OrdersByEveryKey) {
  std::mt19937 rng(7);
  std::vector<ListEntry> entries;
  for (int i = 0; i < 2048; ++i) {
    std::string name = "N" + std::to_string(rng() % 500);
    entries.push_back(E(name.c_str(), rng() % 50, static_cast<std::uint32_t>(rng()), rng() % 4 ? 0x20 : 0x10));
  }
  for (const char* keys : {"N", "n", "S", "sN", "D", "GN", "gS", "dSn"}) {
    std::vector<ListEntry> v = entries;
    SortEntries(v.data(), v.size(), keys);
    for (std::size_t i = 1; i < v.size(); ++i)
      ASSERT_FALSE(CompareEntries(v[i], v[i - 1], keys)) << keys << " at " << i;
  }
}

TEST(SortEntries, EqualEntriesEndWhereThePartitionLeavesThem) {
  // Not a stable sort: three files of one size come out reversed.
  std::vector<ListEntry> v = {E("A", 7), E("B", 7), E("C", 7)};
  SortEntries(v.data(), v.size(), "S");
  EXPECT_EQ(v[0].Name.view(), "C");
  EXPECT_EQ(v[1].Name.view(), "B");
  EXPECT_EQ(v[2].Name.view(), "A");
}

}  // namespace
}  // namespace zepho::zlist
