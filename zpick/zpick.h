// ZPICK: asks for one key of a list and returns its position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dos/shorttext.h"

namespace zepho::zpick {

struct ChoiceSettings {
  bool ShowHelp = false;
  bool SyntaxError = false;
  bool CaseSensitive = false;
  bool TimeoutActive = false;
  bool ShowKeyList = true;
  // Over 255 bytes after its outer blanks: refused rather than cut, since
  // the cut would drop the switches at its end.
  bool TailTooLong = false;
  std::size_t TailLength = 0;  // after the outer blanks
  std::uint16_t TimeoutSeconds = 0;
  char DefaultKey = static_cast<char>(255);
  ShortText CommandTail;
  ShortText KeyList{"YN"};
  ShortText PromptText;
  std::string Message;  // the syntax error line, if any
};

// Defaults, and the command tail trimmed of blanks and control characters;
// a tail still too long for CommandTail leaves it empty and TailTooLong set.
void ReadCommandTail(ChoiceSettings& s, std::string_view tail);
// The line for a tail that is too long, without the program name.
std::string TailTooLongText(std::size_t length);
// Scans the tail; stops at the first syntax error (Message set).
void ParseChoiceLine(ChoiceSettings& s);
// "[Y,N]?" for the key list YN.
std::string KeyListText(std::string_view keys);
// The whole run after the parse: help, error, or prompt and wait.  Returns
// the exit code.
int RunChoice(ChoiceSettings& s);

extern const char* const kHelpLines[];

}  // namespace zepho::zpick
