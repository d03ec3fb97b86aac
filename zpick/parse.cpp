// The command line of ZPICK: prompt text and switches, scanned as one text.
#include <cctype>

#include "lib/text.h"
#include "zpick/zpick.h"

namespace zepho::zpick {

namespace {

// A count of 1 to 4 characters: optional sign, then decimal digits or "$"
// and hexadecimal digits.  Kept in 16 bits, so -1 means 65535.
bool ParseCount(std::string_view text, std::uint16_t& value) {
  // A count such as "-1" gives v = 1, then 0x10000 - 1 = 65535, and "$FF" gives 255; five or more
  // characters are refused, so decimal reaches at most 9999 and "$FFF" 4095.
  if (text.empty() || text.size() > 4) return false;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= text.size()) return false;
  std::uint32_t v = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
      // The digit is upper-cased first, so 'a' and 'A' both give 10.
      digit = std::toupper(c) - 'A' + 10;
    } else {
      return false;
    }
    v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  // "-0" gives 0x10000, which the mask at the next line turns back into 0.
  if (negative) v = 0x10000u - (v & 0xFFFFu);
  value = static_cast<std::uint16_t>(v & 0xFFFFu);
  return true;
}

bool ApplyTimeout(ChoiceSettings& s, std::string_view token) {
  // Takes "T:Y,10" or "TY,10": the answer key is the character after the optional colon, at index
  // 2 or 1.
  std::size_t answer = (token.size() > 1 && token[1] == ':') ? 2 : 1;
  if (answer >= token.size()) return false;
  // A comma must follow the key directly; "T:Y," passes here but leaves an empty count, which
  // ParseCount refuses.
  if (answer + 1 >= token.size() || token[answer + 1] != ',') return false;
  std::uint16_t count = 0;
  if (!ParseCount(token.substr(answer + 2), count)) return false;
  s.DefaultKey = token[answer];
  s.TimeoutSeconds = count;
  s.TimeoutActive = true;
  return true;
}

void Fail(ChoiceSettings& s, std::string message) {
  s.Message = std::move(message);
  s.SyntaxError = true;
}

// StripRight and StripLeft on the whole tail: theirs would be cut to 255
// bytes first.
std::string_view Strip(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  return text;
}

}  // namespace

void ReadCommandTail(ChoiceSettings& s, std::string_view tail) {
  // Every field goes back to its default, so nothing from an earlier call survives, including the
  // YN key list.
  s = ChoiceSettings{};
  const std::string_view stripped = Strip(tail);
  s.TailLength = stripped.size();
  // Refused rather than cut, so CommandTail stays empty and ParseChoiceLine then finds no switch
  // at all.
  if (stripped.size() > s.CommandTail.capacity()) {
    s.TailTooLong = true;
    return;
  }
  s.CommandTail.Assign(stripped);
}

std::string TailTooLongText(std::size_t length) {
  return "the command line is " + std::to_string(length) +
         " bytes long after its outer blanks, and at most " + std::to_string(ShortText::kMaxCapacity) +
         " are read: nothing was asked, so that no switch is lost; shorten the prompt";
}

void ParseChoiceLine(ChoiceSettings& s) {
  const std::string_view tail = s.CommandTail.view();
  // A slash between quotes is prompt text, not a switch; the quotes themselves are kept until the
  // prompt is trimmed after the scan.
  bool in_quotes = false;
  std::size_t i = 0;
  while (i < tail.size()) {
    const char c = tail[i];
    if (c == '"') {
      in_quotes = !in_quotes;
      s.PromptText += c;
      ++i;
      continue;
    }
    if (c != '/' || in_quotes) {
      s.PromptText += c;
      ++i;
      continue;
    }
    ++i;
    // A switch ends at a blank, a slash or a quote, so "/C:AB/N" reads as two switches; the blanks
    // between switches are added to PromptText.
    std::size_t end = tail.find_first_of(" /\"", i);
    std::string_view token = tail.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    // A slash at the end, or followed by a blank, slash or quote, names no switch.
    if (token.empty()) {
      Fail(s, "Missing switch");
      return;
    }
    i += token.size();
    // Only the first letter chooses the switch, so "/NX" acts as /N and the rest of the token is
    // dropped.
    switch (UpCase(token[0])) {
      case '?':
        s.ShowHelp = true;
        break;
      case 'C': {
        std::string_view keys = token.substr(1);
        // "/C:ABC" and "/CABC" give the same list; a bare "/C" leaves the list empty.
        if (!keys.empty() && keys[0] == ':') keys.remove_prefix(1);
        s.KeyList.Assign(keys);
        break;
      }
      case 'N':
        s.ShowKeyList = false;
        break;
      case 'S':
        s.CaseSensitive = true;
        break;
      case 'T':
        if (!ApplyTimeout(s, token)) {
          Fail(s, "Invalid timeout spec \"" + std::string(token) + "\"");
          return;
        }
        break;
      default:
        Fail(s, "Invalid switch \"/" + std::string(1, token[0]) + "\"");
        return;
    }
  }
  // Blanks added between switches are trimmed here; then one leading quote is removed, and a
  // trailing quote only when a leading one was, so "\"Go on\"" becomes Go on.
  s.PromptText = StripLeft(StripRight(s.PromptText.view()).view());
  std::string_view p = s.PromptText.view();
  if (!p.empty() && p.front() == '"') {
    p.remove_prefix(1);
    if (!p.empty() && p.back() == '"') p.remove_suffix(1);
    s.PromptText = ShortText(p);
  }
  // Upper-cased here because AcceptKey upper-cases each typed key before it searches the list.
  if (!s.CaseSensitive) {
    s.KeyList = UpperCase(s.KeyList.view());
    s.DefaultKey = UpCase(s.DefaultKey);
  }
}

// "YN" gives "[Y,N]?", and an empty list gives "[]?".
std::string KeyListText(std::string_view keys) {
  std::string text = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) text += ',';
    text += keys[i];
  }
  return text + "]?";
}

const char* const kHelpLines[] = {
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
    nullptr,
};

}  // namespace zepho::zpick
