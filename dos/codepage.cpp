// The drives' code page where names meet Linux: tables built once through
// iconv, so that every conversion afterwards is a lookup.
#include "dos/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "dos/dos.h"

namespace zepho::dos {

namespace {

// ASCII upper case only, as every DOS name is without a code page.
std::array<unsigned char, 256> AsciiUpper() {
  std::array<unsigned char, 256> upper{};
  for (int c = 0; c < 256; ++c)
    upper[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return upper;
}

struct CodePage {
  bool active = false;
  std::array<char32_t, 128> to_unicode{};                // bytes 0x80-0xFF; 0 where undefined
  std::vector<std::pair<char32_t, unsigned char>> from;  // sorted by code point
  std::array<unsigned char, 256> upper = AsciiUpper();
  std::array<bool, 256> no_capital{};  // small letters the code page cannot upper-case
};

// The capital of the Latin base letter of U+00C0 to U+017F ("-" for none),
// and of the f with hook.
char LatinBase(char32_t u) {
  static constexpr std::string_view kBase =
      "AAAAAA-CEEEEIIIIDNOOOOO-OUUUUY--AAAAAA-CEEEEIIIIDNOOOOO-OUUUUY-Y"
      "AAAAAACCCCCCCCDDDDEEEEEEEEEEGGGGGGGGHHHHIIIIIIIIII--JJKK-LLLLLLL"
      "LLLNNNNNN---OOOOOO--RRRRRRSSSSSSSSTTTTTTUUUUUUUUUUUUWWYYYZZZZZZS";
  if (u == 0x192) return 'F';
  if (u < 0xC0 || u > 0x17F) return 0;
  const char c = kBase[u - 0xC0];
  return c == '-' ? 0 : c;
}
CodePage g_cp;
bool g_long_names = false;
bool g_long_names_for_matching = false;

}  // namespace

void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

namespace {

// The code point of the UTF-8 sequence at `p`, and its length in `len`;
// false for anything that is not well-formed UTF-8.
bool DecodeUtf8(std::string_view s, std::size_t p, char32_t& u, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[p]);
  if (b0 < 0x80) {
    u = b0;
    len = 1;
    return true;
  }
  if (b0 < 0xC2 || b0 > 0xF4) return false;
  len = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (p + len > s.size()) return false;
  u = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[p + i]);
    if ((b & 0xC0) != 0x80) return false;
    u = (u << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not characters.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  return u >= kLeast[len] && u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF);
}

// The code page's byte for code point `u` (0x80 and up); false when it
// has none.
bool ByteOf(char32_t u, unsigned char& b) {
  const auto it =
      std::lower_bound(g_cp.from.begin(), g_cp.from.end(), std::make_pair(u, static_cast<unsigned char>(0)));
  if (it == g_cp.from.end() || it->first != u) return false;
  b = it->second;
  return true;
}

bool Utf8Locale() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) {
    // A locale named but not installed (a small container): its name
    // still says what the terminal speaks.
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
      if ((name = std::getenv(var)) != nullptr && *name != '\0') break;
    if (name == nullptr) return false;
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const std::size_t dot = lower.find('.');
    if (dot == std::string::npos) return false;
    const std::string set = lower.substr(dot + 1, lower.find('@', dot) - dot - 1);
    return set == "utf-8" || set == "utf8";
  }
  const char* set = nl_langinfo_l(CODESET, loc);
  const bool utf8 = set != nullptr && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
  freelocale(loc);
  return utf8;
}

// The 128 upper characters of code page `number`; false when iconv does
// not know it as a one-byte code page.
bool ReadTable(int number, std::array<char32_t, 128>& table) {
  const std::string name = "CP" + std::to_string(number);
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::size_t defined = 0;
  for (int b = 0x80; b < 0x100; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[16];
    char* ip = &in;
    char* op = reinterpret_cast<char*>(out);
    std::size_t il = 1, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char32_t u = 0;
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && sizeof out - ol == 4) {
      u = static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) |
                                (static_cast<char32_t>(out[3]) << 24));
      ++defined;
    }
    table[static_cast<std::size_t>(b - 0x80)] = u;
  }
  iconv_close(cd);
  // A multi-byte character set would leave most of them undefined.
  return defined >= 96;
}

}  // namespace

std::string ConfigureCodePage(const char* setting) {
  g_cp = CodePage{};
  int number = 437;
  if (setting != nullptr && *setting != '\0') {
    const std::string_view s(setting);
    number = 0;
    for (char c : s) {
      if (c < '0' || c > '9' || number > 99999) {
        number = -1;
        break;
      }
      number = number * 10 + (c - '0');
    }
    // Checked in every locale: a wrong setting is wrong wherever it runs.
    if (number <= 0 || !ReadTable(number, g_cp.to_unicode))
      return "ZEPHO_CODEPAGE: \"" + std::string(s) +
             "\" is not a one-byte code page this system converts (437, 850, ...)";
  }
  if (!Utf8Locale()) {
    g_cp = CodePage{};
    return {};
  }
  if (setting == nullptr || *setting == '\0') {
    if (!ReadTable(number, g_cp.to_unicode)) return "ZEPHO_CODEPAGE: code page 437 cannot be converted";
  }
  for (std::size_t i = 0; i < 128; ++i)
    if (g_cp.to_unicode[i] >= 0x80)
      g_cp.from.emplace_back(g_cp.to_unicode[i], static_cast<unsigned char>(0x80 + i));
  std::sort(g_cp.from.begin(), g_cp.from.end());
  // The code page's case table, as DOS and mtools have it: a letter's
  // capital where the code page has one, else the plain capital of its
  // Latin base letter (437 has no capital A circumflex: "a" circumflex is
  // upper-cased to "A").  Taken from a fixed locale, so that the user's
  // language does not change what names are.
  locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc != static_cast<locale_t>(0)) {
    for (std::size_t i = 0; i < 128; ++i) {
      const char32_t u = g_cp.to_unicode[i];
      if (u == 0) continue;
      const auto up = static_cast<char32_t>(towupper_l(static_cast<wint_t>(u), loc));
      if (up == u) continue;
      unsigned char capital = 0;
      if (up < 0x80)
        capital = static_cast<unsigned char>(up);
      else if (!ByteOf(up, capital))
        capital = static_cast<unsigned char>(LatinBase(u));
      if (capital != 0)
        g_cp.upper[0x80 + i] = capital;
      else
        g_cp.no_capital[0x80 + i] = true;
    }
    freelocale(loc);
  }
  g_cp.active = true;
  return {};
}

bool CodePageActive() { return g_cp.active; }

bool HasNoCapital(unsigned char c) { return g_cp.no_capital[c]; }

unsigned char UpperNameByte(unsigned char c) { return g_cp.upper[c]; }

std::string InLocale(std::string_view oem) {
  if (!g_cp.active) return std::string(oem);
  std::string out;
  out.reserve(oem.size() + oem.size() / 2);
  for (char ch : oem) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == kNoCharacter) {
      out += "\xEF\xBF\xBD";  // what was typed had no place in the code page
    } else if (c < 0x80) {
      out += ch;
    } else {
      const char32_t u = g_cp.to_unicode[c - 0x80];
      if (u == 0)
        out += '?';
      else
        AppendUtf8(out, u);
    }
  }
  return out;
}

bool FromLocale(std::string_view text, std::string& oem) {
  oem.clear();
  if (!g_cp.active) {
    oem.assign(text);
    return true;
  }
  bool whole = true;
  for (std::size_t p = 0; p < text.size();) {
    char32_t u;
    std::size_t len;
    if (!DecodeUtf8(text, p, u, len)) {
      oem += kNoCharacter;
      whole = false;
      ++p;
      continue;
    }
    p += len;
    if (u < 0x80) {
      oem += static_cast<char>(u);
      continue;
    }
    unsigned char b;
    if (ByteOf(u, b)) {
      oem += static_cast<char>(b);
    } else {
      oem += kNoCharacter;
      whole = false;
    }
  }
  return whole;
}

bool DecodeLocaleChar(std::string_view text, unsigned char& oem, std::size_t& len) {
  char32_t u;
  if (!g_cp.active || !DecodeUtf8(text, 0, u, len)) return false;
  if (u < 0x80) {
    oem = static_cast<unsigned char>(u);
    return true;
  }
  return ByteOf(u, oem);
}

std::size_t Utf8Length(unsigned char lead) {
  return lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead <= 0xF4 ? 4 : 1;
}

std::u32string FoldLongName(std::string_view text) {
  // Fixed rules, as for the code page's case table: the user's language
  // must not change which files a name matches.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l != static_cast<locale_t>(0) ? l : newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  }();
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t p = 0; p < text.size();) {
    const auto b = static_cast<unsigned char>(text[p]);
    char32_t u;
    std::size_t len;
    if (b < 0x80 || !g_cp.active || !DecodeUtf8(text, p, u, len)) {
      out += b >= 'a' && b <= 'z' ? static_cast<char32_t>(b - 32)
             : b < 0x80           ? static_cast<char32_t>(b)
                                  : static_cast<char32_t>(0x110000 + b);
      ++p;
      continue;
    }
    p += len;
    if (loc != static_cast<locale_t>(0)) u = static_cast<char32_t>(towupper_l(static_cast<wint_t>(u), loc));
    out += u;
  }
  return out;
}

void SetLongNames(bool on) { g_long_names = on; }
bool LongNamesOn() { return g_long_names; }
void SetLongNamesForMatching(bool on) { g_long_names_for_matching = on; }
bool LongNamesFilled() { return g_long_names || g_long_names_for_matching; }

}  // namespace zepho::dos
