// The /? text every program writes: its lines as the program lists them,
//   const char* const kHelp[] = {"ZXXX 1.0 -- ZEPHO Utilities", "", ..., nullptr};
// ended by nullptr.
#pragma once

namespace zepho {

// Writes each line with its line end, up to the nullptr.
void WriteHelp(const char* const* lines);

}  // namespace zepho
