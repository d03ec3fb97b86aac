// DESCRIPT.ION: one description line per file of a directory.  Read for
// listings, looked up per entry, pruned of the lines of deleted files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dos/dos.h"
#include "dos/shorttext.h"

namespace zepho {

// The key of a file's line: its name in lower case and one space.
std::string DescriptionKey(std::string_view name);
// A line belongs to the file when it begins with the key, byte for byte.
bool LineBelongsTo(std::string_view line, std::string_view key);

// The name of the description file, and the temporary file of its rewrite.
inline constexpr const char* kDescriptionFile = "DESCRIPT.ION";
inline constexpr const char* kDescriptionTemp = "DESCRIPT.I0N";

// True when `dir` (ending in a backslash) holds a description file, hidden
// or not.
bool HasDescriptionFile(std::string_view dir);

// Copies the bytes of a description file without the lines that belong to
// any of `keys`, fed in pieces of any size.  A line ends at CR LF, a lone
// CR or a lone LF; every byte of every other line stays, its end included,
// whatever its length, and whatever follows a Ctrl-Z is copied as it is.
class LineRemover {
 public:
  explicit LineRemover(const std::unordered_set<std::string>& keys);
  // Appends to `out` what stays of `in`.
  void Feed(std::string_view in, std::string& out);
  // The end of the file: a last line without its end is judged now.
  void Finish(std::string& out);
  // A line was kept, or data other than the Ctrl-Z itself after one.
  bool kept_any() const { return kept_line_ || tail_bytes_ > 1; }
  // The data fed so far ends inside a line that was removed: bytes that
  // follow would continue that line, not start one.
  bool ends_in_removed_line() const { return ended_removed_; }

 private:
  enum class State { kHead, kKeep, kDrop, kTail };
  bool Decide(std::string& out);  // judges the head of a line; true to keep it
  void EndLine(char c, bool keep, std::string& out);

  const std::unordered_set<std::string>& keys_;
  std::size_t longest_key_ = 1;
  State state_ = State::kHead;
  std::string head_;  // the start of a line, until it can be judged
  bool after_cr_ = false, cr_kept_ = false;
  bool kept_line_ = false;
  bool ended_removed_ = false;
  std::size_t tail_bytes_ = 0;
};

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

// Rewrites the description file of `dir` (ending in a backslash) without
// the lines of `keys` (DescriptionKey of each deleted name), through the
// temporary file, streaming: every other byte stays as it was.  Removes
// the file when no line is left.  On any failure the description file
// stays exactly as it was (kSharingViolation: others kept changing it).
[[nodiscard]] dos::ErrorCode PruneDescriptions(std::string_view dir,
                                               const std::unordered_set<std::string>& keys);

}  // namespace zepho
