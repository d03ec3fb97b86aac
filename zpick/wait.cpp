// ZPICK's prompt, key wait with time-out, and answer.
#include <time.h>

#include "dos/dos.h"
#include "lib/help.h"
#include "lib/text.h"
#include "zpick/zpick.h"

namespace zepho::zpick {

namespace {

// Milliseconds until the clock's seconds value next changes.
int MillisToNextSecond() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int>(999 - ts.tv_nsec / 1000000) + 1;
}

bool InList(const ChoiceSettings& s, char c) { return Pos(std::string_view(&c, 1), s.KeyList.view()) != 0; }

class KeyWait {
 public:
  explicit KeyWait(const ChoiceSettings& s) : s_(s) {}

  // One character: typed, or the answer when the time runs out.  The end
  // of input counts as Ctrl-C, unless a time-out will give a listed answer.
  char WaitForKey() {
    if (!timed_) return Untimed();
    bool got = false;
    char c = 0;
    std::uint16_t remaining = s_.TimeoutSeconds;
    while (!got && remaining != 0) {
      const int start = dos::GetTime().second;
      do {
        // Sleeps until a key comes or the seconds value changes.
        if (!ended_ && dos::WaitForKeyOrTimeout(MillisToNextSecond())) {
          int key = dos::ReadKey(dos::KeyFunction::kDirect);
          if (key == dos::kEndOfInput) {
            ended_ = true;
            if (!InList(s_, s_.DefaultKey)) return 3;
          } else if (key != dos::kNoKey) {
            c = static_cast<char>(key);
            got = true;
          }
        } else if (ended_) {
          struct timespec nap = {0, static_cast<long>(MillisToNextSecond()) * 1000000L};
          nanosleep(&nap, nullptr);
        }
      } while (!got && dos::GetTime().second == start);
      --remaining;
    }
    return got ? c : s_.DefaultKey;
  }

  void SetTimed(bool timed) { timed_ = timed; }

 private:
  char Untimed() {
    int key = dos::ReadKey(dos::KeyFunction::kRead);
    return key == dos::kEndOfInput ? '\x03' : static_cast<char>(key);
  }

  const ChoiceSettings& s_;
  bool timed_ = false;
  bool ended_ = false;
};

int AcceptKey(const ChoiceSettings& s) {
  // Raw for the whole wait, so no key typed between two polls is echoed.
  dos::RawKeyboard raw;
  KeyWait wait(s);
  // A count of 0 whose answer is not listed would ring for ever: wait for
  // a key instead.
  wait.SetTimed(s.TimeoutActive && !(s.TimeoutSeconds == 0 && !InList(s, s.DefaultKey)));
  while (true) {
    char c = wait.WaitForKey();
    if (c == '\x03') break;
    if (!s.CaseSensitive) c = UpCase(c);
    if (InList(s, c)) {
      dos::Write(dos::InLocale(std::string_view(&c, 1)));
      dos::WriteLine();
      return Pos(std::string_view(&c, 1), s.KeyList.view());
    }
    dos::Write('\a');
  }
  const char ctrl_c = '\x03';
  return Pos(std::string_view(&ctrl_c, 1), s.KeyList.view());
}

}  // namespace

int RunChoice(ChoiceSettings& s) {
  if (s.ShowHelp) {
    WriteHelp(kHelpLines);
    return 0;
  }
  if (s.SyntaxError) return 255;
  // Typed in the locale's encoding, kept in the code page, shown as typed.
  dos::Write(dos::InLocale(s.PromptText.view()));
  if (s.ShowKeyList) dos::Write(dos::InLocale(KeyListText(s.KeyList.view())));
  return AcceptKey(s);
}

}  // namespace zepho::zpick
