// Escape sequences of a terminal's cursor and function keys as PC keys.
#include "dos/key_decoder.h"

namespace zepho::dos {

namespace {

// The PC scan code of a sequence ending in `final_byte` with the parameter
// `number` (its digits run together, 0 when none); -1 for none.
int ScanCodeOf(int final_byte, int number) {
  switch (final_byte) {
    case 'A':
      return 72;
    case 'B':
      return 80;
    case 'C':
      return 77;
    case 'D':
      return 75;
    case 'H':
      return 71;
    case 'F':
      return 79;
    case 'P':
      return 59;
    case 'Q':
      return 60;
    case 'R':
      return 61;
    case 'S':
      return 62;
    case '~':
      switch (number) {
        case 1:
        case 7:
          return 71;
        case 2:
          return 82;
        case 3:
          return 83;
        case 4:
        case 8:
          return 79;
        case 5:
          return 73;
        case 6:
          return 81;
        case 11:
          return 59;
        case 12:
          return 60;
        case 13:
          return 61;
        case 14:
          return 62;
        case 15:
          return 63;
        case 17:
          return 64;
        case 18:
          return 65;
        case 19:
          return 66;
        case 20:
          return 67;
        case 21:
          return 68;
        case 23:
          return 133;
        case 24:
          return 134;
        default:
          return -1;
      }
    default:
      return -1;
  }
}

}  // namespace

std::vector<int> DecodeEscape(const std::function<int()>& next) {
  std::vector<int> keys = {27};
  auto read = [&]() -> int {
    const int b = next();
    if (b < 0) return -1;
    keys.push_back(b);
    return b;
  };
  const int intro = read();
  if (intro == '[' || intro == 'O') {
    int number = 0;
    while (true) {
      const int b = read();
      if (b < 0) break;
      if (b >= '0' && b <= '9') {
        number = number * 10 + (b - '0');
        // No key has a longer number: whatever this is, stop reading it.
        if (number > 1000) break;
        continue;
      }
      if (b == ';') continue;
      if (b >= 0x40 && b <= 0x7e) {
        const int code = ScanCodeOf(b, number);
        if (code >= 0) return {0, code};
      }
      break;
    }
  }
  return keys;
}

}  // namespace zepho::dos
