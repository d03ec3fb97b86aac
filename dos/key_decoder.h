// The escape sequences a terminal sends for cursor and function keys, turned
// into PC keys.  No I/O here: the bytes come through a callback.
#pragma once

#include <functional>
#include <vector>

namespace zepho::dos {

// Decodes what follows an ESC that a terminal sent.  `next` gives the next
// byte (0-255), or a negative value when none came in time.  Returns the
// keys to hand out in order: 0 and the scan code for a known key; else 27
// and every byte read, as they came.  Reads no byte past the sequence.
std::vector<int> DecodeEscape(const std::function<int()>& next);

}  // namespace zepho::dos
