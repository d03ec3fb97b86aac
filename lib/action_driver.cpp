/*
 * Runs a file-acting tool from its command line to its summary. RunActionProgram reads the
 * options, checks that file specifications were given, refuses recursion from the host root, then
 * sends each specification through ProcessSpec, which may ask about "*.*", searches the matching
 * entries, skips exceptions, asks per file when requested and hands each file to the tool's act
 * callback. With recursion ProcessSpec queues child directories, and the DirQueue walk calls back
 * into ProcessSpec for each. ActionRun carries the options, the tool and the counters through all
 * of it.
 */
#include "lib/action_driver.h"

#include "lib/capacity.h"
#include "lib/descriptions.h"
#include "lib/dirqueue.h"
#include "lib/filespecs.h"
#include "lib/help.h"
#include "lib/problems.h"
#include "lib/search.h"
#include "lib/text.h"

namespace zepho {

namespace {

// The queue size of these tools; ZEPHO_QUEUE_MAX can only raise it.
constexpr std::size_t kActionQueueCapacity = 1249;

void ProcessSpec(ActionRun& run, DirQueue& queue, const WalkHooks& hooks, std::string_view typed,
                 std::string_view local, bool typed_dirs, std::size_t spec_index) {
  ActionOptions& o = run.options;
  // Reset per specification so a description file found in the previous directory is not assumed
  // here.
  run.has_descriptions = false;
  SearchSpec spec;
  if (!PrepareSpec(typed, local, typed_dirs, BareName::kThatFile, hooks.end_message_line, spec)) return;
  const PathParts& parts = spec.parts;
  run.dir = parts.dir;
  // settle writes what the tool holds back, before each question and after each specification, so
  // its output stays in order with the prompts.
  auto settle = [&] {
    if (run.tool.settle) run.tool.settle();
  };
  // A typed path whose directory is not there is said before anything is
  // asked about it.
  const bool missing = typed_dirs && SayMissingPath(spec.pattern);
  bool declined = false;
  // A specification naming every file is confirmed as a whole unless /E or /Y is set; declining
  // skips this directory's files, but with /S its subdirectories are still queued.
  if (parts.name + parts.ext == "*.*" && !o.ExceptMode && !o.AssumeYes) {
    settle();
    declined = !AskYesNo(DisplayCase(spec.pattern) + run.tool.question_suffix);
    if (declined && !o.Recurse) return;
  }
  if (!declined) {
    run.has_descriptions = run.tool.notes_descriptions && HasDescriptionFile(parts.dir);
    const std::uint16_t mask = o.IncludeHidden ? dos::attr::kSpecial : 0;
    EntrySearch search(spec.pattern, mask, spec.local_name);
    for (const dos::FindRecord& rec : search) {
      if (o.ExceptMode && Excepted(o.ExceptionList, o.ExceptionLocal, rec)) continue;
      // parts.dir ends in a backslash, so the entry name is appended directly.
      std::string full = parts.dir + rec.name.str();
      if (o.ConfirmEach && !o.AssumeYes) {
        settle();
        if (!AskYesNo(DisplayCase(full) + run.tool.question_suffix)) continue;
      }
      run.tool.act(run, full, rec);
    }
    SaySearchFailed(spec.pattern, search.error(), search.problems_before());
    // Only typed specifications report that nothing was found, and not after their path was
    // already reported missing; an empty queued directory stays silent.
    if (typed_dirs && !missing && search.count() == 0) SayNothingFound(local);
    settle();
  }
  if (o.Recurse) queue.QueueChildDirs(parts.dir, spec_index, hooks);
}

// A recursive change from the host's root directory would reach the whole
// system; as rm does, it is refused before anything is written or asked.
void RefuseRecursionFromHostRoot(const std::vector<std::string>& specs,
                                 const std::vector<std::string>& locals) {
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // Where the run would start, found as ProcessSpec finds it: a drive or
    // directory alone stands for its files.
    std::string pattern = specs[i], local = locals[i];
    // A specification ending in ':', '/' or '\\' gets "*.*" in both forms, so the directory found
    // is the one the run would search.
    if (!pattern.empty() && (pattern.back() == ':' || pattern.back() == '/' || pattern.back() == '\\')) {
      pattern += "*.*";
      local += "*.*";
    }
    const std::string dir = SplitPath(dos::ResolveTypedPath(pattern, local).full).dir;
    // Only a specification that resolves to the host root stops the run, with code 255, before any
    // question or output.
    if (!dos::IsHostRootDir(dir)) continue;
    dos::ReportProblem(dos::InLocale(dir) +
                       " is the root directory / of the host; a recursive run there is refused "
                       "(map a drive to a directory below it with ZEPHO_DRIVES)");
    dos::ExitProgram(255);
  }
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
    // The key is echoed in the locale's encoding; any key other than Y or N, in either case, asks
    // the question again.
    dos::Write(dos::InLocale(std::string_view(&c, 1)));
    dos::WriteLine();
    char up = UpCase(c);
    if (up == 'Y') return true;
    if (up == 'N') return false;
  }
}

void RunActionProgram(ActionOptions& options, const ActionProgram& tool) {
  ActionRun run(options, tool);
  // No arguments at all show the help, as /? does.
  if (dos::ArgCount() == 0) {
    options.ShowHelp = true;
  } else {
    InitOptions(options, tool.tool);
    if (!options.OptionError) ScanCommandLine(options, tool.tool);
  }
  if (options.ShowHelp) {
    WriteHelp(tool.help);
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
  // Exceptions are matched against long names too.
  if (options.ExceptMode) dos::SetLongNamesForMatching(true);
  if (!options.OptionError) ExpandAllFirst(options.FileSpecList);
  if (!options.OptionError && options.Recurse)
    RefuseRecursionFromHostRoot(options.FileSpecList, options.FileSpecLocal);
  // A blank line opens the output unless /Q is set.
  if (!options.OptionError && !options.Quiet) dos::WriteLine();
  if (!options.OptionError) {
    DirQueue queue(QueueCapacity(kActionQueueCapacity));
    WalkHooks hooks;
    hooks.child_mask = options.IncludeHidden ? dos::attr::kAnyDirectory : dos::attr::kDirectory;
    hooks.end_message_line = [] { dos::WriteLine(); };
    // Queued directories are processed with typed_dirs false, so missing-path and nothing-found
    // messages come only for specifications typed on the command line.
    hooks.process = [&](const std::string& path, const std::string& local, std::size_t spec) {
      ProcessSpec(run, queue, hooks, path, local, false, spec);
    };
    // A failure that ends the run (ZFIX) stops after the current file specification.
    hooks.after_each = [&] { return !run.stop_after_directory; };
    // Each specification passes its index, so the directories it queues are traced back to the
    // specification they came from.
    for (std::size_t i = 0; i < options.FileSpecList.size(); ++i) {
      ProcessSpec(run, queue, hooks, options.FileSpecList[i], options.FileSpecLocal[i], true, i);
      // A stop ends the process at once with code 0 and no summary line.
      if (run.stop_after_directory) dos::ExitProgram(0);
    }
    if (options.Recurse) {
      queue.WalkQueue(options.FileSpecList, options.FileSpecLocal, hooks);
      if (run.stop_after_directory) dos::ExitProgram(0);
    }
  }
  if (!options.Quiet) dos::WriteLine(tool.summary(run));
  dos::ExitProgram(0);
}

}  // namespace zepho
