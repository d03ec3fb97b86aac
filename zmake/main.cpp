// ZMAKE: creates every directory named on the command line.
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/paths.h"
#include "lib/help.h"
#include "lib/problems.h"

namespace {

const char* const kHelp[] = {
    "ZMAKE 1.0 -- ZEPHO Utilities",
    "",
    "",
    "ZMAKE is a drop-in replacement for the DOS command \"MD\" (or \"MKDIR\").",
    "",
    "Syntax:",
    "   ZMAKE [directory(s)]",
    nullptr,
};

}  // namespace

int main(int argc, char** argv) {
  namespace dos = zepho::dos;
  dos::Startup(argc, argv, "zmake");
  const int count = dos::ArgCount();
  if (count == 0 || dos::ArgText(1) == "/?") {
    zepho::WriteHelp(kHelp);
    dos::ExitProgram(0);
  }
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back(dos::ArgText(i));
  zepho::ExpandAllFirst(names);
  for (int i = 1; i <= count; ++i) {
    const std::string& typed = names[static_cast<std::size_t>(i - 1)];
    // The directories on the way may be typed by their long names; the new
    // one must be an 8.3 name.  A path too long to hold is refused by
    // MakeDir, never cut.
    const std::string full = dos::ResolveTypedPath(typed, dos::ArgLocalText(i)).full;
    if (const dos::ErrorCode e = dos::MakeDir(full); e != dos::kOk) {
      dos::Write("Unable to create \"");
      dos::Write(dos::InLocale(typed));
      dos::WriteLine("\"");
      zepho::SayRefused(zepho::Change::kCreate, full, e);
    }
  }
  dos::ExitProgram(0);
}
