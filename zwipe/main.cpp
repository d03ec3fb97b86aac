// ZWIPE: deletes files in place of DEL and ERASE.
#include "lib/action_driver.h"
#include "zwipe/wipe.h"

namespace {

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

int main(int argc, char** argv) {
  namespace dos = zepho::dos;
  dos::Startup(argc, argv, "zwipe");
  static zepho::ActionOptions options;
  static zepho::zwipe::Wiper wiper;
  static zepho::ActionProgram program;
  program.tool = zepho::ActionTool::kWipe;
  program.help = kHelp;
  program.question_suffix = "   Delete (Y/N)? ";
  program.notes_descriptions = true;
  program.act = [](zepho::ActionRun& run, const std::string& full, const dos::FindRecord& entry) {
    wiper.ActOnFile(run, full, entry);
  };
  program.settle = [] { wiper.Settle(); };
  program.summary = zepho::zwipe::Summary;
  zepho::RunActionProgram(options, program);
}
