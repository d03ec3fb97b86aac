// ZFIX: removes the Ctrl-Z end markers that some programs leave at the end
// of text files.
#include "dos/dos.h"
#include "lib/action_driver.h"
#include "lib/action_options.h"
#include "zfix/fix.h"

int main(int argc, char** argv) {
  zepho::dos::Startup(argc, argv, "zfix");
  static zepho::ActionOptions options;
  zepho::RunActionProgram(options, zepho::zfix::Program());
}
