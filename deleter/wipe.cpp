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

}  // namespace

void PruneDescriptions(std::string_view dir, const std::unordered_set<std::string>& keys) {
  const std::string ion = std::string(dir) + "DESCRIPT.ION";
  const std::string tmp = std::string(dir) + "DESCRIPT.I0N";
  dos::TextReader reader;
  if (reader.Open(ion) != dos::kOk) return;
  // Read whole first, so a read error changes nothing.
  std::vector<std::string> lines;
  ShortText line;
  while (reader.ReadLine(line)) {
    std::string_view key = LineKey(line.view());
    if (!key.empty() && keys.count(std::string(key)) != 0) continue;
    lines.emplace_back(line.view());
  }
  const bool read_failed = reader.error() != dos::kOk;
  reader.Close();
  if (read_failed) return;
  if (lines.empty()) {
    dos::EraseFile(ion);
    return;
  }
  dos::TextWriter writer;
  if (writer.Create(tmp) != dos::kOk) return;
  for (const std::string& kept : lines) writer.WriteLine(kept);
  if (writer.Close() != dos::kOk) {
    dos::EraseFile(tmp);
    return;
  }
  // One atomic step: there is never a moment without a DESCRIPT.ION that
  // holds every line still owed.
  if (dos::ReplaceFile(tmp, ion) == dos::kOk) {
    dos::SetFileAttr(ion, dos::attr::kHidden | dos::attr::kArchive);
  } else {
    dos::EraseFile(tmp);
  }
}

void Wiper::ActOnFile(ActionRun& run, const std::string& full_name, const dos::FindRecord& entry) {
  const ActionOptions& o = run.options;
  std::uint8_t attr = entry.attr;
  if (entry.name.view() == "DESCRIPT.ION" || entry.name.view() == "DESCRIPT.I0N") {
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
  if (run.has_descriptions && !o.TestOnly) PruneDescriptions(run.dir, {DescriptionKey(entry.name.view())});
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
