// ZPICK as a batch file meets it: keys from a pipe, and at a terminal.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace zepho::e2e {
namespace {

// The help is checked in three places: alone for /?, after an "Invalid switch" line when the bad
// switch follows /? (exit 0), and not at all when the bad switch comes first (exit 255); switches
// are taken in order.
const std::string kHelp = DosLines({
    "ZPICK 1.0 -- ZEPHO Utilities",
    "",
    "",
    "ZPICK is a drop-in replacement for the DOS command \"CHOICE\". The CHOICE",
    "command is new with MS-DOS 6.0 and is intended to provide for interactive",
    "batch files.",
    "",
    "Syntax:",
    "   ZPICK {options} {text}",
    "",
    "Options:",
    "   /C[:]keys    keys to accept",
    "   /N           no prompt",
    "   /S           case sensitive",
    "   /T[:]c,nnnn  default answer, seconds to wait for answer",
    "",
    "If you do not specify which keys to accept, YN will be assumed. You may choose",
    "a default answer and the amount of time to wait for an answer (0-9999 seconds).",
    "The result is returned via the DOS error level: 1 for the first key listed, 2",
    "for the second, etc; 0 if ^C or Break is pressed; 255 if syntax error.",
    "",
    "The text prompt should be enclosed in quotation marks for best results.",
});

// One run with keys from a pipe: input is every byte fed to standard input, out is the exact
// standard output with the echoed key and CR LF, and exit_code is the error level.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
  int exit_code;
};

// The expected outputs show the prompt text, then the keys upper-cased and comma-separated in
// brackets, then "?". A listed key is echoed in upper case with CR LF, and any other key rings
// without echo. For example, /C:ync with "c" answers 3, and "\0H" rings once for the NUL and then
// takes H as the third key. End of input counts as Ctrl-C (0) unless a time-out names a listed
// key.
TEST(Zpick, KeysFromAPipe) {
  const Case cases[] = {
      {"FirstKey", {"Continue"}, "y", "Continue[Y,N]?Y\r\n", 1},
      {"SecondKey", {"Continue"}, "n", "Continue[Y,N]?N\r\n", 2},
      {"QuotedPromptKeepsItsBlank", {"\"Continue? \""}, "N", "Continue? [Y,N]?N\r\n", 2},
      {"PromptAroundASwitch", {"/C:ync", "Save changes", "/T:n,10"}, "c", "Save changes[Y,N,C]?C\r\n", 3},
      {"CaseSensitiveRingsForLowerCase", {"/S", "Go"}, "yY", "Go[Y,N]?\aY\r\n", 1},
      {"OtherKeysRingAndAreNotEchoed", {"/C:ab"}, "xq b", "[A,B]?\a\a\aB\r\n", 2},
      {"FirstOccurrenceCounts", {"/C:YNY"}, "Y", "[Y,N,Y]?Y\r\n", 1},
      {"NoKeyList", {"/N", "Go"}, "n", "GoN\r\n", 2},
      {"NothingBeforeTheWait", {"/N"}, "y", "Y\r\n", 1},
      {"EmptyKeyListOnlyCtrlC", {"/C"}, "ab\x03", "[]?\a\a", 0},
      {"CtrlC", {}, "\x03y", "[Y,N]?", 0},
      {"ExtendedKeyIsTwoKeys", {"/C:YNH"}, std::string("\0H", 2), "[Y,N,H]?\aH\r\n", 3},
      {"EndOfInputIsCtrlC", {"Sure"}, "", "Sure[Y,N]?", 0},
      {"ZeroCountAnswersAtOnce", {"/T:Y,0"}, "n", "[Y,N]?Y\r\n", 1},
      {"ZeroCountUnlistedAnswerWaitsForAKey", {"/T:X,0"}, "xn", "[Y,N]?\aN\r\n", 2},
      {"EndOfInputTakesListedAnswerWhenTimeIsUp", {"/T:N,1"}, "", "[Y,N]?N\r\n", 2},
      {"EndOfInputWithUnlistedAnswerIsCtrlC", {"/T:X,1"}, "", "[Y,N]?", 0},
      {"TypedKeyBeatsTheTimeOut", {"/T:N,9"}, "y", "[Y,N]?Y\r\n", 1},
      {"Help", {"/?"}, "", kHelp, 0},
      {"HelpThenError", {"/?", "/X"}, "", DosLines({"Invalid switch \"/X\""}) + kHelp, 0},
      {"ErrorStopsBeforeHelp", {"/x", "/?"}, "", DosLines({"Invalid switch \"/x\""}), 255},
      {"BadTimeOut", {"/t:y,x"}, "", DosLines({"Invalid timeout spec \"t:y,x\""}), 255},
      {"MissingSwitch", {"Go", "/"}, "", DosLines({"Missing switch"}), 255},
  };
  // Each case starts a new process, and the name goes with every check because a failed EXPECT
  // does not end the loop.
  for (const Case& c : cases) {
    RunResult r = RunProgram("zpick", {.args = c.args, .input = c.input});
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
  }
}

// The switches are placed after the prompt, so a tail cut at its limit would lose /T:A,0 first.
// The input "N" would then be read and the answer would become 2 instead of 3.
TEST(Zpick, LongCommandLineIsRefusedNotCut) {
  // The joined tail is the prompt, " /C:YNA /T:A,0" (14 bytes) and any
  // outer arguments; a cut would first lose the time-out at its end.
  const std::string blanks(30, ' ');
  // prompt(n) leaves room for the 14 switch bytes: prompt(255) is 241 'p's, so the joined tail is
  // exactly 255 bytes.
  const auto prompt = [](std::size_t tail_length) { return std::string(tail_length - 14, 'p'); };
  struct Long {
    std::string name;
    std::vector<std::string> args;
    // This is the byte count the one-line error must name.
    std::size_t refused_length;  // 0: taken
  } cases[] = {
      {"Exactly255", {prompt(255), "/C:YNA", "/T:A,0"}, 0},
      {"OuterBlanksDoNotCount", {blanks, prompt(255), "/C:YNA", "/T:A,0", " 	" + blanks}, 0},
      {"OneByteOver", {prompt(256), "/C:YNA", "/T:A,0"}, 256},
      {"PromptOf254", {prompt(268), "/C:YNA", "/T:A,0"}, 268},
      {"BlanksInsideCount", {blanks, prompt(200) + blanks + blanks, "/C:YNA", "/T:A,0", blanks}, 260},
  };
  for (const Long& c : cases) {
    SCOPED_TRACE(c.name);
    // "N" would answer 2 if the key were read.
    RunResult r = RunProgram("zpick", {.args = c.args, .input = "N"});
    // An accepted tail shows the whole prompt, with the outer blanks gone, and the zero count
    // answers A, the third key, before "N" is read.
    if (c.refused_length == 0) {
      EXPECT_EQ(r.out, prompt(255) + "[Y,N,A]?A\r\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exit_code, 3);
      continue;
    }
    // A refused tail prompts for nothing. It gives exactly one line on standard error and the
    // syntax-error level 255.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("zpick: ")) << r.err;
    EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    EXPECT_NE(r.err.find(" " + std::to_string(c.refused_length) + " bytes"), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_code, 255);
  }
}

TEST(Zpick, TypedKeysAtTerminal) {
  struct Typed {
    std::vector<std::string> args;
    std::string keys;
    std::string seen;  // after the prompt
    int exit_code;
  } cases[] = {
      {{"Continue"}, "y", "Continue[Y,N]?Y\n", 1},
      {{"Continue"}, "x\x03", "Continue[Y,N]?\a", 0},  // Ctrl-C: no echo, no line end
  };
  // Each case starts after the prompt and both waits, so the keys reach a running program instead
  // of racing its start-up. The terminal shows a bare LF after Seen.
  for (const Typed& t : cases) {
    PtySession s("zpick", {.args = t.args});
    ASSERT_TRUE(s.WaitFor("]?"));
    ASSERT_TRUE(s.WaitForRaw());
    s.Send(t.keys);
    RunResult r = s.Wait();
    EXPECT_EQ(r.exit_code, t.exit_code) << t.keys;
    EXPECT_EQ(Seen(s.output()), t.seen) << t.keys;
    EXPECT_TRUE(s.SettingsRestored()) << t.keys;
  }
}

// The order matters: the program is stopped, the key is queued while it cannot read, and only then
// come the interrupt and the resume. Had "y" been read first, the answer would be 1 and "Y" would
// be echoed.
TEST(Zpick, BreakDropsTypeAheadAndAnswersZero) {
  PtySession s("zpick", {.args = {"Go"}});
  ASSERT_TRUE(s.WaitFor("]?"));
  ASSERT_TRUE(s.WaitForRaw());
  // Keys typed while the program cannot read, then the break: the keys go.
  s.Signal(SIGSTOP);
  ASSERT_TRUE(s.WaitForStopped());
  s.Send("y");
  ASSERT_TRUE(s.WaitForTypeAhead());
  s.Interrupt();
  s.Signal(SIGCONT);
  RunResult r = s.Wait();
  EXPECT_EQ(r.exit_code, 0);
  // Nothing after the prompt: no echo of the dropped "y" and no line end.
  EXPECT_EQ(Seen(s.output()), "Go[Y,N]?");
  EXPECT_TRUE(s.SettingsRestored());
}

// The clock starts only when the prompt is seen, which is after the count began, so the lower
// bound of 900 ms allows for that gap.
TEST(Zpick, TimeOutAtTerminal) {
  using Clock = std::chrono::steady_clock;
  {
    // Two seconds: the answer comes after more than one and at most two.
    PtySession s("zpick", {.args = {"/T:N,2"}});
    ASSERT_TRUE(s.WaitFor("]?"));
    const auto start = Clock::now();
    // At the terminal the answer is followed by the CR the terminal adds, so "N\r" marks the
    // moment the time-out answered.
    ASSERT_TRUE(s.WaitFor("N\r", 5s));
    const auto waited = Clock::now() - start;
    RunResult r = s.Wait();
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_GT(waited, 900ms);
    EXPECT_LT(waited, 4s);  // at most two seconds, with room for a loaded machine
    EXPECT_TRUE(s.SettingsRestored());
  }
  {
    // A key outside the list rings and starts the full count again.
    PtySession s("zpick", {.args = {"/T:N,2"}});
    ASSERT_TRUE(s.WaitFor("]?"));
    ASSERT_TRUE(s.WaitForRaw());
    std::this_thread::sleep_for(500ms);  // part of the count has gone
    s.Send("x");
    // The clock restarts at the bell, not at the send, so the wait measured is the one after the
    // rejected key.
    ASSERT_TRUE(s.WaitFor("\a"));
    const auto rang = Clock::now();
    ASSERT_TRUE(s.WaitFor("N\r", 5s));
    const auto waited = Clock::now() - rang;
    RunResult r = s.Wait();
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_GT(waited, 900ms);
    // The rejected "x" is not echoed; only the bell and then the time-out's N appear.
    EXPECT_EQ(Seen(s.output()), "[Y,N]?\aN\n");
  }
}

}  // namespace
}  // namespace zepho::e2e
