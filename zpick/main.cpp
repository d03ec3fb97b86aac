// ZPICK: the choice prompter for batch files.
#include "dos/dos.h"
#include "zpick/zpick.h"

int main(int argc, char** argv) {
  namespace dos = zepho::dos;
  dos::Startup(argc, argv, "zpick");
  // From here on Ctrl-Break (SIGINT) is a key for the wait, not an exit.
  dos::SetBreakDeliversKey(true);
  static zepho::zpick::ChoiceSettings settings;
  zepho::zpick::ReadCommandTail(settings, dos::CommandTail());
  if (settings.TailTooLong) {
    dos::ReportProblem(zepho::zpick::TailTooLongText(settings.TailLength));
    dos::ExitProgram(255);
  }
  zepho::zpick::ParseChoiceLine(settings);
  if (!settings.Message.empty()) dos::WriteLine(dos::InLocale(settings.Message));
  dos::ExitProgram(zepho::zpick::RunChoice(settings));
}
