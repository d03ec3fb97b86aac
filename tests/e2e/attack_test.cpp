// Hostile trees: links that loop or lead outside, names no DOS system
// would hold, paths too long to hold.  Nothing outside the named tree may
// change, and no program may act on a cut name.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace zepho::e2e {
namespace {

namespace fs = std::filesystem;

TEST(Attack, LinkLoopsAreNeverWalked) {
  Fixture fx({File("T/A/F.TXT", "text\x1a"), Link("T/A/SELF", "."), Link("T/A/UP", ".."), Link("T/A/ROOT", "/"),
              File("outside/KEEP.TXT", "keep\x1a")});
  fx.Add({Link("T/A/OUT", fx.Path("outside"))});
  const Snapshot before = fx.Snap();
  RunResult list = fx.Run("zlist", {.args = {"/S", "/B", "/K", "/M", "T"}});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out.find("KEEP.TXT"), std::string::npos) << list.out;
  // The tree below T is walked once; links to directories are shown, not entered.
  for (const char* program : {"zfix", "zwipe"}) {
    RunResult r = fx.Run(program, {.args = {"KEEP.TXT", "/S", "/Y"}, .cwd = fx.Path("T")});
    EXPECT_EQ(r.exit_code, 0) << program;
  }
  EXPECT_EQ(fx.Snap(), before);
}

// No change goes through a link: zwipe /H deletes the link itself, zfix
// leaves it alone, and the target outside stays as it was.
TEST(Attack, ChangesNeverGoThroughLinks) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    mode_t target_mode;
    bool link_gone;
    const char* out_has;  // a line the output must hold
  } cases[] = {
      {"WipeWithH", "zwipe", {"*.TXT", "/H", "/Y"}, 0444, true, "Deleted C:\\W\\LINK.TXT"},
      {"WipeWithoutH", "zwipe", {"LINK.TXT", "/Y"}, 0444, false, "Can't delete C:\\W\\LINK.TXT"},
      {"FixWithH", "zfix", {"*.TXT", "/H", "/Y"}, 0444, false, "   1 file fixed out of 1 checked"},
      {"FixWritableTarget", "zfix", {"*.*", "/S", "/Y"}, 0644, false, "   1 file fixed out of 1 checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx({File("outside/target.txt", "text\x1a\x1a").Mode(c.target_mode), File("W/REAL.TXT", "real\x1a")});
    fx.Add({Link("W/LINK.TXT", "../outside/target.txt")});
    const Snapshot before = fx.Snap();
    const RunResult r = fx.Run(c.program, {.args = c.args, .cwd = fx.Path("W")});
    EXPECT_EQ(r.exit_code, 0);
    const Snapshot after = fx.Snap();
    EXPECT_EQ(after.at("outside/target.txt"), before.at("outside/target.txt"));
    EXPECT_EQ(after.count("W/LINK.TXT") == 0, c.link_gone);
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
  }
}

// A working directory on no mapped drive has no DOS current directory:
// a name that needs one is refused before anything is listed or changed,
// while names with a drive and a full path keep working.
TEST(Attack, WorkingDirectoryOnNoDriveIsNeverGuessed) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    bool refused;
    std::vector<std::string> gone;  // below the fixture root
  } cases[] = {
      {"BareName", "zwipe", {"*.BAK", "/Y"}, true, {}},
      {"DriveWithoutFullPath", "zwipe", {"C:*.BAK", "/Y"}, true, {}},
      {"FullPathFirstThenBare", "zwipe", {"C:\\OLD.BAK", "*.BAK", "/Y"}, true, {}},
      {"ListWithoutName", "zlist", {"/B"}, true, {}},
      {"MakeBare", "zmake", {"C:\\MADE", "NEW"}, true, {}},
      {"FixBare", "zfix", {"*.*", "/Y"}, true, {}},
      {"DriveAndFullPath", "zwipe", {"C:\\*.BAK", "/Y"}, false, {"other/OLD.BAK"}},
      {"FullPathOnTheFirstDrive", "zwipe", {"\\OLD.BAK", "/Y"}, false, {"other/OLD.BAK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx({File("work/X.BAK", "x\x1a"), File("other/OLD.BAK", "old\x1a"), Dir("other/SUB")});
    const Snapshot before = fx.Snap();
    const RunResult r =
        fx.Run(c.program, {.args = c.args, .cwd = fx.Path("work"), .env = {{"ZEPHO_DRIVES", "C=" + fx.Path("other")}}});
    Snapshot expected = before;
    for (const std::string& g : c.gone) expected.erase(g);
    EXPECT_EQ(fx.Snap(), expected);
    if (c.refused) {
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(fx.Path("work")), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
      EXPECT_EQ(r.err, "");
    }
  }
  // On a drive, but too deep for a DOS path: no current directory either,
  // rather than the drive's root.
  std::string deep = "top";
  for (int i = 0; i < 30; ++i) deep += "/DIRECTRY";
  Fixture fx({File("OLD.BAK", "old\x1a"), File(deep + "/X.BAK", "x\x1a")});
  const Snapshot before = fx.Snap();
  const RunResult r = fx.Run("zwipe", {.args = {"*.BAK", "/Y"}, .cwd = fx.Path(deep)});
  EXPECT_EQ(r.exit_code, 255) << testing::PrintToString(r);
  EXPECT_EQ(fx.Snap(), before);
}

// Without ZEPHO_DRIVES drive C: is the host's /: a recursive change from
// its root is refused before anything is written, asked or changed, as
// rm --preserve-root does.  Run unprivileged and with /N, so that a wrong
// answer still deletes nothing.
TEST(Attack, RecursionFromTheHostRootIsRefused) {
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
  Fixture fx({File("W/A.TXT", "a\x1a"), Link("W/ROOT", "/")});
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string cwd;
    bool refused;
    std::string drives = {};  // ZEPHO_DRIVES, when set
    std::string dir = "C:\\";
  } cases[] = {
      {"zwipe", {"\\*.*", "/S", "/N"}, "/tmp", true},
      {"zfix", {"\\*.*", "/S", "/N"}, "/tmp", true},
      {"zwipe", {"C:\\", "/S", "/N"}, "/tmp", true},
      {"zwipe", {"C:", "/N", "/S"}, "/", true},
      {"zfix", {"..\\..\\*.*", "/S", "/N", "/Y"}, "/tmp", true},
      // Through a link to "/" on a drive below it.
      {"zwipe", {"root\\*.*", "/S", "/N"}, fx.Path("W"), true, "C=" + fx.Path("W"), "C:\\ROOT\\"},
      {"zwipe", {"\\*.*", "/N"}, "/tmp", false},
      {"zwipe", {"*.*", "/S", "/N", "/Y"}, fx.Path("W"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.program << " " << testing::PrintToString(c.args) << " in " << c.cwd);
    std::vector<std::string> args = c.args;
    std::string program = c.program;
    if (geteuid() == 0) {
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", ProgramPath(c.program)});
      program = "/usr/bin/setpriv";
    }
    RunOptions options{.args = args, .cwd = c.cwd};
    if (!c.drives.empty()) options.env = {{"ZEPHO_DRIVES", c.drives}};
    const RunResult r = RunProgram(program, options);
    if (c.refused) {
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string(c.program) + ": " + c.dir +
                           " is the root directory / of the host; a recursive run there is refused "
                           "(map a drive to a directory below it with ZEPHO_DRIVES)\n");
    } else {
      EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
      EXPECT_EQ(r.err, "");
    }
  }
}

// A description cannot drive the terminal: at a terminal its control
// bytes show as "?", while our own colours still work; into a pipe the
// bytes stay exact.
TEST(Attack, ControlBytesFromDiskNeverReachTheTerminal) {
  struct Case {
    const char* name;
    std::string description;
    std::string shown;  // at a terminal
  } cases[] = {
      {"ClipboardWrite", "a\x1b]52;c;SGVsbG8=\x07" "b", "a?]52;c;SGVsbG8=?b"},
      {"ClearScreen", "\x1b[2J\x1b[Hx", "?[2J?[Hx"},
      {"DeleteAndBackspace", "x\x7f\x08y\x01", "x??y?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx({File("A.TXT", "a"), File("DESCRIPT.ION", "a.txt " + c.description + "\r\n")});
    PtySession s("zlist", fx.Options({.args = {"/Y", "/Z", "A.TXT"}}));
    const RunResult at_terminal = s.Wait();
    EXPECT_EQ(at_terminal.exit_code, 0);
    EXPECT_NE(s.output().find(" " + c.shown + "\x1b[0m"), std::string::npos) << testing::PrintToString(s.output());
    EXPECT_NE(s.output().find("\x1b[33m"), std::string::npos) << "our own colour";
    const RunResult piped = fx.Run("zlist", {.args = {"/Y", "A.TXT"}});
    EXPECT_NE(piped.out.find(" " + c.description + "\r\n"), std::string::npos) << testing::PrintToString(piped.out);
  }
}

// The same for names, and for standard error, whose lines name host paths:
// at a terminal the control bytes show as "?", and outside a UTF-8 locale
// so do the C1 controls of 8-bit terminals (CSI 0x9B, OSC 0x9D, ST 0x9C).
TEST(Attack, ControlBytesInNamesAndProblemsNeverReachTheTerminal) {
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
  struct Case {
    const char* name;
    char kind;  // 'f' a file shown by its long name, 'd' a directory that cannot be opened,
                // 'w' the working directory, which lies on no drive
    std::string host;   // its name on disk
    std::string shown;  // at a terminal
  } cases[] = {
      {"C1ControlsInAFileName", 'f', "a\x9b" "2J\x9d" "0;T\x9c.txt", "a?2J?0;T?.txt"},
      {"DirectoryThatCannotBeOpened", 'd', "x\x1b]0;PWNED\x07", "x?]0;PWNED?"},
      {"WorkingDirectoryOnNoDrive", 'w', "w\x1b[2J", "w?[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx({c.kind == 'f' ? File(c.host, "x") : Dir(c.host), Dir("other")});
    if (c.kind == 'd') {
      ASSERT_EQ(chmod(fx.Path(c.host).c_str(), 0), 0);
    }
    RunOptions o{.args = {"/S"}};
    if (c.kind == 'f') o.env = {{"ZEPHO_LONGNAMES", "1"}};
    if (c.kind == 'w') o = {.args = {"/B"}, .cwd = fx.Path(c.host), .env = {{"ZEPHO_DRIVES", "C=" + fx.Path("other")}}};
    std::string program = ProgramPath("zlist");
    if (geteuid() == 0) {
      o.args.insert(o.args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
      program = "/usr/bin/setpriv";
    }
    PtySession s(program, fx.Options(o));
    s.Wait();
    EXPECT_NE(s.output().find(c.shown), std::string::npos) << testing::PrintToString(s.output());
    EXPECT_EQ(s.output().find(c.host), std::string::npos);
    const RunResult piped = RunProgram(program, fx.Options(o));
    EXPECT_NE((piped.out + piped.err).find(c.host), std::string::npos) << testing::PrintToString(piped);
  }
}

// Places an unprivileged user may not read are said once each on standard
// error (DOS name, host path, reason); the rest of the run goes on, and no
// date that could not be read is shown.
TEST(Attack, UnreadablePlacesAreSaidOnStandardError) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> gone;
  } cases[] = {
      {"zlist", {"/S", "/A", "W"}, {}},
      {"zwipe", {"W\\*.TXT", "/S", "/Y"}, {"W/A.TXT", "W/SUB/B.TXT"}},
      {"zfix", {"W\\*.TXT", "/S", "/Y"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Fixture fx({File("W/A.TXT", "a"), File("W/SUB/B.TXT", "b"), File("W/SECRET/S.TXT", "s").Mode(0644),
                File("W/NOX/N.TXT", "n")});
    for (const char* path : {"W", "W/A.TXT", "W/SUB", "W/SUB/B.TXT"})
      ASSERT_EQ(chown(fx.Path(path).c_str(), kNobody, kNobody), 0) << path;
    ASSERT_EQ(chmod(fx.Path("W/SECRET").c_str(), 0700), 0);
    ASSERT_EQ(chmod(fx.Path("W/NOX").c_str(), 0744), 0);  // readable, not searchable
    Snapshot expected = fx.Snap();
    for (const std::string& g : c.gone) expected.erase(g);
    std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups", ProgramPath(c.program)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunProgram("/usr/bin/setpriv", fx.Options({.args = args}));
    EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
    EXPECT_EQ(fx.Snap(), expected);
    const std::string prefix = std::string(c.program) + ": ";
    // In the order the walk meets them.
    std::vector<std::string> said;
    for (std::size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1)
      said.push_back(r.err.substr(at, end - at));
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, (std::vector<std::string>{
                        prefix + "C:\\W\\NOX (" + fx.Path("W/NOX") + "): entries cannot be examined: Permission denied",
                        prefix + "C:\\W\\SECRET (" + fx.Path("W/SECRET") +
                            "): the directory cannot be opened: Permission denied"}))
        << r.err;
    EXPECT_EQ(r.out.find("0-00-80"), std::string::npos) << r.out;
  }
}

// Few descriptors (ulimit -n 16) and a tree 100 levels deep: directory
// descriptors are closed and opened again as needed, and every directory
// is listed and walked; none is skipped or shown empty.
TEST(Attack, FewDescriptorsNeverSkipADirectory) {
  std::string deep = "D";
  for (int i = 1; i < 100; ++i) deep += "/D";
  Fixture fx({File(deep + "/BOTTOM.TXT", "b\x1a"), File("TOP.TXT", "t\x1a")});
  const std::vector<std::string> shell = {"-c", "ulimit -n 16 && exec \"$0\" \"$@\""};
  for (const char* program : {"zlist", "zfix"}) {
    SCOPED_TRACE(program);
    std::vector<std::string> args = shell;
    args.push_back(ProgramPath(program));
    for (const char* a : {"*.*", "/S", "/Y"}) args.push_back(a);
    if (std::string(program) == "zlist") args.pop_back();
    const RunResult r = fx.Run("/bin/sh", {.args = args});
    EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(r);
    EXPECT_EQ(r.err, "");
    if (std::string(program) == "zlist") {
      EXPECT_EQ(Count(r.out, " Directory of "), 101u);
      EXPECT_NE(r.out.find("BOTTOM.TXT"), std::string::npos);
    } else {
      EXPECT_NE(r.out.find("   2 files fixed out of 2 checked"), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(fx.Snap().at(deep + "/BOTTOM.TXT").content, "b");
}

TEST(Attack, DirectorySwappedForALinkOutsideWhileDeleting) {
  // A subdirectory is swapped back and forth for a link to a directory
  // outside the tree while zwipe walks it.  Whatever the timing, the
  // outside files survive.
  for (int round = 0; round < 20; ++round) {
    std::vector<Node> nodes;
    for (int d = 0; d < 30; ++d)
      for (int f = 0; f < 10; ++f) nodes.push_back(File("T/D" + std::to_string(d) + "/F" + std::to_string(f) + ".TXT", "x"));
    for (int f = 0; f < 10; ++f) nodes.push_back(File("outside/F" + std::to_string(f) + ".TXT", "precious"));
    Fixture fx;
    fx.Add(nodes);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      const fs::path victim = fx.Path("T/D29"), parked = fx.Path("T/PARKED");
      std::error_code ec;
      while (!done) {
        fs::rename(victim, parked, ec);
        fs::create_directory_symlink(fx.Path("outside"), victim, ec);
        std::this_thread::yield();
        fs::remove(victim, ec);
        fs::rename(parked, victim, ec);
      }
    });
    RunResult r = fx.Run("zwipe", {.args = {"*.*", "/S", "/Y", "/Q"}, .cwd = fx.Path("T")});
    done = true;
    swapper.join();
    EXPECT_EQ(r.exit_code, 0);
    for (int f = 0; f < 10; ++f)
      ASSERT_TRUE(fs::exists(fx.Path("outside/F" + std::to_string(f) + ".TXT"))) << "round " << round;
  }
}

TEST(Attack, HostileNamesShowAsAliasesAndActOnThemselves) {
  const std::vector<std::string> names = {"new\nline.txt", "tab\there", "esc\x1b[31mred", "bell\a",
                                          "caf\xc3\xa9", "\xff\xfe", std::string(255, 'n'), " lead", "trail.",
                                          "a;b=c+d,e"};
  Fixture fx;
  std::vector<Node> nodes;
  for (const std::string& n : names) nodes.push_back(File("H/" + n, "data:" + n));
  fx.Add(nodes);
  RunResult r = fx.Run("zlist", {.args = {"/B", "/K", "/M", "/D"}, .cwd = fx.Path("H")});
  ASSERT_EQ(r.exit_code, 0);
  // Only printable ASCII between the line ends, and one line per name.
  std::vector<std::string> shown;
  std::string line;
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(r.out[i]);
    if (c == '\r' && i + 1 < r.out.size() && r.out[i + 1] == '\n') {
      if (!line.empty()) shown.push_back(line);
      line.clear();
      ++i;
      continue;
    }
    ASSERT_TRUE(c >= 32 && c < 127) << "byte " << static_cast<int>(c) << " in the listing";
    line += static_cast<char>(c);
  }
  ASSERT_EQ(shown.size(), names.size()) << r.out;
  // Deleting each shown name removes exactly one host file, its own.
  for (const std::string& alias : shown) {
    const std::size_t before = std::distance(fs::directory_iterator(fx.Path("H")), fs::directory_iterator());
    RunResult del = fx.Run("zwipe", {.args = {alias, "/Q"}, .cwd = fx.Path("H")});
    EXPECT_EQ(del.out, "") << alias;
    EXPECT_EQ(std::distance(fs::directory_iterator(fx.Path("H")), fs::directory_iterator()), static_cast<long>(before - 1))
        << alias;
  }
}

TEST(Attack, PathsTooLongAreReportedNeverCut) {
  // C:\DEEP\DDDDDDDD\... deeper than 255 characters, a file at every level.
  std::string rel = "DEEP";
  std::vector<Node> nodes = {File("DEEP/F.TXT", "x"), File("DEEPER.TXT", "outside the walk")};
  for (int level = 0; level < 32; ++level) {
    rel += "/DDDDDDDD";
    nodes.push_back(File(rel + "/F.TXT", "x"));
  }
  Fixture fx;
  fx.Add(nodes);
  RunResult list = fx.Run("zlist", {.args = {"/S", "/U", "/K", "/M", "DEEP"}});
  EXPECT_NE(list.out.find("Path too long, ignoring dir C:\\DEEP\\DDDDDDDD"), std::string::npos) << list.out;
  RunResult wipe = fx.Run("zwipe", {.args = {"F.TXT", "/S", "/Q"}, .cwd = fx.Path("DEEP")});
  EXPECT_NE(wipe.out.find("Path too long, ignoring dir "), std::string::npos) << wipe.out;
  // Every file at a depth the walk could hold is gone; every deeper one stays.
  std::string path = fx.Path("DEEP");
  std::size_t dos_length = std::string("C:\\DEEP").size();
  int kept = 0, deleted = 0;
  while (fs::exists(path)) {
    const bool reachable = dos_length + std::string("\\F.TXT").size() <= 255;
    if (fs::exists(path + "/F.TXT")) {
      ++kept;
      EXPECT_FALSE(reachable) << path;
    } else {
      ++deleted;
      EXPECT_TRUE(reachable) << path;
    }
    path += "/DDDDDDDD";
    dos_length += 9;
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(deleted, 0);
  EXPECT_TRUE(fs::exists(fx.Path("DEEPER.TXT")));
}

}  // namespace
}  // namespace zepho::e2e
