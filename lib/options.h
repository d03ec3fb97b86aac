// Switch scanning shared by ZLIST, ZWIPE and ZFIX: the ZEPHO variable, the
// tool's own variable and the command line.  Each tool supplies a table of
// its switches (which sources accept a letter, and what it does to the
// tool's record) and a descriptor of its grammar and messages; the loops
// here are the same for all three.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zepho {

// Every option message goes through one sink, so tests can read them.
using MessageSink = std::function<void(std::string_view line)>;
// Installs `sink` (an empty one restores the console) and returns the
// previous one.
MessageSink SetMessageSink(MessageSink sink);
// One message line, plain CR LF on the console.
void WriteMessage(std::string_view line);

// The sources of switches, as bits of a table row.
enum SwitchSource : std::uint8_t {
  kSuiteVariable = 1,  // ZEPHO
  kToolVariable = 2,   // ZLIST, ZWIPE, ZFIX
  kCommandLine = 4,
};

template <class Record>
struct SwitchRow {
  char letter;           // upper case
  std::uint8_t sources;  // SwitchSource bits
  // `token` is the switch as written, argument included ("/A:HS").
  void (*apply)(Record& record, std::string_view token);
};

enum class VariableGrammar {
  kTokens,  // ZLIST: "/" + letter + argument, ended by a space or the next "/"
  kPairs,   // ZWIPE, ZFIX: exactly "/" + letter
};

struct ToolDescriptor {
  std::string_view variable;  // the tool's own variable
  VariableGrammar grammar;
  std::string_view variable_error;  // syntax error in that variable
  // Letters whose argument follows in the same command-line parameter.
  std::string_view argument_letters;
  // Search mask of the test whether a file specification names a directory.
  std::uint16_t directory_mask;
};

// A scan's view of one tool's record.
struct SwitchScan {
  const ToolDescriptor& tool;
  bool& option_error;
  bool& except_mode;
  std::vector<std::string>& file_specs;
  std::vector<std::string>& exceptions;
  std::vector<std::string>& file_specs_local;  // the same as typed (FileSpecLocal)
  std::vector<std::string>& exceptions_local;
  // Applies the switch `letter` (upper case) with its token when `source`
  // accepts it; false when it does not.
  std::function<bool(char letter, SwitchSource source, std::string_view token)> apply;
};

template <class Record>
SwitchScan BindSwitches(Record& record, const ToolDescriptor& tool,
                        std::span<const SwitchRow<Record>> table) {
  return SwitchScan{tool,
                    record.OptionError,
                    record.ExceptMode,
                    record.FileSpecList,
                    record.ExceptionList,
                    record.FileSpecLocal,
                    record.ExceptionLocal,
                    [&record, table](char letter, SwitchSource source, std::string_view token) {
                      for (const SwitchRow<Record>& row : table) {
                        if (row.letter != letter) continue;
                        if ((row.sources & source) == 0) return false;
                        row.apply(record, token);
                        return true;
                      }
                      return false;
                    }};
}

// The ZEPHO value, then (unless it gave an error) the tool variable's value.
void ScanOptionVariables(const SwitchScan& scan, std::string_view suite_value, std::string_view tool_value);
// The same with the values of the environment.
void ScanOptionVariables(const SwitchScan& scan);

// Switches and names of the command line, parameter by parameter, until the
// first error.  `local` holds the same parameters as typed, in the locale's
// encoding; without them each is its code-page form shown in the locale.
void ScanParameters(const SwitchScan& scan, std::span<const std::string> params,
                    std::span<const std::string> local = {});
// The same with the parameters of this process.
void ScanParameters(const SwitchScan& scan);

}  // namespace zepho
