// DESCRIPT.ION: one description line per file of a directory.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "common/shorttext.h"

namespace zepho {

// The key of a file's line: its name in lower case and one space.
std::string DescriptionKey(std::string_view name);
// A line belongs to the file when it begins with the key, byte for byte.
bool LineBelongsTo(std::string_view line, std::string_view key);

// The descriptions of one directory, read once for a whole listing pass
// instead of once per entry; lookups give what a fresh read of the file
// from its first line would give.
class DescriptionIndex {
 public:
  // Reads `dir` (ending in a backslash) + "DESCRIPT.ION"; an unreadable
  // file gives no descriptions.
  void Load(std::string_view dir);
  void Clear();
  // The description of `name` (as the directory search gives it): the text
  // after the key, up to a Ctrl-D, at most 120 characters; empty for none.
  ShortText Lookup(std::string_view name) const;

 private:
  std::unordered_map<std::string, std::string> by_key_;  // first line per key
};

}  // namespace zepho
