#include "zwipe/wipe.h"

#include <memory>

#include "lib/descriptions.h"
#include "lib/dirqueue.h"
#include "lib/text.h"

namespace zepho::zwipe {

namespace {

// Another program may change the file while it is rewritten: each attempt
// starts again from what the file then holds.
constexpr int kAttempts = 8;
constexpr std::size_t kChunk = 1 << 16;
// The longest stretch of deletions whose lines wait for their rewrite.
constexpr auto kBatchTime = std::chrono::milliseconds(200);

}  // namespace

dos::ErrorCode PruneDescriptions(std::string_view dir, const std::unordered_set<std::string>& keys) {
  const std::string ion = std::string(dir) + kDescriptionFile;
  const std::string tmp = std::string(dir) + kDescriptionTemp;
  auto buf = std::make_unique<char[]>(kChunk);
  std::string out;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    dos::FileRewrite rewrite;
    if (const dos::ErrorCode e = rewrite.Begin(ion, tmp); e != dos::kOk) return e;
    LineRemover remover(keys);
    while (true) {
      std::size_t got = 0;
      // A read error leaves the file as it was (the rewrite is dropped).
      if (const dos::ErrorCode e = rewrite.Read(buf.get(), kChunk, got); e != dos::kOk) return e;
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
    dos::SearchState st;
    if (dos::FindFirstEntry(full_name, o.IncludeHidden ? dos::attr::kSpecial : 0, st, fresh) != dos::kOk) return;
  } else {
    fresh = entry;
  }
  const std::uint8_t attr = fresh.attr;
  bool deleted = true;
  if (!o.TestOnly) {
    if (o.IncludeHidden && (attr & dos::attr::kSpecial) != 0) dos::SetFileAttr(full_name, 0);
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

}  // namespace zepho::zwipe
