// Colour by attribute class and by extension, from COLORDIR or defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/shorttext.h"

namespace zepho::zlist {

struct ClassColor {
  bool Defined = false;
  ShortText Sequence{12};
};

struct ExtensionColor {
  ShortText Extension{3};
  ShortText Sequence{12};
};

struct ColorScheme {
  bool Colorize = false;
  // ARCH, DIRS, SYST, HIDD, RDON, in this order.
  ClassColor Classes[5];
  std::vector<ExtensionColor> Table;  // at most 100
};

// Parses a COLORDIR value into the scheme (the defaults for a blank one);
// the messages it gives, in order, go to `messages`.
void ParseColorDir(std::string_view value, ColorScheme& scheme, std::vector<std::string>& messages);
// Reads COLORDIR and writes the messages, each with a plain line end; does
// nothing unless `colorize`.
void LoadColorScheme(ColorScheme& scheme, bool colorize);
// The sequence for an entry, empty for none (whatever Colorize says).
std::string_view NameColor(const ColorScheme& scheme, std::string_view name, std::uint8_t attr);
void WriteNameColor(const ColorScheme& scheme, std::string_view name, std::uint8_t attr);
void ResetColor(const ColorScheme& scheme);

}  // namespace zepho::zlist
