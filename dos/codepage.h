// What the layer's own files need of the code page besides dos.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zepho::dos {

// Stands for a typed character the code page lacks: no name has it, so a
// name that holds one matches nothing and is never created.
inline constexpr char kNoCharacter = 0x7F;

// Reads ZEPHO_CODEPAGE (`setting`, null when unset) and the locale.  An
// error text for a setting that names no one-byte code page, else empty.
std::string ConfigureCodePage(const char* setting);

// A small letter of the code page that it has no capital for (a Greek
// alpha in 437): a host name with one gets an alias, as no DOS name has it.
bool HasNoCapital(unsigned char c);

// The one character at the start of `text` (UTF-8) as a code-page byte;
// false when inactive, malformed or not in the code page.  `len` is the
// length of the character read.
bool DecodeLocaleChar(std::string_view text, unsigned char& oem, std::size_t& len);
// Appends code point `u` in UTF-8.
void AppendUtf8(std::string& out, char32_t u);
// The characters of a long name as they are compared, case ignored: code
// points upper-cased by the locale's rules in a UTF-8 locale, bytes with
// 'a' to 'z' upper-cased in any other; a byte that starts no character
// stands for itself, apart from every character.
std::u32string FoldLongName(std::string_view text);
// How many bytes a UTF-8 sequence with this first byte has (1 when it
// starts none).
std::size_t Utf8Length(unsigned char lead);

}  // namespace zepho::dos
