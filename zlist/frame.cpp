// Header, totals and the line end with its screen pause.
#include "dos/dos.h"
#include "lib/text.h"
#include "zlist/zlist.h"

namespace zepho::zlist {

void EndLine(Lister& l) {
  dos::Write("\r\n");
  l.WideColumn = 0;
  if (!l.opt.PauseEachScreen) return;
  ++l.opt.LinesOnScreen;
  if (l.opt.LinesOnScreen < l.opt.ScreenRows - 1) return;
  dos::Write("Press any key when ready...");
  // Ctrl-C ends the program here; at the end of redirected input the
  // listing goes on without waiting.
  dos::ReadKey(dos::KeyFunction::kReadCheckBreak);
  dos::Write("\r\n");
  l.opt.LinesOnScreen = 0;
}

void WriteDirectoryHeader(Lister& l, std::string_view dir, std::string_view name, std::string_view ext,
                          bool local) {
  if (!l.opt.ShowHeader) return;
  dos::Write(" Directory of ");
  dos::Write(dos::Shown(dir));
  dos::Write(local ? dos::ShownLocal(name) : dos::Shown(name));
  dos::Write(local ? dos::ShownLocal(ext) : dos::Shown(ext));
  EndLine(l);
  EndLine(l);
}

void WriteTotalsLine(Lister& l, std::uint64_t files, std::uint64_t bytes) {
  if (l.opt.ShowFooter) {
    std::string line = "   " + std::to_string(files) + (files == 1 ? " file (" : " files (") +
                       GroupThousands(bytes) + (bytes == 1 ? " byte)" : " bytes)");
    dos::Write(line);
  }
  EndLine(l);
}

}  // namespace zepho::zlist
