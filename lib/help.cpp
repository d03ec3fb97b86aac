/*
 * Writes /? help lines until the nullptr entry.
 */
#include "lib/help.h"

#include "dos/dos.h"

namespace zepho {

void WriteHelp(const char* const* lines) {
  for (; *lines != nullptr; ++lines) dos::WriteLine(*lines);
}

}  // namespace zepho
