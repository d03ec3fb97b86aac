#include "deleter/wipe.h"

#include "common/descriptions.h"
#include "common/dirqueue.h"
#include "common/text.h"

#include <vector>

namespace zepho::deleter {

namespace {

// The key of a line: everything up to and including its first space.
std::string_view LineKey(std::string_view line) {
  std::size_t space = line.find(' ');
  return space == std::string_view::npos ? std::string_view() : line.substr(0, space + 1);
}

// Reads DESCRIPT.ION whole, line by line with the platform's line rules;
// false when it is missing or a read fails.
bool ReadDescriptionLines(const std::string& ion, std::vector<std::string>& lines) {
  dos::TextReader reader;
  if (reader.Open(ion) != dos::kOk) return false;
  ShortText line;
  while (reader.ReadLine(line)) lines.emplace_back(line.view());
  const bool read_failed = reader.error() != dos::kOk;
  reader.Close();
  return !read_failed;
}

// Puts `content` (whole lines, each ended by CR LF) in place of
// DESCRIPT.ION, or removes it when there is none; on a failure the file
// stays as it was and false is returned.
bool ReplaceDescriptions(std::string_view dir, std::string_view content) {
  const std::string ion = std::string(dir) + "DESCRIPT.ION";
  if (content.empty()) return dos::EraseFile(ion) == dos::kOk;
  const std::string tmp = std::string(dir) + "DESCRIPT.I0N";
  dos::TextWriter writer;
  if (writer.Create(tmp) != dos::kOk) return false;
  writer.Write(content);
  if (writer.Close() != dos::kOk) {
    dos::EraseFile(tmp);
    return false;
  }
  // One atomic step: there is never a moment without a DESCRIPT.ION that
  // holds every line still owed.
  if (dos::ReplaceFile(tmp, ion) != dos::kOk) {
    dos::EraseFile(tmp);
    return false;
  }
  dos::SetFileAttr(ion, dos::attr::kHidden | dos::attr::kArchive);
  return true;
}

}  // namespace

void PruneDescriptions(std::string_view dir, const std::unordered_set<std::string>& keys) {
  std::vector<std::string> lines;
  if (!ReadDescriptionLines(std::string(dir) + "DESCRIPT.ION", lines)) return;
  std::string content;
  for (const std::string& line : lines) {
    std::string_view key = LineKey(line);
    if (!key.empty() && keys.count(std::string(key)) != 0) continue;
    content += line;
    content += "\r\n";
  }
  ReplaceDescriptions(dir, content);
}

void DescriptionPruner::Forget() {
  held_ = false;
  dir_.clear();
  lines_.clear();
  gone_.clear();
  by_key_.clear();
}

void DescriptionPruner::Prune(const std::string& dir, const std::string& key) {
  if (!held_ || dir != dir_) {
    Forget();
    if (!ReadDescriptionLines(dir + "DESCRIPT.ION", lines_)) {
      lines_.clear();
      return;
    }
    held_ = true;
    written_ = false;
    dir_ = dir;
    gone_.assign(lines_.size(), false);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      std::string_view k = LineKey(lines_[i]);
      if (!k.empty()) by_key_.emplace(std::string(k), i);
    }
  }
  bool removed = false;
  auto [first, last] = by_key_.equal_range(key);
  for (auto it = first; it != last; ++it) {
    removed = removed || !gone_[it->second];
    gone_[it->second] = true;
  }
  by_key_.erase(first, last);
  // Once written, the file already holds exactly the lines kept.
  if (!removed && written_) return;
  std::string content;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (gone_[i]) continue;
    content += lines_[i];
    content += "\r\n";
  }
  if (!ReplaceDescriptions(dir, content) || content.empty()) {
    // Removed, or not written: read it afresh if it is needed again.
    Forget();
    return;
  }
  written_ = true;
}

void Wiper::ActOnFile(ActionRun& run, const std::string& full_name, const dos::FindRecord& entry) {
  const ActionOptions& o = run.options;
  // While a question waits, anyone may change the description file.
  if (o.ConfirmEach && !o.AssumeYes) pruner_.Forget();
  std::uint8_t attr = entry.attr;
  if (entry.name.view() == "DESCRIPT.ION" || entry.name.view() == "DESCRIPT.I0N") {
    pruner_.Forget();
    // A description file that a pruning removed, or left hidden, is no
    // longer there to be found.
    if (dos::GetFileAttr(full_name, attr) != dos::kOk) return;
    const std::uint8_t mask = o.IncludeHidden ? 0x07 : 0x00;
    if (attr & (dos::attr::kHidden | dos::attr::kSystem) & ~mask) return;
  }
  bool deleted = true;
  if (!o.TestOnly) {
    if (o.IncludeHidden && (attr & 0x07) != 0) dos::SetFileAttr(full_name, 0);
    deleted = dos::EraseFile(full_name) == dos::kOk;
  }
  if (!deleted) {
    dos::Write("Can't delete ");
    dos::WriteLine(DisplayCaseString(full_name));
    return;
  }
  // Pruned at once, file by file: if the run is killed, DESCRIPT.ION holds
  // at most the line of the one file just deleted beyond what is owed.
  if (run.has_descriptions && !o.TestOnly) pruner_.Prune(run.dir, DescriptionKey(entry.name.view()));
  if (!o.Quiet) {
    dos::Write("Deleted ");
    dos::Write(DisplayCaseString(full_name));
    if (o.TestOnly) dos::Write(" (just kidding)");
    dos::WriteLine();
  }
  ++run.first_count;
  run.second_count += entry.size;
}

std::string Summary(const ActionRun& run) {
  return "   " + std::to_string(run.first_count) + (run.first_count == 1 ? " file deleted (" : " files deleted (") +
         GroupThousands(run.second_count) + (run.second_count == 1 ? " byte)" : " bytes)");
}

}  // namespace zepho::deleter
