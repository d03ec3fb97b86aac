// COLORDIR parsing and the choice of a colour for each listed entry.
#include "zlist/color.h"

#include <cstddef>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/paths.h"
#include "lib/text.h"

namespace zepho::zlist {
namespace {

// Caps the extension table for COLORDIR keys only; once it is full, each further extension key
// adds one "Too many colors" message and parsing goes on. The built-in defaults add 50 entries
// without checking this cap.
constexpr std::size_t kMaxExtensions = 100;
constexpr std::string_view kSyntaxError = "Error in COLORDIR variable";
constexpr std::string_view kTooMany = "Too many colors to handle";

// Pairs a COLORDIR class key with the attribute bit it colours. Only the first four letters of a
// typed key are compared, so "DIRECTORIES" counts as DIRS.
struct ClassKey {
  std::string_view key;
  std::uint8_t bit;
};
// Tested in this order, a later match replacing an earlier one, so the
// precedence runs from read-only down to archive.
constexpr ClassKey kClasses[5] = {
    {"ARCH", dos::attr::kArchive}, {"DIRS", dos::attr::kDirectory}, {"SYST", dos::attr::kSystem},
    {"HIDD", dos::attr::kHidden},  {"RDON", dos::attr::kReadOnly},
};

// A colour word is recognised by its leading letters, so "BLUE", "BLU" and "BLUEISH" all give 34.
struct ColorWord {
  std::string_view prefix;
  std::string_view param;
  bool attribute;  // blink and bright go in front of everything seen so far
};
// First match wins: the B words must be told apart before anything else.
constexpr ColorWord kWords[] = {
    {"BLI", "5", true}, {"BRI", "1", true}, {"BLA", "30", false}, {"R", "31", false},
    {"G", "32", false}, {"Y", "33", false}, {"BRO", "33", false}, {"BLU", "34", false},
    {"M", "35", false}, {"C", "36", false}, {"W", "37", false},
};

// One default colour and the extensions that share it.
struct DefaultGroup {
  std::string_view sequence;
  std::string_view extensions;  // in table order, one blank between
};
// Installed only for a blank COLORDIR; the sequences have the shape BuildSequence produces, such
// as "\x1b[1;34m" for BRIGHT BLUE.
constexpr DefaultGroup kDefaults[] = {
    {"\x1b[36m", "ASM BAS C PAS MOD FOR COB CPP PRO"},
    {"\x1b[33m", "ASC TXT DOC LTR LST MAN ME WRI CHP CIF"},
    {"\x1b[31m", "EXE COM BAT"},
    {"\x1b[1;34m", "OBJ LIB QLB QPU TPU PBU PBL"},
    {"\x1b[1;33m", "BAK $$$"},
    {"\x1b[35m", "GIF CDR CGM JPG PCX PCC PCT LBM MAC MSP BMP DGI"},
    {"\x1b[1;32m", "ARC ARJ LZH PAK ZIP ZOO DWC"},
};

// Assign keeps the 12-character capacity, so a longer sequence is cut;
// copying a whole ShortText in would bring its own capacity along.
void SetSequence(ShortText& target, std::string_view sequence) { target.Assign(sequence); }

// Does not check kMaxExtensions. Extension has capacity 3, so Assign keeps at most three
// characters of the name.
void AddExtension(ColorScheme& scheme, std::string_view ext, std::string_view sequence) {
  ExtensionColor entry;
  entry.Extension.Assign(ext);
  SetSequence(entry.Sequence, sequence);
  scheme.Table.push_back(entry);
}

// Only DIRS (index 1) gets a default class colour; the other classes stay undefined because
// ParseColorDir cleared them first.
void InstallDefaults(ColorScheme& scheme) {
  ClassColor& dirs = scheme.Classes[1];
  dirs.Defined = true;
  SetSequence(dirs.Sequence, "\x1b[32m");
  for (const DefaultGroup& group : kDefaults) {
    std::string_view list = group.extensions;
    // Splits at single blanks: for "EXE COM BAT", blank is 3, so "EXE" is added and four
    // characters are dropped; the last word has no blank, so substr takes the rest and
    // remove_prefix empties the list.
    while (!list.empty()) {
      std::size_t blank = list.find(' ');
      AddExtension(scheme, list.substr(0, blank), group.sequence);
      list.remove_prefix(blank == std::string_view::npos ? list.size() : blank + 1);
    }
  }
}

// The SGR sequence of a colour part, or false for a word it does not know.
bool BuildSequence(std::string_view colors, std::string& sequence) {
  // Attributes and colours are gathered apart so that attributes always come first in the
  // sequence.
  std::string attributes, palette;
  std::size_t i = 0;
  while (i < colors.size()) {
    // Runs of blanks between words are skipped one at a time.
    if (colors[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = colors.find(' ', i);
    if (end == std::string_view::npos) end = colors.size();
    std::string_view word = colors.substr(i, end - i);
    i = end;
    const ColorWord* match = nullptr;
    for (const ColorWord& w : kWords)
      if (word.starts_with(w.prefix)) {
        match = &w;
        break;
      }
    // One unknown word rejects the whole item.
    if (match == nullptr) return false;
    // Each attribute goes in front: "BLINK BRIGHT RED" gives attributes "1;5" and palette "31", so
    // the result is "\x1b[1;5;31m".
    if (match->attribute) {
      attributes =
          attributes.empty() ? std::string(match->param) : std::string(match->param) + ";" + attributes;
    } else {
      // Colours are kept in the order written, none replacing another, so "RED BLUE" gives
      // "31;34".
      if (!palette.empty()) palette += ';';
      palette += match->param;
    }
  }
  // No length check here; SetSequence later cuts anything past 12 characters.
  sequence = "\x1b[";
  sequence += attributes;
  if (!attributes.empty() && !palette.empty()) sequence += ';';
  sequence += palette;
  sequence += 'm';
  return true;
}

// Stores the keys of one item; false when a key is neither a class nor an
// extension (the keys before it stay stored).
bool StoreKeys(std::string_view keys, std::string_view sequence, ColorScheme& scheme,
               std::vector<std::string>& messages) {
  // Each blank-separated key is a class key or an extension; one item may name several, as in "EXE
  // COM DIRS:RED".
  while (true) {
    std::size_t space = keys.find(' ');
    std::string_view key = keys.substr(0, space);
    bool is_class = false;
    for (std::size_t c = 0; c < 5; ++c)
      if (key.substr(0, 4) == kClasses[c].key) {
        scheme.Classes[c].Defined = true;
        SetSequence(scheme.Classes[c].Sequence, sequence);
        is_class = true;
        break;
      }
    if (!is_class) {
      // Not a class and longer than three characters: the error stops the whole COLORDIR parse.
      if (key.size() > 3) {
        messages.emplace_back(kSyntaxError);
        return false;
      }
      if (scheme.Table.size() >= kMaxExtensions)
        messages.emplace_back(kTooMany);
      else
        AddExtension(scheme, key, sequence);
    }
    if (space == std::string_view::npos) return true;
    keys.remove_prefix(space + 1);
  }
}

}  // namespace

// Clears every class and the table first, so a parse always starts from an empty scheme rather
// than adding to the previous one.
void ParseColorDir(std::string_view value, ColorScheme& scheme, std::vector<std::string>& messages) {
  for (ClassColor& c : scheme.Classes) {
    c.Defined = false;
    c.Sequence.clear();
  }
  scheme.Table.clear();

  // The whole value is trimmed and upper-cased once, so keys and colour words match the upper-case
  // tables whatever case was typed.
  ShortText trimmed = TrimRight(value);
  ShortText upper = UpperCase(TrimLeft(trimmed));
  if (upper.empty()) {
    InstallDefaults(scheme);
    return;
  }
  std::string_view rest = upper.view();
  while (!rest.empty()) {
    ShortText item;
    // Items are separated by ';'. A trailing ';' leaves rest empty, so the loop ends without a
    // syntax error.
    std::size_t semi = rest.find(';');
    if (semi != std::string_view::npos) {
      item = TrimRight(rest.substr(0, semi));
      rest.remove_prefix(semi + 1);
    } else {
      item = rest;
      rest = {};
    }
    std::string_view text = item.view();
    std::size_t colon = text.find(':');
    // An item without a colon ends parsing with one error message; items before it stay stored.
    if (colon == std::string_view::npos) {
      messages.emplace_back(kSyntaxError);
      return;
    }
    // Blanks around the colon are dropped: "EXE : RED" gives keys "EXE" and colours "RED".
    ShortText keys = TrimRight(text.substr(0, colon));
    ShortText colors = TrimLeft(text.substr(colon + 1));
    std::string sequence;
    if (keys.empty() || colors.empty() || !BuildSequence(colors.view(), sequence)) {
      messages.emplace_back(kSyntaxError);
      return;
    }
    if (!StoreKeys(keys.view(), sequence, scheme, messages)) return;
  }
}

// Colorize is set only when asked for; a false argument leaves the scheme untouched.
void LoadColorScheme(ColorScheme& scheme, bool colorize) {
  if (!colorize) return;
  scheme.Colorize = colorize;
  std::vector<std::string> messages;
  ParseColorDir(dos::GetEnvVar("COLORDIR").view(), scheme, messages);
  for (const std::string& m : messages) dos::WriteLine(m);
}

// The class test runs through all five classes and keeps the last defined match. A hidden
// directory with both DIRS and HIDD defined therefore takes the HIDD colour, and a class colour
// always wins over an extension colour.
std::string_view NameColor(const ColorScheme& scheme, std::string_view name, std::uint8_t attr) {
  const ClassColor* by_class = nullptr;
  for (std::size_t c = 0; c < 5; ++c)
    if (scheme.Classes[c].Defined && (attr & kClasses[c].bit) != 0) by_class = &scheme.Classes[c];
  if (by_class != nullptr) return by_class->Sequence.view();
  // The extension's first character, its separator, is dropped so it compares with the bare table
  // entries. A name without an extension compares as empty.
  std::string ext = SplitPath(name).ext;
  std::string_view bare = std::string_view(ext).substr(ext.empty() ? 0 : 1);
  // The first matching entry wins, so for a repeated extension the earliest COLORDIR item decides.
  for (const ExtensionColor& e : scheme.Table)
    if (e.Extension.view() == bare) return e.Sequence.view();
  return {};
}

// Writes nothing when colour is off or when no class or extension matches.
void WriteNameColor(const ColorScheme& scheme, std::string_view name, std::uint8_t attr) {
  if (!scheme.Colorize) return;
  std::string_view sequence = NameColor(scheme, name, attr);
  if (!sequence.empty()) dos::Write(sequence);
}

// Sent after every coloured entry so that the colour does not run into the following text.
void ResetColor(const ColorScheme& scheme) {
  if (scheme.Colorize) dos::Write("\x1b[0m");
}

}  // namespace zepho::zlist
