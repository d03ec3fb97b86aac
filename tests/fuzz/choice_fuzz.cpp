// ZPICK's command line: the input is the command tail.
#include <cstdint>
#include <string>

#include "zpick/zpick.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool HasLowerAscii(std::string_view s) {
  for (char c : s)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view tail = zepho::fuzz::AsText(data, size);
  zepho::zpick::ChoiceSettings s;
  zepho::zpick::ReadCommandTail(s, tail);
  // The tail is trimmed of blanks and control bytes at both ends.
  if (!s.CommandTail.empty()) {
    FUZZ_CHECK(static_cast<unsigned char>(s.CommandTail.view().front()) > 32);
    FUZZ_CHECK(static_cast<unsigned char>(s.CommandTail.view().back()) > 32);
  }
  zepho::zpick::ParseChoiceLine(s);

  FUZZ_CHECK(s.SyntaxError == !s.Message.empty());
  if (s.SyntaxError) {
    FUZZ_CHECK(s.Message == "Missing switch" || s.Message.starts_with("Invalid switch \"/") ||
               s.Message.starts_with("Invalid timeout spec \""));
    return 0;
  }
  if (!s.CaseSensitive) {
    FUZZ_CHECK(!HasLowerAscii(s.KeyList.view()));
    FUZZ_CHECK(!(s.DefaultKey >= 'a' && s.DefaultKey <= 'z'));
  }
  // A quoted prompt loses its quotes, and the prompt is never longer than
  // the tail it came from.
  FUZZ_CHECK(s.PromptText.size() <= s.CommandTail.size());
  if (!s.TimeoutActive) FUZZ_CHECK(s.TimeoutSeconds == 0);
  const std::string keys = zepho::zpick::KeyListText(s.KeyList.view());
  const std::size_t n = s.KeyList.size();
  FUZZ_CHECK(keys.size() == (n == 0 ? 3 : 2 * n + 2));
  FUZZ_CHECK(keys.front() == '[' && keys.ends_with("]?"));
  return 0;
}
