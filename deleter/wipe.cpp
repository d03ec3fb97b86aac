#include "deleter/wipe.h"

#include <memory>

#include "common/descriptions.h"
#include "common/dirqueue.h"
#include "common/text.h"

namespace zepho::deleter {

namespace {

// Another program may change the file while it is rewritten: each attempt
// starts again from what the file then holds.
constexpr int kAttempts = 8;
constexpr std::size_t kChunk = 1 << 16;
// The longest stretch of deletions whose lines wait for their rewrite.
constexpr auto kBatchTime = std::chrono::milliseconds(200);

}  // namespace

bool PruneDescriptions(std::string_view dir, const std::unordered_set<std::string>& keys) {
  const std::string ion = std::string(dir) + kDescriptionFile;
  const std::string tmp = std::string(dir) + kDescriptionTemp;
  auto buf = std::make_unique<char[]>(kChunk);
  std::string out;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    dos::FileRewrite rewrite;
    if (rewrite.Begin(ion, tmp) != dos::kOk) return false;
    LineRemover remover(keys);
    while (true) {
      std::size_t got = 0;
      // A read error leaves the file as it was (the rewrite is dropped).
      if (rewrite.Read(buf.get(), kChunk, got) != dos::kOk) return false;
      if (got == 0) break;
      out.clear();
      remover.Feed(std::string_view(buf.get(), got), out);
      rewrite.Write(out);
    }
    out.clear();
    remover.Finish(out);
    rewrite.Write(out);
    const dos::ErrorCode e = rewrite.Commit(dos::attr::kHidden | dos::attr::kArchive, !remover.kept_any());
    if (e == dos::kOk) return true;
    if (e != dos::kSharingViolation) return false;
  }
  return false;
}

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
  PruneDescriptions(dir_, keys_);
  keys_.clear();
}

void Wiper::ActOnFile(ActionRun& run, const std::string& full_name, const dos::FindRecord& entry) {
  const ActionOptions& o = run.options;
  dos::FindRecord fresh;
  if (entry.name.view() == kDescriptionFile || entry.name.view() == kDescriptionTemp) {
    pruner_.Flush();
    // Found as the prunings so far left it: one that they removed, or left
    // hidden, is no longer there to be found, and its size is the new one.
    dos::SearchState st;
    if (dos::FindFirstEntry(full_name, o.IncludeHidden ? kSelectableAttrs : 0, st, fresh) != dos::kOk) return;
  } else {
    fresh = entry;
  }
  const std::uint8_t attr = fresh.attr;
  bool deleted = true;
  if (!o.TestOnly) {
    if (o.IncludeHidden && (attr & kSelectableAttrs) != 0) dos::SetFileAttr(full_name, 0);
    deleted = dos::EraseFile(full_name) == dos::kOk;
  }
  if (!deleted) {
    dos::Write("Can't delete ");
    dos::WriteLine(DisplayCaseString(full_name));
    return;
  }
  if (run.has_descriptions && !o.TestOnly) pruner_.Prune(run.dir, DescriptionKey(entry.name.view()));
  if (!o.Quiet) {
    dos::Write("Deleted ");
    dos::Write(DisplayCaseString(full_name));
    if (o.TestOnly) dos::Write(" (just kidding)");
    dos::WriteLine();
  }
  ++run.first_count;
  run.second_count += fresh.size;
}

std::string Summary(const ActionRun& run) {
  return "   " + std::to_string(run.first_count) + (run.first_count == 1 ? " file deleted (" : " files deleted (") +
         GroupThousands(run.second_count) + (run.second_count == 1 ? " byte)" : " bytes)");
}

}  // namespace zepho::deleter
