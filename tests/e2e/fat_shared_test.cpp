// Images that other programs change while ours run, and images whose
// bookkeeping cannot be trusted: what another tool wrote during a question
// survives, a cross-linked chain never takes back clusters a file of this
// run holds, and an impossible FAT32 free count is counted anew.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/images.h"

namespace zepho::e2e {
namespace {

std::string Le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>((v >> 16) & 0xff),
          static_cast<char>((v >> 24) & 0xff)};
}

std::uint32_t U32At(const FatVolume& v, std::uint64_t at) {
  const std::string b = v.Bytes(at, 4);
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[3])) << 24);
}

bool Listed(const FatVolume& v, std::string_view dir, const std::string& name) {
  for (const MdirEntry& e : v.Mdir(dir).entries)
    if (e.name == name) return true;
  return false;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// mtools writes the image while zwipe waits at a question (mtools takes no
// lock): the next deletion must not write back a FAT sector read before
// the wait over the clusters mtools gave to its new file and directory.
TEST(FatShared, AnotherToolWritesDuringAQuestion) {
  Fixture dir({File("A.TXT", std::string(1500, 'a')), File("B.TXT", std::string(700, 'b')),
               File("C.TXT", "c"), File("new.txt", std::string(3000, 'n'))});
  const FatVolume v = MakeVolume(dir.Path("floppy.img"), Floppy144());
  v.MakeDir("::/SUB");
  v.CopyIn({dir.Path("A.TXT"), dir.Path("B.TXT"), dir.Path("C.TXT")}, "::/SUB");
  PtySession s("zwipe", {.args = {"A:\\SUB\\*.TXT", "/P"}, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}});
  ASSERT_TRUE(s.WaitFor("A.TXT   Delete (Y/N)? ")) << s.output();
  ASSERT_TRUE(s.WaitForRaw());
  s.Send("y");
  std::size_t from = s.output().size();
  ASSERT_TRUE(s.WaitFor("B.TXT   Delete (Y/N)? ", 10s, from)) << s.output();
  ASSERT_TRUE(s.WaitForRaw());
  // A.TXT's clusters are free on the disk now: mtools takes them.
  RunTool("mcopy", {"-i", v.MtoolsImage(), dir.Path("new.txt"), "::/SUB/NEW.TXT"});
  RunTool("mmd", {"-i", v.MtoolsImage(), "::/NEWDIR"});
  s.Send("y");
  from = s.output().size();
  ASSERT_TRUE(s.WaitFor("C.TXT   Delete (Y/N)? ", 10s, from)) << s.output();
  ASSERT_TRUE(s.WaitForRaw());
  s.Send("n");
  // NEW.TXT may land after the search's place in SUB and be asked about.
  from = s.output().size();
  if (s.WaitFor("NEW.TXT   Delete (Y/N)? ", 2s, from)) s.Send("n");
  const RunResult r = s.Wait();
  EXPECT_EQ(r.exit_code, 0) << s.output();
  EXPECT_FALSE(v.Type("::/SUB/A.TXT"));
  EXPECT_FALSE(v.Type("::/SUB/B.TXT"));
  EXPECT_EQ(v.Type("::/SUB/C.TXT"), "c");
  EXPECT_EQ(v.Type("::/SUB/NEW.TXT"), std::string(3000, 'n'));
  EXPECT_TRUE(Listed(v, "::/", "NEWDIR"));
  EXPECT_TRUE(v.Mdir("::/NEWDIR").ok);
  v.ExpectClean("after mtools wrote during the questions");
}

// Y\B.TXT's chain leads into X\A.TXT's cluster (a cross-link) on a full
// floppy.  Deleting A.TXT frees that cluster, the rewritten DESCRIPT.ION
// takes it, and deleting B.TXT must then stop short of it and say so once.
TEST(FatShared, CrossLinkNeverFreesWhatThisRunGaveAway) {
  Fixture dir({File("A.TXT", std::string(300, 'a')), File("B.TXT", std::string(900, 'b')),
               File("DESCRIPT.ION", "a.txt the first one\r\nkeep.txt kept line\r\n"), File("KEEP.TXT", "k")});
  const FatVolume v = MakeVolume(dir.Path("floppy.img"), Floppy144());
  v.MakeDir("::/X");
  v.MakeDir("::/Y");
  v.CopyIn({dir.Path("A.TXT")}, "::/X");
  v.CopyIn({dir.Path("B.TXT")}, "::/Y");
  v.CopyIn({dir.Path("DESCRIPT.ION"), dir.Path("KEEP.TXT")}, "::/X");
  // Every other cluster taken.
  const std::uint64_t free_bytes = v.Mdir("::/").free_bytes;
  ASSERT_GT(free_bytes, 0u);
  {
    Fixture fill({File("FILL.DAT", std::string(free_bytes, 'f'))});
    v.CopyIn({fill.Path("FILL.DAT")}, "::/");
  }
  const auto a = FindRawEntry(v, "X\\A.TXT");
  const auto b = FindRawEntry(v, "Y\\B.TXT");
  ASSERT_TRUE(a && b);
  const std::vector<std::uint32_t> b_chain = RawChain(v, b->cluster);
  ASSERT_EQ(b_chain.size(), 2u);
  // B.TXT: its first cluster, then A.TXT's; its own second one is free.
  SetFatEntry(v, b_chain[0], a->cluster);
  SetFatEntry(v, b_chain[1], 0);
  ASSERT_LT(a->cluster, b_chain[1]);  // the rewrite is given A.TXT's cluster

  PtySession s("zwipe", {.args = {"A:\\X\\A.TXT", "A:\\Y\\B.TXT", "/P"}, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}});
  ASSERT_TRUE(s.WaitFor("A.TXT   Delete (Y/N)? ")) << s.output();
  ASSERT_TRUE(s.WaitForRaw());
  s.Send("y");
  const std::size_t from = s.output().size();
  ASSERT_TRUE(s.WaitFor("B.TXT   Delete (Y/N)? ", 10s, from)) << s.output();
  ASSERT_TRUE(s.WaitForRaw());
  s.Send("y");
  const RunResult r = s.Wait();
  EXPECT_EQ(r.exit_code, 0) << s.output();
  EXPECT_FALSE(v.Type("::/X/A.TXT"));
  EXPECT_FALSE(v.Type("::/Y/B.TXT"));
  EXPECT_EQ(v.Type("::/X/DESCRIPT.ION"), "keep.txt kept line\r\n");
  const auto kept = FindRawEntry(v, "X\\DESCRIPT.ION");
  ASSERT_TRUE(kept);
  EXPECT_NE(FatEntry(v, kept->cluster), 0u);
  // The terminal shows standard error too: the damage is named once.
  EXPECT_EQ(Count(s.output(), "another file holds"), 1u) << s.output();
  v.ExpectClean("after deleting a cross-linked file");
}

// A rewrite that removes both DESCRIPT.ION and its temporary file frees the
// temporary file's clusters too: nothing is left lost.
TEST(FatShared, TemporaryFileOfARewriteIsFreed) {
  Fixture dir({File("A.TXT", "a"), File("DESCRIPT.ION", "a.txt its only line\r\n")});
  const FatVolume v = MakeVolume(dir.Path("floppy.img"), Floppy144());
  v.MakeDir("::/X");
  v.CopyIn({dir.Path("A.TXT"), dir.Path("DESCRIPT.ION")}, "::/X");
  const RunResult r =
      RunProgram("zwipe", {.args = {"A:\\X\\A.TXT"}, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}});
  EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(v.Type("::/X/A.TXT"));
  EXPECT_FALSE(v.Type("::/X/DESCRIPT.ION"));
  EXPECT_FALSE(v.Type("::/X/DESCRIPT.I0N"));
  v.ExpectClean("after a rewrite that removed the file");
}

// The FAT32 free count and next-free hint are hints: an impossible one is
// counted anew, and the first change writes the right count.
TEST(FatShared, ImpossibleFsInfoIsCounted) {
  struct Case {
    const char* name;
    std::uint32_t field;  // in the FSInfo sector
    std::uint32_t value;
  } cases[] = {
      {"FreeCountZero", 488, 0},
      {"FreeCountAboveClusterCount", 488, 0x0FFFFFF0},
      {"HintPastTheEnd", 492, 0x0FFFFFF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture dir;
    const FatVolume v = MakeVolume(dir.Path("fat32.img"), Fat32Spec());
    const FatLayout layout = ReadLayout(v);
    const std::string boot = v.Bytes(48, 2);
    const std::uint64_t fsinfo =
        (static_cast<unsigned char>(boot[0]) | (static_cast<unsigned char>(boot[1]) << 8)) *
        std::uint64_t{layout.bytes_per_sector};
    const std::uint32_t free_before = U32At(v, fsinfo + 488);
    ASSERT_LE(free_before, layout.clusters);
    ASSERT_GT(free_before, 0u);
    v.Patch(fsinfo + c.field, Le32(c.value));
    const RunResult r = RunProgram("zmake", {.args = {"A:\\GAMES"}, .env = {{"ZEPHO_DRIVES", "A=" + v.Target()}}});
    EXPECT_EQ(r.out, "") << testing::PrintToString(r);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Listed(v, "::/", "GAMES"));
    EXPECT_EQ(U32At(v, fsinfo + 488), free_before - 1);
    const std::uint32_t hint = U32At(v, fsinfo + 492);
    EXPECT_TRUE(hint >= 2 && hint < layout.clusters + 2) << hint;
    v.ExpectClean(c.name);
  }
}

}  // namespace
}  // namespace zepho::e2e
