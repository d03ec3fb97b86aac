#include "lib/action_driver.h"

#include "lib/capacity.h"
#include "lib/dirqueue.h"
#include "lib/filespecs.h"
#include "dos/paths.h"
#include "lib/text.h"

namespace zepho {

namespace {

constexpr std::size_t kActionQueueCapacity = 1249;

void ProcessSpec(ActionRun& run, DirQueue& queue, const WalkHooks& hooks, std::string_view spec_in,
                 std::size_t spec_index) {
  ActionOptions& o = run.options;
  std::string spec(spec_in);
  if (!spec.empty() && (spec.back() == ':' || spec.back() == '/' || spec.back() == '\\')) spec += "*.*";
  spec = ExpandPath(spec);
  PathParts parts = SplitPath(spec);
  if (parts.ext.empty()) {
    // A name without extension means exactly that file.
    parts.ext.assign(1, '.');
    spec += ".";
  }
  run.dir = parts.dir;
  run.has_descriptions = false;
  if (spec.size() > kMaxPathText) {
    dos::Write("Path too long, ignoring ");
    dos::WriteLine(DisplayCaseString(spec));
    return;
  }
  auto settle = [&] {
    if (run.tool.settle) run.tool.settle();
  };
  bool declined = false;
  if (parts.name + parts.ext == "*.*" && !o.ExceptMode && !o.AssumeYes) {
    settle();
    declined = !AskYesNo(DisplayCaseString(spec) + run.tool.question_suffix);
    if (declined && !o.Recurse) return;
  }
  if (!declined) {
    if (run.tool.notes_descriptions) {
      dos::SearchState st;
      dos::FindRecord rec;
      run.has_descriptions =
          dos::FindFirstEntry(parts.dir + "DESCRIPT.ION", dos::attr::kHidden, st, rec) == dos::kOk;
    }
    const std::uint16_t mask = o.IncludeHidden ? dos::attr::kSpecial : 0;
    dos::SearchState st;
    dos::FindRecord rec;
    for (dos::ErrorCode e = dos::FindFirstEntry(spec, mask, st, rec); e == dos::kOk;
         e = dos::FindNextEntry(st, rec)) {
      std::string full = parts.dir + rec.name.str();
      if (o.ExceptMode) {
        bool excepted = false;
        for (const std::string& ex : o.ExceptionList) {
          if (MatchWildcard(ex, rec.name.view())) {
            excepted = true;
            break;
          }
        }
        if (excepted) continue;
      }
      if (o.ConfirmEach && !o.AssumeYes) {
        settle();
        if (!AskYesNo(DisplayCaseString(full) + run.tool.question_suffix)) continue;
      }
      run.tool.act(run, full, rec);
    }
    settle();
  }
  if (o.Recurse) queue.QueueChildDirs(parts.dir, spec_index, hooks);
}

}  // namespace

bool AskYesNo(std::string_view question) {
  while (true) {
    dos::Write(question);
    int key = dos::ReadKey(dos::KeyFunction::kReadCheckBreak);
    if (key == dos::kEndOfInput) {
      // Nothing is deleted or changed without an answer.
      dos::WriteLine();
      return false;
    }
    char c = static_cast<char>(key);
    dos::Write(c);
    dos::WriteLine();
    char up = UpCase(c);
    if (up == 'Y') return true;
    if (up == 'N') return false;
  }
}

void RunActionProgram(ActionOptions& options, const ActionProgram& tool) {
  ActionRun run(options, tool);
  if (dos::ArgCount() == 0) {
    options.ShowHelp = true;
  } else {
    InitOptions(options, tool.tool);
    if (!options.OptionError) ScanCommandLine(options, tool.tool);
  }
  if (options.ShowHelp) {
    for (const char* const* line = tool.help; *line != nullptr; ++line) dos::WriteLine(*line);
    dos::ExitProgram(0);
  }
  if (!options.OptionError) {
    if (options.FileSpecList.empty()) {
      dos::WriteLine("Required parameter missing");
      options.OptionError = true;
    } else if (options.ExceptMode && options.ExceptionList.empty()) {
      dos::WriteLine("Missing exception filename(s)");
      options.OptionError = true;
    }
  }
  if (!options.OptionError) ExpandAllFirst(options.FileSpecList);
  if (!options.OptionError && !options.Quiet) dos::WriteLine();
  if (!options.OptionError) {
    DirQueue queue(QueueCapacity(kActionQueueCapacity));
    WalkHooks hooks;
    hooks.child_mask = options.IncludeHidden ? dos::attr::kAnyDirectory : dos::attr::kDirectory;
    hooks.end_message_line = [] { dos::WriteLine(); };
    hooks.process = [&](const std::string& path, std::size_t spec) { ProcessSpec(run, queue, hooks, path, spec); };
    // A failure that ends the run (ZFIX) stops after the current file specification.
    hooks.after_each = [&] { return !options.OptionError; };
    for (std::size_t i = 0; i < options.FileSpecList.size(); ++i) {
      ProcessSpec(run, queue, hooks, options.FileSpecList[i], i);
      if (options.OptionError) dos::ExitProgram(0);
    }
    if (options.Recurse) {
      queue.WalkQueue(options.FileSpecList, hooks);
      if (options.OptionError) dos::ExitProgram(0);
    }
  }
  if (!options.Quiet) dos::WriteLine(tool.summary(run));
  dos::ExitProgram(0);
}

}  // namespace zepho
