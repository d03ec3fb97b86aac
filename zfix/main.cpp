// ZFIX: removes the Ctrl-Z end markers that some programs leave at the end
// of text files.
#include "dos/dos.h"
#include "lib/action_driver.h"
#include "lib/action_options.h"
#include "zfix/fix.h"

namespace {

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

int main(int argc, char** argv) {
  namespace dos = zepho::dos;
  using namespace zepho;
  dos::Startup(argc, argv, "zfix");
  static ActionOptions options;
  static const ActionProgram program{
      .tool = ActionTool::kFix,
      .help = kHelp,
      .question_suffix = "   ZFix (Y/N)? ",
      .notes_descriptions = false,
      .act = zfix::ActOnFile,
      .settle = {},
      .summary = zfix::Summary,
  };
  RunActionProgram(options, program);
}
