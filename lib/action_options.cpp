/*
 * Builds the switch tables of ZWIPE and ZFIX and binds them to one ActionOptions record.
 * InitOptions resets the record and reads the ZEPHO variable and the tool's variable;
 * ScanCommandLine then applies the command line on top, so it has to come second for the command
 * line to win. Each scan ends by passing the lower-case setting on through SetLowerCaseNames. The
 * From variants take the variable values and parameters as arguments instead of reading them.
 */
#include "lib/action_options.h"

#include <array>

#include "dos/dos.h"
#include "lib/options.h"
#include "lib/text.h"

namespace zepho {

namespace {

using Row = SwitchRow<ActionOptions>;

// The switches of both tools; `fix` opens the tool variable to /N and /S.
constexpr std::array<Row, 9> SwitchTable(bool fix) {
  // kAnywhere allows a switch in the tool's variable and on the command line; /L and /Q are also
  // allowed in the suite variable.
  constexpr std::uint8_t kAnywhere = kToolVariable | kCommandLine;
  // ZWIPE accepts /N and /S only on the command line; ZFIX also accepts them in its own variable.
  const std::uint8_t fix_variable = fix ? kAnywhere : std::uint8_t{kCommandLine};
  return {{
      {'?', kCommandLine, [](ActionOptions& o, std::string_view) { o.ShowHelp = true; }},
      {'E', kCommandLine, [](ActionOptions& o, std::string_view) { o.ExceptMode = true; }},
      {'H', kAnywhere, [](ActionOptions& o, std::string_view) { o.IncludeHidden = true; }},
      {'L', kSuiteVariable | kAnywhere, [](ActionOptions& o, std::string_view) { o.LowerCaseNames = true; }},
      {'N', fix_variable, [](ActionOptions& o, std::string_view) { o.TestOnly = true; }},
      {'P', kAnywhere,
       [](ActionOptions& o, std::string_view) {
         // /P and /Y clear each other, so the later one wins: "/Y /P" asks about each file.
         o.ConfirmEach = true;
         o.AssumeYes = false;
       }},
      {'Q', kSuiteVariable | kAnywhere, [](ActionOptions& o, std::string_view) { o.Quiet = true; }},
      {'S', fix_variable, [](ActionOptions& o, std::string_view) { o.Recurse = true; }},
      {'Y', kAnywhere,
       [](ActionOptions& o, std::string_view) {
         o.AssumeYes = true;
         o.ConfirmEach = false;
       }},
  }};
}

constexpr std::array<Row, 9> kWipeSwitches = SwitchTable(false);
constexpr std::array<Row, 9> kFixSwitches = SwitchTable(true);

// Volume labels count in the directory test of these tools.
constexpr std::uint16_t kDirectoryTest = dos::attr::kAnyDirectory | dos::attr::kVolume;
// Both tools read their variable as pairs and count volume labels as directories; they differ only
// in name and error message.
constexpr ToolDescriptor kWipeTool{"ZWIPE", VariableGrammar::kPairs, "Syntax error in ZWIPE env vbl", "",
                                   kDirectoryTest};
constexpr ToolDescriptor kFixTool{"ZFIX", VariableGrammar::kPairs, "Syntax error in ZFIX env vbl", "",
                                  kDirectoryTest};

SwitchScan Bind(ActionOptions& options, ActionTool tool) {
  if (tool == ActionTool::kWipe) return BindSwitches<ActionOptions>(options, kWipeTool, kWipeSwitches);
  return BindSwitches<ActionOptions>(options, kFixTool, kFixSwitches);
}

}  // namespace

void InitOptionsFrom(ActionOptions& options, ActionTool tool, std::string_view zepho_value,
                     std::string_view tool_value) {
  // Reset to defaults so nothing from an earlier scan remains.
  options = ActionOptions{};
  ScanOptionVariables(Bind(options, tool), zepho_value, tool_value);
  SetLowerCaseNames(options.LowerCaseNames);
}

void ScanCommandLineFrom(ActionOptions& options, ActionTool tool, std::span<const std::string> params) {
  ScanParameters(Bind(options, tool), params);
  SetLowerCaseNames(options.LowerCaseNames);
}

void InitOptions(ActionOptions& options, ActionTool tool) {
  options = ActionOptions{};
  ScanOptionVariables(Bind(options, tool));
  SetLowerCaseNames(options.LowerCaseNames);
}

void ScanCommandLine(ActionOptions& options, ActionTool tool) {
  ScanParameters(Bind(options, tool));
  SetLowerCaseNames(options.LowerCaseNames);
}

}  // namespace zepho
