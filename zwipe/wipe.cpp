#include "zwipe/wipe.h"

#include "lib/descriptions.h"
#include "lib/search.h"
#include "lib/text.h"

namespace zepho::zwipe {

namespace {

// The longest stretch of deletions whose lines wait for their rewrite.
constexpr auto kBatchTime = std::chrono::milliseconds(200);

}  // namespace

void DescriptionPruner::Prune(const std::string& dir, std::string key) {
  if (dir != dir_) {
    Flush();
    dir_ = dir;
  }
  const auto now = std::chrono::steady_clock::now();
  if (keys_.empty()) first_ = now;
  keys_.insert(std::move(key));
  if (now - first_ >= kBatchTime) Flush();
}

void DescriptionPruner::Flush() {
  if (keys_.empty()) return;
  // Changed by others at every try: the lines stay owed to the next rewrite.
  if (PruneDescriptions(dir_, keys_) == dos::kSharingViolation) {
    first_ = std::chrono::steady_clock::now();
    return;
  }
  keys_.clear();
}

void Wiper::ActOnFile(ActionRun& run, const std::string& full_name, const dos::FindRecord& entry) {
  const ActionOptions& o = run.options;
  dos::FindRecord fresh;
  if (entry.name.view() == kDescriptionFile || entry.name.view() == kDescriptionTemp) {
    pruner_.Flush();
    // Found as the prunings so far left it: one that they removed, or left
    // hidden, is no longer there to be found, and its size is the new one.
    if (!FindEntry(full_name, o.IncludeHidden ? dos::attr::kSpecial : 0, fresh)) return;
  } else {
    fresh = entry;
  }
  const std::uint8_t attr = fresh.attr;
  bool deleted = true;
  if (!o.TestOnly) {
    const bool special = o.IncludeHidden && (attr & dos::attr::kSpecial) != 0;
    deleted = (special ? dos::EraseSpecialFile(full_name) : dos::EraseFile(full_name)) == dos::kOk;
  }
  if (!deleted) {
    dos::Write("Can't delete ");
    dos::WriteLine(DisplayCase(full_name));
    return;
  }
  if (run.has_descriptions && !o.TestOnly) pruner_.Prune(run.dir, DescriptionKey(entry.name.view()));
  if (!o.Quiet) {
    dos::Write("Deleted ");
    dos::Write(DisplayCase(full_name));
    if (o.TestOnly) dos::Write(" (just kidding)");
    dos::WriteLine();
  }
  ++run.first_count;
  run.second_count += fresh.size;
}

std::string Summary(const ActionRun& run) {
  return "   " + std::to_string(run.first_count) +
         (run.first_count == 1 ? " file deleted (" : " files deleted (") + GroupThousands(run.second_count) +
         (run.second_count == 1 ? " byte)" : " bytes)");
}

}  // namespace zepho::zwipe
