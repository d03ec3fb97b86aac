// The small text operations the programs share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/shorttext.h"

namespace zepho {

ShortText TrimLeft(std::string_view text);    // leading spaces (32) only
ShortText TrimRight(std::string_view text);   // trailing spaces (32) only
ShortText StripLeft(std::string_view text);   // leading bytes 0..32
ShortText StripRight(std::string_view text);  // trailing bytes 0..32
ShortText Replicate(int count, std::string_view text);
ShortText UpperCase(std::string_view text);

// The display case of names and paths: lower case when the running
// program's /L is on; never cut, and shown as dos::Shown shows text read
// from disk.
void SetLowerCaseNames(bool on);
std::string DisplayCase(std::string_view name);

// Sizes and totals are 64-bit unsigned: host files and trees outgrow 32 bits.
std::string GroupThousands(std::uint64_t value);
// The grouped value right-aligned in `width` columns, never cut; a wider
// value comes whole.
std::string FormatCountText(std::uint64_t value, int width);

}  // namespace zepho
