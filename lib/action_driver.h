// The program shape ZWIPE and ZFIX share: options, file specifications,
// questions, the tool's action on each selected file, recursion, summary.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "lib/action_options.h"

namespace zepho {

class ActionRun;

// What a tool supplies.
struct ActionProgram {
  ActionTool tool;
  const char* const* help;      // for WriteHelp
  const char* question_suffix;  // "   Delete (Y/N)? "
  bool notes_descriptions;      // looks for DESCRIPT.ION once per file specification
  // Acts on one selected file: reports it and updates the counters.
  std::function<void(ActionRun& run, const std::string& full_name, const dos::FindRecord& entry)> act;
  // Writes what the tool still holds back: before every question and at
  // the end of every file specification.  May be empty.
  std::function<void()> settle;
  // The summary line, without its line end.
  std::function<std::string(const ActionRun& run)> summary;
};

class ActionRun {
 public:
  ActionRun(ActionOptions& o, const ActionProgram& t) : options(o), tool(t) {}

  ActionOptions& options;
  const ActionProgram& tool;
  // What the run did so far, for the summary: each tool counts its own.
  struct Totals {
    std::uint64_t deleted_files = 0, deleted_bytes = 0;  // ZWIPE
    std::uint64_t fixed_files = 0, checked_files = 0;    // ZFIX
  } totals;
  // A failure that ends the run after the current file specification or
  // directory (ZFIX's failed cut); option errors stay with the options.
  bool stop_after_directory = false;
  // Of the file specification being processed.
  std::string dir;  // ending in a backslash
  bool has_descriptions = false;
};

// The whole main flow; ends the process.
[[noreturn]] void RunActionProgram(ActionOptions& options, const ActionProgram& tool);

// One question: true for Y, false for N; other keys repeat it.  The end
// of standard input answers no.
bool AskYesNo(std::string_view question);

}  // namespace zepho
