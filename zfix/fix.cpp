#include "zfix/fix.h"

#include "lib/problems.h"
#include "lib/text.h"

namespace zepho::zfix {

namespace {

enum class Outcome { kSkipped, kUnmarked, kFixed, kFailed };

const char* const kHelp[] = {
    "ZFIX 1.0 -- ZEPHO Utilities",
    "",
    "",
    "ZFIX allows you to remove unwanted control-Z terminators from text files.",
    "",
    "The use of control-Z as a terminator dates to the days of CP/M, when dinosaurs",
    "roamed the land. Unfortunately, certain ill-designed MS-DOS programs still add",
    "control-Z to the end of text files, which can cause text to be lost under some",
    "circumstances. ZFIX circumvents this problem.",
    "",
    "Syntax:",
    "   ZFIX {options} [file(s)] {/E [exception file(s)]}",
    "",
    "Options:",
    "   /E   ZFix everything EXCEPT for the following files",
    "   /H   ZFix hidden, read-only, and system files too",
    "   /L   display filenames in lowercase",
    "   /N   don't actually ZFix anything (for testing ZFIX)",
    "   /P   prompt for confirmation before ZFixing each file",
    "   /Q   quiet: don't display filenames or summary",
    "   /S   recurse through subdirectories",
    "   /Y   assume YES to all requests for confirmation",
    nullptr,
};

}  // namespace

bool FindCut(MarkedFile& file, std::uint64_t length, std::uint64_t& cut) {
  char block[kStripBlock];
  cut = 0;
  std::uint64_t end = length;
  while (end > 0) {
    const std::uint64_t start = (end - 1) / kStripBlock * kStripBlock;
    const auto n = static_cast<std::size_t>(end - start);
    std::size_t got = 0;
    // A short read means the file changed under us: as unsafe as an error.
    if (file.Seek(start) != dos::kOk || file.Read(block, n, got) != dos::kOk || got != n) return false;
    std::size_t text = n;
    while (text > 0 && block[text - 1] == kEndMarker) --text;
    if (text > 0) {
      cut = start + text;
      break;
    }
    end = start;
  }
  return true;
}

void ActOnFile(ActionRun& run, const std::string& full_name, const dos::FindRecord& entry) {
  ActionOptions& o = run.options;
  if (o.TestOnly) {
    ++run.totals.fixed_files;
    ++run.totals.checked_files;
    if (!o.Quiet) dos::WriteLine("ZFixed " + DisplayCase(full_name) + " (just kidding)");
    return;
  }
  // An empty file has nothing to cut and is passed over as below, without
  // the open: a tree of many empty files costs a search, no more.
  if (entry.size == 0) return;
  Outcome outcome = Outcome::kSkipped;
  dos::ErrorCode failure = dos::kOk;
  dos::FailureNote why;
  {
    dos::ByteFile file;
    // In use, read-only or gone since the search: skipped without a word on
    // standard output.  What Linux or the image refused is said on
    // standard error; the read-only attribute passes it over as DOS does.
    if (const dos::ErrorCode e = file.Open(full_name, true); e != dos::kOk) {
      const dos::Refusal cause = dos::LastFailure().cause;
      if ((cause != dos::Refusal::kNone && cause != dos::Refusal::kReadOnlyAttribute) ||
          e == dos::kWriteProtected)
        SayRefused(Change::kPassOver, full_name, e);
      return;
    }
    std::uint64_t length = 0;
    std::uint64_t cut = 0;
    MarkedByteFile marked(file);
    // An examination that fails must not cut anything; it is reported like
    // a failed cut, and ends the run the same way.  The last block, read
    // once, says both whether the file ends in a marker and where the run
    // of markers begins.
    if (file.Length(length) != dos::kOk) {
      outcome = Outcome::kFailed;
      failure = dos::kReadFault;
    } else if (length == 0) {
      return;
    } else if (!FindCut(marked, length, cut)) {
      outcome = Outcome::kFailed;
      failure = dos::kReadFault;
    } else if (cut == length) {
      outcome = Outcome::kUnmarked;
    } else {
      // Cleared for the cut and set back afterwards.
      const bool special = (entry.attr & dos::attr::kSpecial) != 0;
      if (special) {
        if (!o.IncludeHidden) return;
        // Whether the attributes could be changed shows in the cut itself.
        (void)dos::SetFileAttr(full_name, 0);
      }
      failure = file.Seek(cut);
      if (failure == dos::kOk) failure = file.Truncate();
      outcome = failure == dos::kOk ? Outcome::kFixed : Outcome::kFailed;
      // Kept: setting the attributes back starts a new note.
      why = dos::LastFailure();
      if (special && dos::SetFileAttr(full_name, entry.attr) != dos::kOk)
        dos::ReportProblem("the attributes of " + full_name + " could not be set back");
    }
    // A cut whose file cannot be closed may not be on the disk.
    if (const dos::ErrorCode closed = file.Close(); closed != dos::kOk && outcome == Outcome::kFixed) {
      outcome = Outcome::kFailed;
      failure = closed;
      why = dos::LastFailure();
    }
  }
  switch (outcome) {
    case Outcome::kFailed:
      // Written also under /Q.
      dos::WriteLine("Can't ZFix " + DisplayCase(full_name));
      SayRefused(Change::kFix, full_name, failure, why);
      run.stop_after_directory = true;
      break;
    case Outcome::kUnmarked:
      ++run.totals.checked_files;
      if (!o.Quiet) dos::WriteLine("Checked " + DisplayCase(full_name));
      break;
    case Outcome::kFixed:
      ++run.totals.fixed_files;
      ++run.totals.checked_files;
      if (!o.Quiet) dos::WriteLine("ZFixed " + DisplayCase(full_name));
      break;
    case Outcome::kSkipped:
      break;
  }
}

std::string Summary(const ActionRun& run) {
  std::string line = "   " + std::to_string(run.totals.fixed_files) + " file";
  if (run.totals.fixed_files != 1) line += 's';
  line += " fixed out of " + std::to_string(run.totals.checked_files) + " checked";
  return line;
}

const ActionProgram& Program() {
  static const ActionProgram program{
      .tool = ActionTool::kFix,
      .help = kHelp,
      .question_suffix = "   ZFix (Y/N)? ",
      .notes_descriptions = false,
      .act = ActOnFile,
      .settle = {},
      .summary = Summary,
  };
  return program;
}

}  // namespace zepho::zfix
