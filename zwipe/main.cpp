// ZWIPE: deletes files in place of DEL and ERASE.
#include "lib/action_driver.h"
#include "zwipe/wipe.h"

int main(int argc, char** argv) {
  zepho::dos::Startup(argc, argv, "zwipe");
  static zepho::ActionOptions options;
  zepho::RunActionProgram(options, zepho::zwipe::Program());
}
