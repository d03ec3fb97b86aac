// The settings of ZWIPE and ZFIX: one record for the whole run.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zepho {

struct ActionOptions {
  bool OptionError = false;
  bool ShowHelp = false;
  bool ExceptMode = false;
  bool IncludeHidden = false;
  bool LowerCaseNames = false;
  bool TestOnly = false;
  bool ConfirmEach = false;
  bool Quiet = false;
  bool Recurse = false;
  bool AssumeYes = false;
  std::vector<std::string> FileSpecList;   // at most 20, in command-line order
  std::vector<std::string> ExceptionList;  // at most 20
  // The same names as typed, in the locale's encoding: long names are
  // matched as typed, and nothing the code page lacks is lost.
  std::vector<std::string> FileSpecLocal;
  std::vector<std::string> ExceptionLocal;
};

// The two tools share every switch; only their own variables accept
// different ones.
enum class ActionTool { kWipe, kFix };

// Defaults, then the ZEPHO variable and the tool's variable.
void InitOptions(ActionOptions& options, ActionTool tool);
// Switches and names of the command line.
void ScanCommandLine(ActionOptions& options, ActionTool tool);

// The same with the variables' values and the parameters given.
void InitOptionsFrom(ActionOptions& options, ActionTool tool, std::string_view zepho_value,
                     std::string_view tool_value);
void ScanCommandLineFrom(ActionOptions& options, ActionTool tool, std::span<const std::string> params);

}  // namespace zepho
