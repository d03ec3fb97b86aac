#include "zwipe/wipe.h"

#include <algorithm>
#include <vector>

#include "lib/descriptions.h"
#include "lib/problems.h"
#include "lib/search.h"
#include "lib/text.h"

namespace zepho::zwipe {

namespace {

// The longest stretch of deletions whose lines wait for their rewrite.
constexpr auto kBatchTime = std::chrono::milliseconds(200);

const char* const kHelp[] = {
    "ZWIPE 1.0 -- ZEPHO Utilities",
    "",
    "",
    "ZWIPE is a drop-in replacement for the DOS command \"DEL\" (or \"ERASE\").",
    "",
    "Syntax:",
    "   ZWIPE {options} [file(s)] {/E [exception file(s)]}",
    "",
    "Options:",
    "   /E   delete everything EXCEPT for the following files",
    "   /H   delete hidden, read-only, and system files too",
    "   /L   display filenames in lowercase",
    "   /N   don't actually delete anything (for testing ZWIPE)",
    "   /P   prompt for confirmation before deleting each file",
    "   /Q   quiet: don't display filenames or summary",
    "   /S   recurse through subdirectories",
    "   /Y   assume YES to all requests for confirmation",
    nullptr,
};

}  // namespace

void DescriptionPruner::Prune(const std::string& dir, std::string key) {
  // What is owed to one directory never goes to the next one's file.
  if (dir != dir_) {
    Flush(true);
    dir_ = dir;
  }
  const auto now = std::chrono::steady_clock::now();
  if (keys_.empty()) first_ = now;
  keys_.insert(std::move(key));
  if (now - first_ >= kBatchTime) Flush(false);
}

void DescriptionPruner::Flush(bool last) {
  if (keys_.empty()) return;
  const dos::ErrorCode e = PruneDescriptions(dir_, keys_);
  // Changed by others at every try: the lines stay owed to the next rewrite.
  if (e == dos::kSharingViolation && !last) {
    first_ = std::chrono::steady_clock::now();
    return;
  }
  // Gone (deleted by this run, say) owes nothing; a lock time-out is said
  // by the drive.
  if (e != dos::kOk && e != dos::kFileNotFound && e != dos::kPathNotFound && e != dos::kLockViolation) {
    std::vector<std::string> keys(keys_.begin(), keys_.end());
    std::sort(keys.begin(), keys.end());
    SayDescriptionsOwed(dir_, keys, e);
  }
  keys_.clear();
}

void Wiper::ActOnFile(ActionRun& run, const std::string& full_name, const dos::FindRecord& entry) {
  const ActionOptions& o = run.options;
  dos::FindRecord fresh;
  if (entry.name.view() == kDescriptionFile || entry.name.view() == kDescriptionTemp) {
    pruner_.Flush(false);
    // Found as the prunings so far left it: one that they removed, or left
    // hidden, is no longer there to be found, and its size is the new one.
    if (!FindEntry(full_name, o.IncludeHidden ? dos::attr::kSpecial : 0, fresh)) return;
  } else {
    fresh = entry;
  }
  const std::uint8_t attr = fresh.attr;
  dos::ErrorCode e = dos::kOk;
  if (!o.TestOnly) {
    const bool special = o.IncludeHidden && (attr & dos::attr::kSpecial) != 0;
    e = special ? dos::EraseSpecialFile(full_name) : dos::EraseFile(full_name);
  }
  if (e != dos::kOk) {
    dos::Write("Can't delete ");
    dos::WriteLine(DisplayCase(full_name));
    SayRefused(Change::kDelete, full_name, e);
    return;
  }
  if (run.has_descriptions && !o.TestOnly) {
    // The last chance for lines another program kept from their rewrite.
    if (!at_exit_) {
      at_exit_ = true;
      dos::AtExit([this] { pruner_.Flush(true); });
    }
    pruner_.Prune(run.dir, DescriptionKey(entry.name.view()));
  }
  if (!o.Quiet) {
    dos::Write("Deleted ");
    dos::Write(DisplayCase(full_name));
    if (o.TestOnly) dos::Write(" (just kidding)");
    dos::WriteLine();
  }
  ++run.totals.deleted_files;
  run.totals.deleted_bytes += fresh.size;
}

std::string Summary(const ActionRun& run) {
  return "   " + std::to_string(run.totals.deleted_files) +
         (run.totals.deleted_files == 1 ? " file deleted (" : " files deleted (") +
         GroupThousands(run.totals.deleted_bytes) + (run.totals.deleted_bytes == 1 ? " byte)" : " bytes)");
}

const ActionProgram& Program() {
  static Wiper wiper;
  static const ActionProgram program{
      .tool = ActionTool::kWipe,
      .help = kHelp,
      .question_suffix = "   Delete (Y/N)? ",
      .notes_descriptions = true,
      .act = [](ActionRun& run, const std::string& full,
                const dos::FindRecord& entry) { wiper.ActOnFile(run, full, entry); },
      .settle = [] { wiper.Settle(); },
      .summary = Summary,
  };
  return program;
}

}  // namespace zepho::zwipe
