// DESCRIPT.ION: one description line per file of a directory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
  std::vector<std::string> lines_;  // every line that holds a space, in file order
  // The key of a name without a blank ends at the first space of its
  // lines: the first line for each such key.
  std::unordered_map<std::string, std::size_t> first_by_key_;
};

}  // namespace zepho
