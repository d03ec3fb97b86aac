// COLORDIR: the input is the variable's value.  The scheme it gives is then
// asked for the colour of a few names with every attribute class.
#include <cstdint>
#include <string>
#include <vector>

#include "zlist/color.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::string_view kSyntaxError = "Error in COLORDIR variable";
constexpr std::string_view kTooMany = "Too many colors to handle";

bool IsBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// A sequence is an SGR sequence, cut at 12 bytes when longer.
void CheckSequence(std::string_view s) {
  FUZZ_CHECK(s.size() <= 12);
  FUZZ_CHECK(s.starts_with("\x1b["));
  if (s.size() < 12) FUZZ_CHECK(s.ends_with('m'));
  for (char c : s.substr(2))
    FUZZ_CHECK((c >= '0' && c <= '9') || c == ';' || c == 'm');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value = zepho::fuzz::AsText(data, size);
  zepho::zlist::ColorScheme scheme;
  std::vector<std::string> messages;
  zepho::zlist::ParseColorDir(value, scheme, messages);

  // A syntax error ends the parse, so it can only be the last message.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    FUZZ_CHECK(messages[i] == kSyntaxError || messages[i] == kTooMany);
    if (messages[i] == kSyntaxError) FUZZ_CHECK(i + 1 == messages.size());
  }
  if (value.size() <= 255 && IsBlank(value)) {
    // The defaults: directories and fifty extensions.
    FUZZ_CHECK(messages.empty());
    FUZZ_CHECK(scheme.Classes[1].Defined);
    FUZZ_CHECK(scheme.Table.size() == 50);
  } else {
    FUZZ_CHECK(scheme.Table.size() <= 100);
  }
  for (const auto& c : scheme.Classes) {
    if (c.Defined) CheckSequence(c.Sequence.view());
  }
  for (const auto& e : scheme.Table) {
    FUZZ_CHECK(e.Extension.size() <= 3);
    for (char ch : e.Extension.view()) FUZZ_CHECK(!(ch >= 'a' && ch <= 'z'));
    CheckSequence(e.Sequence.view());
  }

  static const char* const kNames[] = {"README.TXT", "GAME.EXE", "NOEXT", "A.B", "X.$$$", ".", ".."};
  for (const char* name : kNames) {
    for (unsigned attr = 0; attr < 0x40; attr = attr ? attr << 1 : 1) {
      std::string_view s = zepho::zlist::NameColor(scheme, name, static_cast<std::uint8_t>(attr));
      if (!s.empty()) CheckSequence(s);
    }
  }
  // Every stored extension is found again for a name that carries it (one
  // with a path separator in it cannot be an extension of a name).
  for (const auto& e : scheme.Table) {
    if (e.Extension.empty() || e.Extension.view().find_first_of("\\:") != std::string_view::npos) continue;
    std::string name = "F." + e.Extension.str();
    FUZZ_CHECK(!zepho::zlist::NameColor(scheme, name, 0).empty());
  }
  return 0;
}
