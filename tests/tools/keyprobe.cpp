// Test tool: reads keys through the platform layer as the steps on its
// command line say, and writes what each read returned, one per line.
//   8 / 7 / 6   one key read with that DOS function
//   w<ms>       wait for a key at most <ms> milliseconds: "ready" or "timeout"
//   b           SIGINT hands the key wait byte 3 (Ctrl-Break) instead of ending
//   s<text>     write <text> first
#include <string>

#include "dos/dos.h"

int main(int argc, char** argv) {
  namespace dos = zepho::dos;
  dos::Startup(argc, argv, "keyprobe");
  for (int i = 1; i <= dos::ArgCount(); ++i) {
    std::string step = dos::ArgText(i);
    if (step == "8" || step == "7" || step == "6") {
      dos::KeyFunction fn = step == "8"   ? dos::KeyFunction::kReadCheckBreak
                            : step == "7" ? dos::KeyFunction::kRead
                                          : dos::KeyFunction::kDirect;
      int key = dos::ReadKey(fn);
      dos::WriteLine(key == dos::kNoKey ? "none" : key == dos::kEndOfInput ? "end" : std::to_string(key));
    } else if (step[0] == 'w') {
      dos::WriteLine(dos::WaitForKeyOrTimeout(std::stoi(step.substr(1))) ? "ready" : "timeout");
    } else if (step == "b") {
      dos::SetBreakDeliversKey(true);
    } else if (step[0] == 's') {
      dos::WriteLine(step.substr(1));
    }
  }
  dos::ExitProgram(0);
}
