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
  std::uint64_t first_count = 0;   // files deleted, or files fixed
  std::uint64_t second_count = 0;  // bytes deleted, or files checked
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
