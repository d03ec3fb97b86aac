// DESCRIPT.ION read once per directory pass and looked up per entry.
#include "common/descriptions.h"

#include "common/platform/dos.h"
#include "common/text.h"

namespace zepho {
namespace {

constexpr std::size_t kMaxDescription = 120;

// The shown part of a line that belongs to a key of `key_length` bytes:
// whatever follows a Ctrl-D is other programs' data.
ShortText Describe(std::string_view line, std::size_t key_length) {
  std::string_view text = line.substr(key_length);
  text = text.substr(0, text.find('\x04'));
  return ShortText(text, kMaxDescription);
}

}  // namespace

std::string DescriptionKey(std::string_view name) {
  std::string key = LowerCaseString(name);
  key += ' ';
  return key;
}

bool LineBelongsTo(std::string_view line, std::string_view key) { return line.starts_with(key); }

void DescriptionIndex::Load(std::string_view dir) {
  Clear();
  dos::TextReader reader;
  if (reader.Open(std::string(dir) + "DESCRIPT.ION") != dos::kOk) return;
  // A read error ends the data like its end does; the lines before it count.
  ShortText line;
  while (reader.ReadLine(line)) {
    std::string_view text = line.view();
    std::size_t space = text.find(' ');
    if (space == std::string_view::npos) continue;  // no key can match without its space
    lines_.emplace_back(text);
    first_by_key_.try_emplace(std::string(text.substr(0, space + 1)), lines_.size() - 1);
  }
  reader.Close();
}

void DescriptionIndex::Clear() {
  lines_.clear();
  first_by_key_.clear();
}

ShortText DescriptionIndex::Lookup(std::string_view name) const {
  std::string key = DescriptionKey(name);
  if (name.find(' ') == std::string_view::npos) {
    auto it = first_by_key_.find(key);
    return it == first_by_key_.end() ? ShortText() : Describe(lines_[it->second], key.size());
  }
  // A FAT volume can hold a short name with a blank inside; its key runs
  // past a line's first space, so only a scan finds its line.
  for (const std::string& line : lines_)
    if (LineBelongsTo(line, key)) return Describe(line, key.size());
  return ShortText();
}

}  // namespace zepho
