// DESCRIPT.ION read once per directory pass and looked up per entry, and
// pruned by a streaming rewrite.
#include "lib/descriptions.h"

#include <memory>

#include "lib/search.h"
#include "lib/text.h"

namespace zepho {
namespace {

constexpr std::size_t kMaxDescription = 120;
// Another program may change the file while it is pruned: each attempt
// starts again from what the file then holds.
constexpr int kPruneAttempts = 8;
constexpr std::size_t kPruneChunk = 1 << 16;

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

bool HasDescriptionFile(std::string_view dir) {
  dos::FindRecord found;
  return FindEntry(std::string(dir) + kDescriptionFile, dos::attr::kHidden, found);
}

LineRemover::LineRemover(const std::unordered_set<std::string>& keys) : keys_(keys) {
  for (const std::string& key : keys)
    if (key.size() > longest_key_) longest_key_ = key.size();
}

bool LineRemover::Decide(std::string& out) {
  bool belongs = false;
  // Keys end in a space; a key may hold a blank of its own (FAT names).
  for (std::size_t i = 0; i < head_.size() && !belongs; ++i)
    if (head_[i] == ' ') belongs = keys_.count(head_.substr(0, i + 1)) != 0;
  if (!belongs) {
    out += head_;
    kept_line_ = true;
  }
  head_.clear();
  return !belongs;
}

void LineRemover::EndLine(char c, bool keep, std::string& out) {
  if (keep) out += c;
  after_cr_ = c == '\r';
  cr_kept_ = keep;
  state_ = State::kHead;
}

void LineRemover::Feed(std::string_view in, std::string& out) {
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') {
        if (cr_kept_) out += c;
        ++i;
        continue;
      }
    }
    switch (state_) {
      case State::kTail:
        out.append(in.substr(i));
        tail_bytes_ += in.size() - i;
        return;
      case State::kHead:
        if (c == '\x1a') {
          if (!head_.empty()) Decide(out);
          state_ = State::kTail;
        } else if (c == '\r' || c == '\n') {
          EndLine(c, Decide(out), out);
          ++i;
        } else {
          head_ += c;
          ++i;
          if (head_.size() >= longest_key_) state_ = Decide(out) ? State::kKeep : State::kDrop;
        }
        break;
      case State::kKeep:
      case State::kDrop: {
        const bool keep = state_ == State::kKeep;
        const std::size_t end = in.find_first_of(std::string_view("\r\n\x1a", 3), i);
        const std::size_t stop = end == std::string_view::npos ? in.size() : end;
        if (keep) out.append(in.substr(i, stop - i));
        i = stop;
        if (i == in.size()) break;
        if (in[i] == '\x1a') {
          state_ = State::kTail;
        } else {
          EndLine(in[i], keep, out);
          ++i;
        }
        break;
      }
    }
  }
}

void LineRemover::Finish(std::string& out) {
  ended_removed_ = state_ == State::kDrop || (state_ == State::kHead && !head_.empty() && !Decide(out));
  after_cr_ = false;
}

void DescriptionIndex::Load(std::string_view dir) {
  Clear();
  dos::TextReader reader;
  if (reader.Open(std::string(dir) + kDescriptionFile) != dos::kOk) return;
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

[[nodiscard]] dos::ErrorCode PruneDescriptions(std::string_view dir,
                                               const std::unordered_set<std::string>& keys) {
  const std::string ion = std::string(dir) + kDescriptionFile;
  const std::string tmp = std::string(dir) + kDescriptionTemp;
  auto buf = std::make_unique<char[]>(kPruneChunk);
  std::string out;
  for (int attempt = 0; attempt < kPruneAttempts; ++attempt) {
    dos::FileRewrite rewrite;
    if (const dos::ErrorCode e = rewrite.Begin(ion, tmp); e != dos::kOk) return e;
    LineRemover remover(keys);
    while (true) {
      std::size_t got = 0;
      // A read error leaves the file as it was (the rewrite is dropped).
      if (const dos::ErrorCode e = rewrite.Read(buf.get(), kPruneChunk, got); e != dos::kOk) return e;
      if (got == 0) break;
      out.clear();
      remover.Feed(std::string_view(buf.get(), got), out);
      rewrite.Write(out);
    }
    out.clear();
    remover.Finish(out);
    rewrite.Write(out);
    // Lines appended meanwhile are taken over as they are, unless they
    // would continue a line that was just removed.
    const dos::ErrorCode e = rewrite.Commit(dos::attr::kHidden | dos::attr::kArchive, !remover.kept_any(),
                                            !remover.ends_in_removed_line());
    if (e != dos::kSharingViolation) return e;
  }
  return dos::kSharingViolation;
}

}  // namespace zepho
