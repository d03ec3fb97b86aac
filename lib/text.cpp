#include "lib/text.h"

#include <cstddef>

#include "dos/dos.h"

namespace zepho {

namespace {

// Set once from /L while the options are read; the programs are single-threaded.
bool lower_case_names = false;

bool IsSpace(char c) { return c == ' '; }
// Control bytes count as blank too; bytes 128..255 do not.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

template <typename Blank>
ShortText TrimFront(std::string_view text, Blank blank) {
  std::size_t i = 0;
  while (i < text.size() && blank(text[i])) ++i;
  return ShortText(text.substr(i));
}

template <typename Blank>
ShortText TrimBack(std::string_view text, Blank blank) {
  std::size_t n = text.size();
  while (n > 0 && blank(text[n - 1])) --n;
  return ShortText(text.substr(0, n));
}

}  // namespace

ShortText TrimLeft(std::string_view text) { return TrimFront(text, IsSpace); }
ShortText TrimRight(std::string_view text) { return TrimBack(text, IsSpace); }
ShortText StripLeft(std::string_view text) { return TrimFront(text, IsBlankOrControl); }
ShortText StripRight(std::string_view text) { return TrimBack(text, IsBlankOrControl); }

ShortText Replicate(int count, std::string_view text) {
  ShortText result;
  if (text.empty()) return result;
  for (int i = 0; i < count && result.size() < result.capacity(); ++i) result.Append(text);
  return result;
}

ShortText UpperCase(std::string_view text) { return ShortText(UpperCaseString(text)); }

void SetLowerCaseNames(bool on) { lower_case_names = on; }

std::string DisplayCase(std::string_view name) {
  return dos::Shown(lower_case_names ? LowerCaseString(name) : UpperCaseString(name));
}

std::string GroupThousands(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string result;
  result.reserve(digits.size() + digits.size() / 3);
  // The first group holds the one to three digits left over on the left.
  std::size_t lead = digits.size() % 3;
  if (lead == 0) lead = 3;
  result.append(digits, 0, lead);
  for (std::size_t i = lead; i < digits.size(); i += 3) {
    result += ',';
    result.append(digits, i, 3);
  }
  return result;
}

std::string FormatCountText(std::uint64_t value, int width) {
  std::string grouped = GroupThousands(value);
  // Never cut: a value wider than the column pushes the rest of the line right.
  if (width > 0 && grouped.size() < static_cast<std::size_t>(width)) {
    grouped.insert(0, static_cast<std::size_t>(width) - grouped.size(), ' ');
  }
  return grouped;
}

}  // namespace zepho
