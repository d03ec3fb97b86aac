// The decoder of terminal key sequences, fed from a table of byte strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/key_decoder.h"

namespace zepho::dos {
namespace {

// Each case: the bytes a terminal sent after ESC, the keys handed out, and
// how many bytes were taken (the rest belongs to the next key).
TEST(KeyDecoder, SequencesAfterEscape) {
  struct Case {
    std::string after_esc;
    std::vector<int> keys;
    std::size_t taken;
  } cases[] = {
      // Cursor keys, in both the normal and the application form.
      {"[A", {0, 72}, 2},
      {"[B", {0, 80}, 2},
      {"[C", {0, 77}, 2},
      {"[D", {0, 75}, 2},
      {"OA", {0, 72}, 2},
      {"OD", {0, 75}, 2},
      {"[H", {0, 71}, 2},
      {"[F", {0, 79}, 2},
      {"OH", {0, 71}, 2},
      {"OF", {0, 79}, 2},
      // F1-F4 as letters.
      {"OP", {0, 59}, 2},
      {"OQ", {0, 60}, 2},
      {"OR", {0, 61}, 2},
      {"OS", {0, 62}, 2},
      // Editing keys and F1-F12 as numbers.
      {"[1~", {0, 71}, 3},
      {"[7~", {0, 71}, 3},
      {"[2~", {0, 82}, 3},
      {"[3~", {0, 83}, 3},
      {"[4~", {0, 79}, 3},
      {"[8~", {0, 79}, 3},
      {"[5~", {0, 73}, 3},
      {"[6~", {0, 81}, 3},
      {"[11~", {0, 59}, 4},
      {"[12~", {0, 60}, 4},
      {"[13~", {0, 61}, 4},
      {"[14~", {0, 62}, 4},
      {"[15~", {0, 63}, 4},
      {"[17~", {0, 64}, 4},
      {"[18~", {0, 65}, 4},
      {"[19~", {0, 66}, 4},
      {"[20~", {0, 67}, 4},
      {"[21~", {0, 68}, 4},
      {"[23~", {0, 133}, 4},
      {"[24~", {0, 134}, 4},
      // A modifier is read past: a letter key stays itself.
      {"[1;5A", {0, 72}, 5},
      {"[1;2P", {0, 59}, 5},
      // The bytes after a complete sequence are left for the next key.
      {"[Ax", {0, 72}, 2},
      {"[3~[A", {0, 83}, 3},
      // ESC alone, or with a byte that starts no sequence.
      {"", {27}, 0},
      {"x", {27, 'x'}, 1},
      {"\x1b", {27, 27}, 1},
      // Unknown or cut sequences come out byte by byte, as they came.
      {"[", {27, '['}, 1},
      {"[1", {27, '[', '1'}, 2},
      {"[Z", {27, '[', 'Z'}, 2},
      {"[~", {27, '[', '~'}, 2},
      {"[9~", {27, '[', '9', '~'}, 3},
      {"[16~", {27, '[', '1', '6', '~'}, 4},
      {"[25~", {27, '[', '2', '5', '~'}, 4},
      {"[3;5~", {27, '[', '3', ';', '5', '~'}, 5},  // the digits run together: 35
      {"O2", {27, 'O', '2'}, 2},
      // A byte that is neither a digit, ';' nor a final byte ends it.
      {"[ A", {27, '[', ' '}, 2},
      {"[1\x7f", {27, '[', '1', 0x7f}, 3},
      {"[\x80", {27, '[', 0x80}, 2},
      // A number beyond any key (over 1000) stops the reading at once.
      {"[1000~", {27, '[', '1', '0', '0', '0', '~'}, 6},
      {"[1001~", {27, '[', '1', '0', '0', '1'}, 5},
      {"[99999~", {27, '[', '9', '9', '9', '9'}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.after_esc));
    std::size_t taken = 0;
    bool ran_out = false;
    const std::vector<int> keys = DecodeEscape([&]() -> int {
      if (taken < c.after_esc.size()) return static_cast<unsigned char>(c.after_esc[taken++]);
      // Waiting again would take a byte of the next key.
      EXPECT_FALSE(ran_out) << "asked again after no byte came";
      ran_out = true;
      return -1;
    });
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(taken, c.taken);
  }
}

}  // namespace
}  // namespace zepho::dos
