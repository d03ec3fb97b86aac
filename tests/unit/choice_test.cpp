// ZPICK's command line: prompt text, keys, time-out and the messages.
#include <gtest/gtest.h>

#include <string>

#include "zpick/zpick.h"

namespace zepho::zpick {
namespace {

// One command tail and what parsing it must leave. Fields a row leaves out take the defaults
// below, so a row like {"/c:abc", "", "ABC"} also expects no message, no help, folded case, a
// shown key list and no time-out.
struct Case {
  const char* tail;
  std::string prompt;
  std::string keys = "YN";
  std::string message = "";
  bool help = false;
  bool case_sensitive = false;
  bool show_keys = true;
  bool timeout = false;
  // Byte 255 is the DefaultKey expected when no /T sets one.
  char answer = static_cast<char>(255);
  // The rows show the time-out read as a 16-bit count: "$ff" is hex 255, "+12" is 12 and "-1"
  // wraps to 65535, while 9999 passes and 10000 is refused.
  std::uint16_t seconds = 0;
};

TEST(ParseChoiceLine, Table) {
  // Without /S the keys and the /T answer are upper-cased, and /S works wherever it stands. An
  // unquoted prompt loses its trailing blank while a quoted one keeps it. A bare /N is cut out of
  // the prompt, leaving both spaces around it.
  const Case cases[] = {
      {"", ""},
      {" \t ", ""},
      {"/C:ync Save changes /T:n,10", "Save changes", "YNC", "", false, false, true, true, 'N', 10},
      {"Yes /N or no", "Yes  or no", "YN", "", false, false, false},
      {"\"Continue? \"", "Continue? "},
      {"Continue? ", "Continue?"},
      {"\"Yes/No\"", "Yes/No"},
      {"\"A\" \"B\"", "A\" \"B"},
      {"Continue?/N", "Continue?", "YN", "", false, false, false},
      {"/C:yn\"Go on\"", "Go on"},
      {"/c:abc", "", "ABC"},
      {"/Cabc", "", "ABC"},
      {"/C::x", "", ":X"},
      {"/C", "", ""},
      {"/S /C:yN", "", "yN", "", false, true},
      {"/C:yN /S", "", "yN", "", false, true},
      {"/Nonsense", "", "YN", "", false, false, false},
      {"/X", "", "YN", "Invalid switch \"/X\""},
      {"/x", "", "YN", "Invalid switch \"/x\""},
      {"/", "", "YN", "Missing switch"},
      {"a / b", "a ", "YN", "Missing switch"},
      {"//N", "", "YN", "Missing switch"},
      {"/T:Y,5", "", "YN", "", false, false, true, true, 'Y', 5},
      {"/TY,5", "", "YN", "", false, false, true, true, 'Y', 5},
      {"/T:Y,0", "", "YN", "", false, false, true, true, 'Y', 0},
      {"/T:Y,$1F", "", "YN", "", false, false, true, true, 'Y', 31},
      {"/T:Y,$ff", "", "YN", "", false, false, true, true, 'Y', 255},
      {"/T:Y,-1", "", "YN", "", false, false, true, true, 'Y', 65535},
      {"/T:Y,+12", "", "YN", "", false, false, true, true, 'Y', 12},
      {"/T:Y,9999", "", "YN", "", false, false, true, true, 'Y', 9999},
      {"/T::,5", "", "YN", "", false, false, true, true, ':', 5},
      {"/T,,5", "", "YN", "", false, false, true, true, ',', 5},
      {"/t:y,5", "", "YN", "", false, false, true, true, 'Y', 5},
      {"/S /t:y,5", "", "YN", "", false, true, true, true, 'y', 5},
      {"/T:Y,10000", "", "YN", "Invalid timeout spec \"T:Y,10000\""},
      {"/T:Y,", "", "YN", "Invalid timeout spec \"T:Y,\""},
      {"/T:Y5", "", "YN", "Invalid timeout spec \"T:Y5\""},
      {"/T", "", "YN", "Invalid timeout spec \"T\""},
      {"/T:", "", "YN", "Invalid timeout spec \"T:\""},
      {"/T:Y,5s", "", "YN", "Invalid timeout spec \"T:Y,5s\""},
      {"/T:Y,$", "", "YN", "Invalid timeout spec \"T:Y,$\""},
      {"/T:Y,-", "", "YN", "Invalid timeout spec \"T:Y,-\""},
      {"/T:Y,$G", "", "YN", "Invalid timeout spec \"T:Y,$G\""},
      {"/t:y,x", "", "YN", "Invalid timeout spec \"t:y,x\""},
      {"/? /X", "", "YN", "Invalid switch \"/X\"", true},
      {"/X /?", "", "YN", "Invalid switch \"/X\"", false},
      {"/?", "", "YN", "", true},
  };
  // Each tail goes through ReadCommandTail and then ParseChoiceLine on the same settings. A row
  // with a message is an error row: only Message, SyntaxError and ShowHelp are compared for it.
  for (const Case& c : cases) {
    ChoiceSettings s;
    ReadCommandTail(s, c.tail);
    ParseChoiceLine(s);
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(s.Message, c.message);
    EXPECT_EQ(s.SyntaxError, !c.message.empty());
    // /? counts only when it comes before the first bad switch: "/? /X" expects help, "/X /?" does
    // not.
    EXPECT_EQ(s.ShowHelp, c.help);
    if (!c.message.empty()) continue;
    EXPECT_EQ(s.PromptText.str(), c.prompt);
    EXPECT_EQ(s.KeyList.str(), c.keys);
    EXPECT_EQ(s.CaseSensitive, c.case_sensitive);
    EXPECT_EQ(s.ShowKeyList, c.show_keys);
    EXPECT_EQ(s.TimeoutActive, c.timeout);
    EXPECT_EQ(s.DefaultKey, c.answer);
    EXPECT_EQ(s.TimeoutSeconds, c.seconds);
  }
}

// The 255-character limit applies after leading and trailing blanks are dropped. tail255 is 248
// 'p's plus the 7 characters of " /T:A,0", which stays accepted even with 154 outer bytes on each
// side. One more character makes 256, which is too long.
TEST(ReadCommandTail, OuterBlanksGoBeforeTheLengthCounts) {
  // Control bytes, NUL included, are outer blanks as well.
  const std::string outer = std::string(150, ' ') + std::string("\t\0\x1F ", 4);
  const std::string tail255 = std::string(248, 'p') + " /T:A,0";
  const struct {
    std::string tail;
    std::size_t length;
    bool too_long;
  } cases[] = {
      {tail255, 255, false},
      {outer + tail255 + outer, 255, false},
      {tail255 + "0", 256, true},
      {outer + "p" + outer + tail255 + outer, 255 + 1 + outer.size(), true},
  };
  // In the last row the outer bytes between "p" and tail255 are inner, so they count: 1 + 154 +
  // 255. A too-long tail leaves CommandTail empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail.size());
    ChoiceSettings s;
    ReadCommandTail(s, c.tail);
    EXPECT_EQ(s.TailLength, c.length);
    EXPECT_EQ(s.TailTooLong, c.too_long);
    EXPECT_EQ(s.CommandTail.str(), c.too_long ? "" : tail255);
  }
}

// The key list is bracketed, comma-separated and ends in "?". Repeated keys are kept, and an empty
// list still gives "[]?".
TEST(ParseChoiceLine, KeyListText) {
  EXPECT_EQ(KeyListText("YN"), "[Y,N]?");
  EXPECT_EQ(KeyListText(""), "[]?");
  EXPECT_EQ(KeyListText("YNY"), "[Y,N,Y]?");
}

}  // namespace
}  // namespace zepho::zpick
