// National characters: names on images that mtools wrote in code page 437
// or 850, and UTF-8 host names, shown, typed and created in a UTF-8
// locale; in the C locale every byte passes as it did.  And the long
// names that ZEPHO_LONGNAMES=1 adds to the end of ZLIST's entry lines.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/images.h"

namespace zepho::e2e {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// An mtools tool in a UTF-8 locale with code page `cp` for short names.
RunResult Mtools(const Fixture& fx, const std::string& tool, int cp, std::vector<std::string> args) {
  const std::string rc = fx.Path("mtoolsrc" + std::to_string(cp));
  std::ofstream(rc) << "default_codepage=" << cp << "\nmtools_skip_check=1\n";
  std::string path = "/usr/bin/" + tool;
  if (access(path.c_str(), X_OK) != 0) path = tool;
  return RunProgram(path, {.args = std::move(args), .env = {{"LANG", "C.UTF-8"}, {"MTOOLSRC", rc}}, .timeout = 60s});
}

struct ImageCase {
  int cp;
  std::string host_name;  // as mcopy is given it, in UTF-8
  std::string shown;      // the 8.3 name ZLIST shows, in UTF-8
  std::string typed;      // another way of typing it that must find it
};

class CodePageImage : public testing::TestWithParam<ImageCase> {};

// mtools stores each name in the code page; ZLIST shows the same 8.3 name
// (mdir's, upper case), finds it typed in either case, and sees the same
// name on a host drive that holds the UTF-8 name.
TEST_P(CodePageImage, ShownTypedAndOnTheHostAsMtoolsWroteIt) {
  const ImageCase& c = GetParam();
  Fixture fx({Dir("HOST")});
  {
    std::ofstream(fx.Path("HOST/" + c.host_name)) << "x";
  }
  const FatVolume v = MakeVolume(fx.Path("a.img"), Floppy144());
  ASSERT_EQ(Mtools(fx, "mcopy", c.cp, {"-i", v.MtoolsImage(), fx.Path("HOST/" + c.host_name), "::/"}).exit_code, 0);
  // mtools, in the same code page, finds the file by the name ZLIST shows.
  const RunResult mdir = Mtools(fx, "mdir", c.cp, {"-b", "-i", v.MtoolsImage(), "::/" + c.shown});
  EXPECT_EQ(mdir.exit_code, 0) << mdir.err;
  EXPECT_EQ(Count(mdir.out, "\n"), 1u) << mdir.out;

  const Env env = {{"LANG", "C.UTF-8"}, {"ZEPHO_CODEPAGE", std::to_string(c.cp)},
                   {"ZEPHO_DRIVES", "A=" + v.Target() + ";C=" + fx.Path("HOST")}};
  for (const std::string& where : {std::string("A:\\"), std::string("C:\\")}) {
    for (const std::string& name : {std::string("*.*"), c.shown, c.typed}) {
      const RunResult r = RunProgram("zlist", {.args = {"/B", "/K", "/M", where + name}, .env = env});
      EXPECT_EQ(r.out, DosLines({"", c.shown, ""})) << where << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageImage,
    testing::Values(ImageCase{437, "ümlaut.txt", "ÜMLAUT.TXT", "ümlaut.txt"},
                    ImageCase{850, "ümlaut.txt", "ÜMLAUT.TXT", "ÜmLaUt.TxT"},
                    ImageCase{437, "Ärger.doc", "ÄRGER.DOC", "äRGER.doc"},
                    ImageCase{437, "ßtraße.txt", "ßTRAßE.TXT", "ßtraße.*"},
                    // 437 has no capital a circumflex: DOS and mtools write A.
                    ImageCase{437, "âme.txt", "AME.TXT", "âme.txt"},
                    ImageCase{850, "âme.txt", "ÂME.TXT", "âme.txt"},
                    ImageCase{850, "øre.txt", "ØRE.TXT", "Øre.txt"}),
    [](const testing::TestParamInfo<ImageCase>& p) { return "Case" + std::to_string(p.index); });

// What the programs write in the code page, mtools reads back in it: a
// directory made with a national name, and a deletion by a typed national
// name that takes the VFAT entry with it.
TEST(CodePage, ImagesWrittenInTheCodePageReadBackWithMtools) {
  for (int cp : {437, 850}) {
    Fixture fx({Dir("HOST"), File("HOST/Ärger.doc", "x")});
    const FatVolume v = MakeVolume(fx.Path("a.img"), Floppy144());
    ASSERT_EQ(Mtools(fx, "mcopy", cp, {"-i", v.MtoolsImage(), fx.Path("HOST/Ärger.doc"), "::/"}).exit_code, 0);
    const Env env = {{"LANG", "C.UTF-8"}, {"ZEPHO_CODEPAGE", std::to_string(cp)}, {"ZEPHO_DRIVES", "A=" + v.Target()}};

    EXPECT_EQ(RunProgram("zmake", {.args = {"A:\\Öl"}, .env = env}).exit_code, 0);
    EXPECT_EQ(RunProgram("zwipe", {.args = {"A:\\ärger.doc", "/Q"}, .env = env}).exit_code, 0);
    const RunResult mdir = Mtools(fx, "mdir", cp, {"-b", "-i", v.MtoolsImage(), "::/"});
    EXPECT_EQ(mdir.out, "::/ÖL/\n") << "code page " << cp;
    v.ExpectClean("after zmake and zwipe");
  }
}

// In the C locale the bytes of a name pass unchanged, whatever the setting
// says; the same run in a UTF-8 locale shows the characters.
TEST(CodePage, TheCLocaleLeavesBytesAsTheyAre) {
  Fixture fx({Dir("HOST"), File("HOST/über.txt", "x")});
  const FatVolume v = MakeVolume(fx.Path("a.img"), Floppy144());
  ASSERT_EQ(Mtools(fx, "mcopy", 437, {"-i", v.MtoolsImage(), fx.Path("HOST/über.txt"), "::/"}).exit_code, 0);
  const std::string drives = "A=" + v.Target() + ";C=" + fx.Path("HOST");
  for (const char* cp : {"", "850"}) {
    const RunResult c = RunProgram("zlist", {.args = {"/B", "/K", "/M", "A:\\"}, .env = {{"ZEPHO_DRIVES", drives}, {"ZEPHO_CODEPAGE", cp}}});
    EXPECT_EQ(c.out, DosLines({"", "\x9a" "BER.TXT", ""}));
  }
  // A UTF-8 host name is no DOS name in the C locale: it keeps its alias.
  const RunResult host = RunProgram("zlist", {.args = {"/B", "/K", "/M", "C:\\"}, .env = {{"ZEPHO_DRIVES", drives}}});
  EXPECT_EQ(host.out.find("\xc3"), std::string::npos) << host.out;
  EXPECT_NE(host.out.find("BER~"), std::string::npos) << host.out;
  // A UTF-8 locale that is named but not installed still means UTF-8.
  const RunResult named = RunProgram(
      "zlist", {.args = {"/B", "/K", "/M", "C:\\"}, .env = {{"ZEPHO_DRIVES", drives}, {"LANG", "xx_YY.UTF-8"}}});
  EXPECT_EQ(named.out, DosLines({"", "\u00dcBER.TXT", ""}));
  // A character the code page lacks keeps the alias in a UTF-8 locale too;
  // typed, it is matched with the long name, never with something else.
  Fixture euro({File("€uro.txt", "x"), File("URO.TXT", "y")});
  const Env utf8 = {{"LANG", "C.UTF-8"}};
  const RunResult listed = euro.Run("zlist", {.args = {"/B", "/K", "/M"}, .env = utf8});
  const std::size_t alias = listed.out.find("URO~");
  ASSERT_NE(alias, std::string::npos) << listed.out;
  const std::string alias_name = listed.out.substr(alias, listed.out.find('\r', alias) - alias);
  EXPECT_EQ(euro.Run("zlist", {.args = {"/B", "/K", "/M", "€uro.txt"}, .env = utf8}).out, DosLines({"", alias_name, ""}));
}

// A name no one could type in the code page is an alias, and the alias
// reaches it: a small u-umlaut stored by some other tool (DOS upper-cases
// it), and a Greek alpha, which 437 cannot upper-case, is never created.
TEST(CodePage, NamesNoOneCouldTypeGetAliases) {
  Fixture fx({Dir("HOST"), File("HOST/XBER.TXT", "x")});
  const FatVolume v = MakeVolume(fx.Path("a.img"), Floppy144());
  v.CopyIn({fx.Path("HOST/XBER.TXT")});
  const std::size_t at = v.Bytes().find("XBER    TXT");
  ASSERT_NE(at, std::string::npos);
  v.Patch(at, "\x81");
  const Env env = {{"LANG", "C.UTF-8"}, {"ZEPHO_DRIVES", "A=" + v.Target() + ";C=" + fx.Path("HOST")}};
  const RunResult listed = RunProgram("zlist", {.args = {"/B", "/K", "/M", "A:\\"}, .env = env});
  ASSERT_EQ(listed.out.substr(0, 6), "\r\nBER~") << listed.out;
  const std::string alias = listed.out.substr(2, listed.out.find("\r\n", 2) - 2);
  EXPECT_EQ(RunProgram("zwipe", {.args = {"A:\\" + alias, "/Q"}, .env = env}).exit_code, 0);
  EXPECT_EQ(RunProgram("zlist", {.args = {"/B", "/K", "/M", "A:\\"}, .env = env}).out, DosLines({"", ""}));
  v.ExpectClean("after deleting by the alias");

  const RunResult alpha = RunProgram("zmake", {.args = {"C:\\\u03b1"}, .env = env});
  EXPECT_EQ(alpha.out, "Unable to create \"C:\\\u03b1\"\r\n");
  EXPECT_NE(access(fx.Path("HOST/\u03b1").c_str(), F_OK), 0);
}

// ZMAKE creates on the host the name it is then listed by: the 8.3 name
// upper-cased by the code page's table (437 has no capital y-diaeresis).
TEST(CodePage, ZmakeCreatesTheNameItLists) {
  const Env utf8 = {{"LANG", "C.UTF-8"}};
  for (const auto& [typed, host] : {std::pair<std::string, std::string>{"\u00ffdir", "YDIR"},
                                    {"\u00fcber.d", "\u00dcBER.D"}}) {
    SCOPED_TRACE(host);
    Fixture fx;
    EXPECT_EQ(fx.Run("zmake", {.args = {typed}, .env = utf8}).out, "");
    EXPECT_EQ(HostOrder(fx.root()), std::vector<std::string>{host});
    EXPECT_EQ(fx.Run("zlist", {.args = {"/B", "/K", "/M"}, .env = utf8}).out, DosLines({"", host, ""}));
  }
}

// An exception typed in small national letters keeps its file, as the
// drives match names.
TEST(CodePage, ExceptionsMatchNationalLettersInEitherCase) {
  Fixture fx({File("\u00e4rger.txt", "x"), File("other.txt", "y")});
  const RunResult r = fx.Run("zwipe", {.args = {"*.*", "/E", "\u00e4r*.*", "/Y"}, .env = {{"LANG", "C.UTF-8"}}});
  EXPECT_EQ(r.out, DosLines({"", "Deleted C:\\OTHER.TXT", "   1 file deleted (1 byte)"}));
  EXPECT_TRUE(ReadFile(fx.Path("\u00e4rger.txt")).has_value());
}

TEST(CodePage, AnUnknownCodePageIsRefusedBeforeAnything) {
  Fixture fx({File("A.TXT", "x")});
  for (const char* bad : {"999", "utf8", "65001", "-437", "4370000000"}) {
    const RunResult r = fx.Run("zwipe", {.args = {"*.*", "/Y"}, .env = {{"ZEPHO_CODEPAGE", bad}}});
    EXPECT_EQ(r.exit_code, 255) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_NE(r.err.find("ZEPHO_CODEPAGE"), std::string::npos) << bad;
  }
  EXPECT_TRUE(ReadFile(fx.Path("A.TXT")).has_value());
}

// ZPICK: a typed UTF-8 character is one key of the code page, and the
// prompt and key list come back as they were typed.
TEST(CodePage, ZpickTakesATypedNationalCharacterAsOneKey) {
  const RunResult r = RunProgram("zpick", {.args = {"/C:ÄÜ", "Wählen"}, .env = {{"LANG", "C.UTF-8"}}, .input = "Ü"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "Wählen[Ä,Ü]?Ü\r\n");
}

// ZEPHO_LONGNAMES=1: the host name ends each normal line whose entry has
// one, after everything else; the other layouts and the setting's absence
// change nothing.
TEST(LongNames, HostNamesEndTheNormalLines) {
  Fixture fx({File("readme.txt", "abc"), File("README.TXT", "abcd"), File("long file name.text", "x"), Dir("Sub Dir"),
              File("DESCRIPT.ION", "README.TXT the same name\r\n")});
  const Env on = {{"ZEPHO_LONGNAMES", "1"}};
  const RunResult plain = fx.Run("zlist", {.args = {"/ON", "/Y"}});
  const RunResult longer = fx.Run("zlist", {.args = {"/ON", "/Y"}, .env = on});
  std::vector<std::string> a, b;
  for (std::size_t p = 0, q; (q = plain.out.find("\r\n", p)) != std::string::npos; p = q + 2) a.push_back(plain.out.substr(p, q - p));
  for (std::size_t p = 0, q; (q = longer.out.find("\r\n", p)) != std::string::npos; p = q + 2) b.push_back(longer.out.substr(p, q - p));
  ASSERT_EQ(a.size(), b.size()) << longer.out;
  std::vector<std::string> added;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(b[i].substr(0, a[i].size()), a[i]);
    if (b[i].size() > a[i].size()) added.push_back(a[i].substr(0, 12) + "|" + b[i].substr(a[i].size()));
  }
  // README.TXT is its own 8.3 name and has none; readme.txt's alias is
  // hashed, so only its long name is checked.
  ASSERT_EQ(added.size(), 3u) << longer.out;
  EXPECT_EQ(added[0].substr(0, 4), "LON~");
  EXPECT_EQ(added[0].substr(12), "| long file name.text");
  EXPECT_EQ(added[1].substr(12), "| readme.txt");
  EXPECT_EQ(added[2].substr(0, 4), "SUB~");
  EXPECT_EQ(added[2].substr(12), "| Sub Dir");
  for (const char* layout : {"/B", "/W", "/U"})
    EXPECT_EQ(fx.Run("zlist", {.args = {layout}, .env = on}).out, fx.Run("zlist", {.args = {layout}}).out) << layout;
  const RunResult wrong = fx.Run("zlist", {.args = {"/B"}, .env = {{"ZEPHO_LONGNAMES", "yes"}}});
  EXPECT_EQ(wrong.out, fx.Run("zlist", {.args = {"/B"}}).out);
  EXPECT_NE(wrong.err.find("ZEPHO_LONGNAMES"), std::string::npos);
}

}  // namespace
}  // namespace zepho::e2e
