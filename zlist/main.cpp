// ZLIST: lists directories in place of DIR.
#include <string>

#include "dos/dos.h"
#include "dos/paths.h"
#include "lib/capacity.h"
#include "lib/help.h"
#include "lib/text.h"
#include "zlist/zlist.h"

namespace {

// Terminated by nullptr for WriteHelp.
const char* const kHelp[] = {
    "ZLIST 1.0 -- ZEPHO Utilities",
    "",
    "ZLIST is a drop-in replacement for the DOS command \"DIR\".",
    "",
    "Syntax:  ZLIST {options} [file(s)] {/E [exception file(s)]}",
    "",
    "Options:",
    "   /A   attributes (any of ADHRS: Arc Dir Hid R/O Sys)",
    "   /B   bare list: filenames only, single column",
    "   /D   don't show dot directories (\".\" and \"..\")",
    "   /E   dir of everything EXCEPT for the following files",
    "   /K   suppress header (pathname, etc)",
    "   /L   display filenames in lowercase",
    "   /M   suppress footer (totals, etc)",
    "   /O   sorting order (any of DGNS: Date GroupDirs Name Size)",
    "   /P   prompt to continue at end of each full screen",
    "   /S   recurse through subdirectories",
    "   /T   display file attributes",
    "   /U   display only summary info",
    "   /W   wide list: filenames only, multiple columns",
    "   /X   extra wide output (132-column mode)",
    "   /Y   display file descriptions",
    "   /Z   colorize (defaults may be changed with COLORDIR variable)",
    nullptr,
};

// ZEPHO_LONGNAMES=1 ends each normal entry line with the entry's own name.
bool LongNamesWanted() {
  // Only "1" turns long names on. Empty or "0" turns them off silently; any other value is
  // reported and also leaves them off.
  const zepho::ShortText value = zepho::dos::GetEnvVar("ZEPHO_LONGNAMES");
  if (value.view() == "1") return true;
  if (!value.empty() && value.view() != "0")
    zepho::dos::ReportProblem("ZEPHO_LONGNAMES: \"" + zepho::dos::ShownLocal(value.view()) +
                              "\" is neither 0 nor 1; long names are not shown");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  namespace dos = zepho::dos;
  using namespace zepho::zlist;
  dos::Startup(argc, argv, "zlist");
  // Decided before any option is read, since option scanning and file searches run under this
  // setting.
  dos::SetLongNames(LongNamesWanted());
  // Static so that the capture-less callbacks given to l.walk below can reach the lister through
  // the reference l.
  static ListOptions options;
  static Lister lister(options, zepho::SortCapacity(), zepho::QueueCapacity(kQueueCapacity));
  Lister& l = lister;
  // Each later step runs only while no error has been found, so the first error's message is the
  // only one.
  InitOptions(options);
  if (!options.OptionError) ScanCommandLine(options);
  if (!options.OptionError) LoadColorScheme(l.colors, options.Colorize);
  // Help is shown only after the variables and the command line are scanned, and ends the run with
  // code 0.
  if (options.ShowHelp) {
    zepho::WriteHelp(kHelp);
    dos::ExitProgram(0);
  }
  // /E with no names after it is an error.
  if (!options.OptionError && options.ExceptMode && options.ExceptionList.empty()) {
    dos::WriteLine("Missing exception filename(s)");
    options.OptionError = true;
  }
  // Exceptions are matched against long names too.
  if (options.ExceptMode) dos::SetLongNamesForMatching(true);
  if (!options.OptionError) {
    zepho::ExpandAllFirst(options.FileSpecList);
    dos::WriteLine();
  }
  // The scheme may not have been loaded after an error; colour still counts.
  l.colors.Colorize = options.Colorize;
  ResetColor(l.colors);
  // Errors also end with code 0, after the colour reset above.
  if (options.OptionError) dos::ExitProgram(0);

  // The directory bit is always added so subdirectories are found for recursion even when /A
  // leaves D out.
  l.walk.child_mask = static_cast<std::uint16_t>(options.SearchAttributes | dos::attr::kDirectory);
  l.walk.end_message_line = [] { EndLine(l); };
  l.walk.before_each = [] { EndLine(l); };
  // Each recursed directory adds its totals to the grand totals, just as the top-level
  // specifications do below.
  l.walk.process = [](const std::string& path, const std::string& local, std::size_t spec) {
    ListDirectory(l, path, local, false, spec);
    l.GrandFileCount += l.DirFileCount;
    l.GrandByteCount += l.DirByteCount;
  };
  // Specifications are listed in command-line order, with a line end between them.
  for (std::size_t i = 0; i < options.FileSpecList.size(); ++i) {
    if (i > 0) EndLine(l);
    ListDirectory(l, options.FileSpecList[i], options.FileSpecLocal[i], true, i);
    l.GrandFileCount += l.DirFileCount;
    l.GrandByteCount += l.DirByteCount;
  }
  // Recursion starts only after every typed specification has been listed.
  if (options.Recurse) l.queue.WalkQueue(options.FileSpecList, options.FileSpecLocal, l.walk);
  // A grand total is printed only when there was more than one specification or /S was given.
  if (options.ShowFooter && (options.FileSpecList.size() > 1 || options.Recurse)) {
    dos::Write(zepho::Replicate(30, "-").view());
    EndLine(l);
    WriteTotalsLine(l, l.GrandFileCount, l.GrandByteCount);
  }
  dos::ExitProgram(0);
}
