// The harness checked against plain system programs, so a failing program
// test never has to be doubted on the harness's account.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace zepho::e2e {
namespace {

// Checks the harness against ordinary system programs with known behaviour, so each assertion
// tests a promise of the harness rather than a program under test. Each test builds its own
// Fixture or PtySession, and these remove their tree or kill their child when they leave scope.
// Pipe runs go through RunProgram or Fixture::Run. Terminal runs go through PtySession, whose
// waits poll the terminal's state instead of sleeping.
TEST(Harness, CapturesExitCodeAndBothStreamsSeparately) {
  // Stdout gets CR LF and an unterminated "b", and stderr gets a separate word, so exact equality
  // shows that bytes are neither translated nor mixed between the streams.
  const RunResult r = RunProgram("/bin/sh", {.args = {"-c", "printf 'a\\r\\nb'; printf oops >&2; exit 3"}});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "a\r\nb");
  EXPECT_EQ(r.err, "oops");
  EXPECT_FALSE(r.timed_out);
}

TEST(Harness, PassesStandardInputBytesExactly) {
  // The explicit length keeps the embedded NUL, and the CR LF and 0x1a bytes must also pass
  // unchanged.
  std::string input("x\0y\r\n\x1a", 6);
  input += std::string(300000, 'z');  // more than a pipe holds: no deadlock
  EXPECT_EQ(RunProgram("/bin/cat", {.input = input}).out, input);
  // With no input the child reads /dev/null, so cat ends at once with status 0.
  const RunResult none = RunProgram("/bin/cat", {});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.exit_code, 0);
}

TEST(Harness, EnvironmentIsCleanAndFixtureIsDriveC) {
  // Set in the test process itself, so its absence in the child shows that nothing is inherited.
  setenv("ZEPHO_LEAK_CHECK", "1", 1);
  Fixture fx({Dir("WORK")});
  const RunResult r = fx.Run("/usr/bin/env", {.env = {{"EXTRA", "x y"}, {"TZ", "EST5"}}});
  unsetenv("ZEPHO_LEAK_CHECK");
  // The drive mapping is spelled "C=" followed by the fixture's host root.
  EXPECT_NE(r.out.find("ZEPHO_DRIVES=C=" + fx.root() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("LANG=C\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("EXTRA=x y\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TZ=EST5\n"), std::string::npos) << r.out;
  // The TZ given in options replaces the base TZ=UTC instead of adding a second entry.
  EXPECT_EQ(r.out.find("TZ=UTC"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ZEPHO_LEAK_CHECK"), std::string::npos) << r.out;
  EXPECT_EQ(fx.Run("/bin/pwd", {.cwd = fx.Path("WORK")}).out, fx.Path("WORK") + "\n");
  EXPECT_EQ(fx.Run("/bin/pwd", {}).out, fx.root() + "\n");
}

TEST(Harness, TimeoutKillsTheProgramAndWhatItStarted) {
  const auto start = std::chrono::steady_clock::now();
  // The background sleep keeps the output pipe open after its parent dies.
  const RunResult r = RunProgram("/bin/sh", {.args = {"-c", "sleep 30 & exec sleep 30"}, .timeout = 300ms});
  // A timed-out child is reported as killed by SIGKILL, so exit_code stays at -1.
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_EQ(r.exit_code, -1);
  // Ending well before the 30-second sleeps shows the run did not wait for the background sleep to
  // close the pipe.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Harness, MissingProgramIsReportedNotHung) {
  const RunResult r = RunProgram("no-such-program", {});
  // A program that cannot be started comes back as exit status 127, with its name on stderr.
  EXPECT_EQ(r.exit_code, 127);
  EXPECT_NE(r.err.find("no-such-program"), std::string::npos) << r.err;
}

TEST(Harness, FixtureBuildsTheDescribedTreeAndRemovesIt) {
  std::string root;
  {
    // A read-only file inside a read-only directory checks that removal still succeeds. The
    // parents of deep/er/F are made without being listed.
    Fixture fx({File("A.TXT", "hi\r\n"), Dir("RO").Mode(0555), File("RO/LOCKED", "x").Mode(0444),
                File("deep/er/F", "").MTime(315532800), Link("LNK", "deep"), Dir("EMPTY")});
    root = fx.root();
    // Against an empty snapshot every entry shows as added, in byte order of the path, so
    // upper-case names come before "deep". The default modes show as 0644 and 0755, and the link
    // shows its target without being followed.
    EXPECT_EQ(Changes({}, fx.Snap()),
              (std::vector<std::string>{
                  "+ f 0644 A.TXT 4 \"hi\\r\\n\"",
                  "+ d 0755 EMPTY",
                  "+ l LNK -> deep",
                  "+ d 0555 RO",
                  "+ f 0444 RO/LOCKED 1 \"x\"",
                  "+ d 0755 deep",
                  "+ d 0755 deep/er",
                  "+ f 0644 deep/er/F 0 \"\"",
              }));
    struct stat st {};
    ASSERT_EQ(stat(fx.Path("deep/er/F").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 315532800);
  }
  struct stat st {};
  // lstat failing on the old root shows the fixture removed its tree.
  EXPECT_NE(lstat(root.c_str(), &st), 0) << root << " was left behind";
}

TEST(Harness, ChangesShowWhatARunDidToTheTree) {
  Fixture fx({File("KEEP", "same"), File("EDIT", "old"), File("GONE", "")});
  const Snapshot before = fx.Snap();
  fx.Run("/bin/sh", {.args = {"-c", "echo new > EDIT; rm GONE; mkdir NEW; chmod 600 KEEP"}});
  // A changed entry shows as its old line removed and its new line added. KEEP appears because its
  // mode changed, though its content did not.
  EXPECT_EQ(Changes(before, fx.Snap()),
            (std::vector<std::string>{"- f 0644 EDIT 3 \"old\"", "+ f 0644 EDIT 4 \"new\\n\"",
                                      "- f 0644 GONE 0 \"\"", "- f 0644 KEEP 4 \"same\"",
                                      "+ f 0600 KEEP 4 \"same\"", "+ d 0755 NEW"}));
}

TEST(Harness, PtyRoundTripAndCtrlC) {
  PtySession pty("/bin/cat", {});
  ASSERT_TRUE(pty.started());
  pty.Send("hello\r");
  // The terminal echoes the line and cat writes it back: twice.
  ASSERT_TRUE(pty.WaitFor("hello\r\nhello\r\n")) << pty.output();
  // Nothing new arrives, so WaitFor gives false once its 100 ms are up.
  EXPECT_FALSE(pty.WaitFor("never shown", 100ms));
  pty.Send("\x03");  // the terminal turns it into SIGINT
  const RunResult r = pty.Wait(5s);
  EXPECT_EQ(r.term_signal, SIGINT);
  EXPECT_FALSE(r.timed_out);
  // cat never touches the terminal settings, so they still match the start after SIGINT.
  EXPECT_TRUE(pty.SettingsRestored());
}

TEST(Harness, PtyNoticesSettingsLeftChanged) {
  PtySession pty("/bin/sh", {.args = {"-c", "stty raw -echo; echo done"}});
  ASSERT_TRUE(pty.WaitFor("done"));
  EXPECT_EQ(pty.Wait(5s).exit_code, 0);
  // The shell exits cleanly but leaves raw mode and no echo behind. The slave side is kept open,
  // so the settings can still be read.
  EXPECT_FALSE(pty.SettingsRestored());
  EXPECT_EQ(pty.CurrentSettings().c_lflag & ECHO, 0u);
  EXPECT_NE(pty.initial_settings().c_lflag & ECHO, 0u);
}

TEST(Harness, PtyInterruptAndHangingProgram) {
  PtySession pty("/bin/sleep", {.args = {"30"}});
  pty.Interrupt();
  EXPECT_EQ(pty.Wait(5s).term_signal, SIGINT);

  // The shell ignores SIGINT, so only the timeout of Wait can end it.
  PtySession stuck("/bin/sh", {.args = {"-c", "trap '' INT; echo ready; sleep 30"}});
  ASSERT_TRUE(stuck.WaitFor("ready"));
  stuck.Interrupt();
  const RunResult r = stuck.Wait(300ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
}

// The waits for a terminal state, each seen to hold and seen not to hold.
TEST(Harness, PtyWaitsForTerminalStates) {
  {
    // The shell saves the cooked settings, goes raw and blocks reading one byte. It then restores
    // the settings and stays alive, so both states can be seen while it runs.
    PtySession pty("/bin/sh", {.args = {"-c", "saved=$(stty -g); stty raw -echo; echo raw; head -c1 >/dev/null; "
                                              "stty \"$saved\"; echo cooked; sleep 30"}});
    ASSERT_TRUE(pty.WaitFor("raw"));
    EXPECT_TRUE(pty.WaitForRaw());
    EXPECT_FALSE(pty.WaitForRestored(100ms));
    pty.Send("x");
    ASSERT_TRUE(pty.WaitFor("cooked"));
    EXPECT_TRUE(pty.WaitForRestored());
    EXPECT_FALSE(pty.WaitForRaw(100ms));
  }
  {
    // exec makes head itself the process that gets stopped, so the keys stay unread in the
    // terminal.
    PtySession pty("/bin/sh", {.args = {"-c", "stty raw -echo; echo raw; exec head -c1"}});
    ASSERT_TRUE(pty.WaitFor("raw"));
    EXPECT_FALSE(pty.WaitForStopped(100ms));
    pty.Signal(SIGSTOP);
    EXPECT_TRUE(pty.WaitForStopped());
    // Nothing reads while the reader is stopped: the keys wait in the terminal.
    EXPECT_FALSE(pty.WaitForTypeAhead(1, 100ms));
    pty.Send("ab");
    EXPECT_TRUE(pty.WaitForTypeAhead(2));
    EXPECT_FALSE(pty.WaitForTypeAhead(3, 100ms));
    pty.Signal(SIGCONT);
    EXPECT_EQ(pty.Wait().exit_code, 0);
    // Once continued, head reads the single byte "a" and writes it out. Echo is off, so the typed
    // keys are not shown.
    EXPECT_TRUE(pty.output().ends_with("a")) << pty.output();
  }
}

// The host-file helpers against what the system's own tools say.
TEST(Harness, HostFileHelpers) {
  Fixture fx({File("D/one"), File("D/two"), File("D/three"), Dir("D/sub"), File("F", "data")});
  std::string listed;
  for (const std::string& name : HostOrder(fx.Path("D"))) listed += name + "\n";
  // ls -f lists in directory order without sorting, and grep drops "." and "..", which HostOrder
  // omits too. "$0" is the directory passed after the script.
  const std::string script = "ls -f \"$0\" | grep -vx '[.][.]*'";
  EXPECT_EQ(RunProgram("/bin/sh", {.args = {"-c", script, fx.Path("D")}}).out, listed) << "directory order";

  SetMTime(fx.Path("F"), 315532800);
  EXPECT_EQ(RunProgram("/usr/bin/stat", {.args = {"-c", "%Y", fx.Path("F")}}).out, "315532800\n");

  EXPECT_EQ(DosAttr(fx.Path("F")), "");
  SetDosAttr(fx.Path("F"), "0x21");
  EXPECT_EQ(DosAttr(fx.Path("F")), "0x21");
  // The snapshot reads the same extended attribute, so the value shows in its dosattrib field.
  EXPECT_EQ(fx.Snap().at("F").dosattrib, "0x21");

  EXPECT_EQ(ReadFile(fx.Path("F")), "data");
  EXPECT_EQ(ReadFile(fx.Path("none")), std::nullopt);
  EXPECT_EQ(Numbered("F%03d.TXT", 7), "F007.TXT");
  EXPECT_EQ(Numbered("f%d.txt line %d", 12), "f12.txt line 12");
  // Every carriage return goes, including a trailing lone one.
  EXPECT_EQ(Seen("a\r\nb\r"), "a\nb");
}

}  // namespace
}  // namespace zepho::e2e
