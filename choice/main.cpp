// ZPICK: the choice prompter for batch files.
#include "choice/choice.h"
#include "common/platform/dos.h"

int main(int argc, char** argv) {
  namespace dos = zepho::dos;
  dos::Startup(argc, argv, "zpick");
  // From here on Ctrl-Break (SIGINT) is a key for the wait, not an exit.
  dos::SetBreakDeliversKey(true);
  static zepho::choice::ChoiceSettings settings;
  zepho::choice::ReadCommandTail(settings, dos::CommandTail());
  zepho::choice::ParseChoiceLine(settings);
  if (!settings.Message.empty()) dos::WriteLine(settings.Message);
  dos::ExitProgram(zepho::choice::RunChoice(settings));
}
