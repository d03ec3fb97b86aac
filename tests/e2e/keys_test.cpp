// Key input, Ctrl-C and SIGINT through the platform layer, at a terminal
// and from redirected input.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace zepho::e2e {
namespace {

TEST(Keys, RedirectedInputIsHandedOutByteByByte) {
  struct Case {
    std::vector<std::string> steps;
    std::string input;
    std::string out;
    int exit_code;
  } cases[] = {
      // Escape sequences from a pipe are plain bytes; the end is reported, never waited on.
      {{"7", "8", "7", "7", "7", "6", "8"}, "ab\x1b[A", DosLines({"97", "98", "27", "91", "65", "end", "end"}), 0},
      // Ctrl-C: function 08h ends the program with 255, after what was written;
      // 07h and 06h return it.
      {{"7", "6", "8", "sNOT REACHED"}, "\x03\x03\x03", DosLines({"3", "3"}), 255},
      {{"6", "w0"}, "", DosLines({"end", "ready"}), 0},
  };
  for (const Case& c : cases) {
    RunResult r = RunProgram("keyprobe", {.args = c.steps, .input = c.input});
    EXPECT_EQ(r.out, c.out) << c.steps[0];
    EXPECT_EQ(r.exit_code, c.exit_code) << c.steps[0];
  }
}

TEST(Keys, TerminalKeysAreRawAndTerminalIsRestored) {
  PtySession s("keyprobe", {.args = {"sready", "8", "8", "8", "8", "8", "8", "7", "8"}});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.WaitFor("ready"));
  // Typed while the first read waits, so every byte meets the raw terminal:
  // no Enter needed, no echo, CR stays CR, cursor keys as 0 and a scan code,
  // Ctrl-C as byte 3 under 07h.
  ASSERT_TRUE(s.WaitForRaw());
  s.Send("x\r\x1b[B\x1b[3~\x03q");
  RunResult r = s.Wait();
  EXPECT_EQ(r.exit_code, 0);
  std::string out = Seen(s.output());
  std::string want = "120\n13\n0\n80\n0\n83\n3\n113\n";
  EXPECT_NE(out.find(want), std::string::npos) << out;
  EXPECT_EQ(out.find('x'), std::string::npos) << "keys are not echoed";
  EXPECT_TRUE(s.SettingsRestored());
}

TEST(Keys, CtrlCAtTerminalEndsFunction08With255) {
  PtySession s("keyprobe", {.args = {"sready", "8", "sNOT REACHED"}});
  ASSERT_TRUE(s.WaitFor("ready"));
  s.Send("\x03");
  RunResult r = s.Wait();
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(s.output().find("NOT REACHED"), std::string::npos);
  EXPECT_TRUE(s.SettingsRestored());
}

TEST(Keys, SigintDuringWaitEnds255AndRestoresTerminal) {
  PtySession s("keyprobe", {.args = {"sready", "8", "sNOT REACHED"}});
  ASSERT_TRUE(s.WaitFor("ready"));
  ASSERT_TRUE(s.WaitForRaw());  // inside the key wait
  s.Interrupt();
  RunResult r = s.Wait();
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(s.output().find("NOT REACHED"), std::string::npos);
  EXPECT_TRUE(s.SettingsRestored());
}

TEST(Keys, SigintAsBreakKeyDropsTypeAheadAndDeliversByte3) {
  PtySession s("keyprobe", {.args = {"b", "sready", "w-1", "7", "7"}});
  ASSERT_TRUE(s.WaitFor("ready"));
  ASSERT_TRUE(s.WaitForRaw());  // inside the timed wait
  s.Interrupt();
  ASSERT_TRUE(s.WaitFor("3\r")) << s.output();
  ASSERT_TRUE(s.WaitForRaw());  // the second key wait
  s.Send("z");
  RunResult r = s.Wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(Seen(s.output()).find("ready\nready\n3\n122\n"), std::string::npos) << s.output();
  EXPECT_TRUE(s.SettingsRestored());
}

TEST(Keys, BufferedOutputSurvivesSigint) {
  // Output into a file is buffered; what was written before the break
  // still reaches the file, and nothing after it.  Standard input is a
  // FIFO held open and empty, so the key read waits.
  Fixture fx;
  ASSERT_EQ(mkfifo(fx.Path("in").c_str(), 0600), 0);
  PtySession s("/bin/sh", {.args = {"-c", "exec \"$0\" sbefore 8 safter 0<>\"$1\" >\"$2\"", ProgramPath("keyprobe"),
                                    fx.Path("in"), fx.Path("out")}});
  // The output is flushed before every key read: once it is in the file,
  // the read has begun.
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(fx.Path("out")).value_or("").empty(); }));
  s.Interrupt();
  EXPECT_EQ(s.Wait().exit_code, 255);
  EXPECT_EQ(ReadFile(fx.Path("out")), DosLines({"before"}));
}

}  // namespace
}  // namespace zepho::e2e
