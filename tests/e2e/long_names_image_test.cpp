// ZEPHO_LONGNAMES=1 on a FAT image: ZLIST ends each normal entry line whose
// entry has a VFAT long name with that name, as mdir shows it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/images.h"

namespace zepho::e2e {
namespace {

// An mtools tool in a UTF-8 locale, short names in code page 437 as ZLIST
// reads them.
RunResult Mtools(const Fixture& fx, const std::string& tool, std::vector<std::string> args) {
  const std::string rc = fx.Path("mtoolsrc");
  std::ofstream(rc) << "default_codepage=437\nmtools_skip_check=1\n";
  std::string path = "/usr/bin/" + tool;
  if (access(path.c_str(), X_OK) != 0) path = tool;
  return RunProgram(path, {.args = std::move(args), .env = {{"LANG", "C.UTF-8"}, {"MTOOLSRC", rc}}, .timeout = 60s});
}

std::vector<std::string> LinesOf(const std::string& text, const char* end) {
  std::vector<std::string> lines;
  for (std::size_t p = 0, q; (q = text.find(end, p)) != std::string::npos; p = q + std::strlen(end))
    lines.push_back(text.substr(p, q - p));
  return lines;
}

TEST(LongNamesImage, VfatNamesEndTheNormalLines) {
  Fixture fx({File("IN/long file name.text", "abc"), File("IN/readme.txt", "r"), File("IN/Ärger über.txt", "xy")});
  const FatVolume v = MakeVolume(fx.Path("a.img"), Floppy144());
  const std::string image = v.MtoolsImage();
  ASSERT_EQ(Mtools(fx, "mcopy", {"-i", image, fx.Path("IN/long file name.text"), fx.Path("IN/readme.txt"),
                                 fx.Path("IN/Ärger über.txt"), "::/"}).exit_code, 0);
  ASSERT_EQ(Mtools(fx, "mmd", {"-i", image, "::/Sub Folder"}).exit_code, 0);

  // mdir's 8.3 names and the long names it shows after the time; mtools
  // keeps readme.txt's case in its short entry, so it has none.
  const RunResult mdir = Mtools(fx, "mdir", {"-i", image, "::/"});
  ASSERT_EQ(mdir.exit_code, 0) << mdir.err;
  const std::regex entry(R"(^(\S+) +(\S*) +(?:<DIR>|\d+) +\d{4}-\d\d-\d\d +\d+:\d\d  (.+)$)");
  std::map<std::string, std::string> want;
  for (const std::string& line : LinesOf(mdir.out, "\n")) {
    std::smatch m;
    if (std::regex_match(line, m, entry)) want[m[1].str() + (m[2].length() ? "." + m[2].str() : "")] = " " + m[3].str();
  }
  ASSERT_EQ(want, (std::map<std::string, std::string>{{"LONGFI~1.TEX", " long file name.text"},
                                                      {"SUBFOL~1", " Sub Folder"},
                                                      {"ÄRGERÜ~1.TXT", " Ärger über.txt"}})) << mdir.out;

  const std::vector<std::pair<std::string, std::string>> drives = {{"ZEPHO_DRIVES", "A=" + v.Target()},
                                                                   {"LANG", "C.UTF-8"}};
  auto with_long_names = drives;
  with_long_names.emplace_back("ZEPHO_LONGNAMES", "1");
  const RunResult plain = RunProgram("zlist", {.args = {"A:\\"}, .env = drives});
  const RunResult longer = RunProgram("zlist", {.args = {"A:\\"}, .env = with_long_names});
  EXPECT_EQ(longer.exit_code, 0) << longer.err;
  EXPECT_NE(plain.out.find("\r\nREADME.TXT "), std::string::npos) << plain.out;
  const std::vector<std::string> a = LinesOf(plain.out, "\r\n"), b = LinesOf(longer.out, "\r\n");
  ASSERT_EQ(a.size(), b.size()) << longer.out;
  std::map<std::string, std::string> added;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(b[i].substr(0, a[i].size()), a[i]) << longer.out;
    if (b[i].size() > a[i].size()) added[a[i].substr(0, a[i].find(' '))] = b[i].substr(a[i].size());
  }
  EXPECT_EQ(added, want) << longer.out;
}

}  // namespace
}  // namespace zepho::e2e
