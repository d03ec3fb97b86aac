#include "lib/options.h"

#include <utility>

#include "dos/dos.h"
#include "dos/shorttext.h"
#include "lib/filespecs.h"
#include "lib/text.h"

namespace zepho {

namespace {

MessageSink& Sink() {
  static MessageSink sink;
  return sink;
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

// Reports and ends the scan: the first error is the only one.
void Fail(const SwitchScan& scan, std::string_view message) {
  WriteMessage(message);
  scan.option_error = true;
}

void FailQuoted(const SwitchScan& scan, std::string_view lead, std::string_view what) {
  std::string line(lead);
  line += what;
  line += '"';
  Fail(scan, line);
}

void InvalidSwitch(const SwitchScan& scan, char typed) {
  FailQuoted(scan, "Invalid switch \"/", std::string_view(&typed, 1));
}

// Two-character switches; blanks and control bytes between them are skipped.
// In the suite variable a letter the tool does not take is passed over, in
// the tool variable it is an error.
void ScanPairs(const SwitchScan& scan, std::string_view text, SwitchSource source,
               std::string_view syntax_error) {
  while (!text.empty() && !scan.option_error) {
    if (IsBlankOrControl(text[0])) {
      text.remove_prefix(1);
      continue;
    }
    if (text[0] != '/' || text.size() < 2) {
      Fail(scan, syntax_error);
      return;
    }
    std::string_view token = text.substr(0, 2);
    if (!scan.apply(UpCase(token[1]), source, token) && source != kSuiteVariable)
      InvalidSwitch(scan, token[1]);
    text.remove_prefix(2);
  }
}

// Tokens that run to the next space or the next "/", so a switch can carry
// an argument ("/A:HS/P").
void ScanTokens(const SwitchScan& scan, std::string_view value) {
  ShortText trimmed = TrimRight(TrimLeft(value));
  std::string_view text = trimmed.view();
  while (!text.empty() && !scan.option_error) {
    if (IsBlankOrControl(text[0])) {
      text.remove_prefix(1);
      continue;
    }
    if (text[0] != '/' || text.size() < 2) {
      Fail(scan, scan.tool.variable_error);
      return;
    }
    std::size_t end = text.find_first_of(" /", 1);
    std::string_view token = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    while (!text.empty() && text[0] == ' ') text.remove_prefix(1);
    // A slash directly before a space or another slash names no switch; the
    // text after it is scanned on.
    if (token.size() < 2) continue;
    if (!scan.apply(UpCase(token[1]), kToolVariable, token)) InvalidSwitch(scan, token[1]);
  }
}

void AddName(const SwitchScan& scan, std::string_view name, std::string_view local) {
  bool go_on = scan.except_mode ? AddExceptionSpec(scan.exceptions, scan.exceptions_local, name, local)
                                : AddFileSpec(scan.file_specs, scan.file_specs_local, name, local,
                                              scan.tool.directory_mask);
  if (!go_on) scan.option_error = true;
}

}  // namespace

MessageSink SetMessageSink(MessageSink sink) { return std::exchange(Sink(), std::move(sink)); }

void WriteMessage(std::string_view line) {
  if (Sink())
    Sink()(line);
  else
    dos::WriteLine(dos::InLocale(line));  // a typed switch, shown as typed
}

void ScanOptionVariables(const SwitchScan& scan, std::string_view suite_value, std::string_view tool_value) {
  ScanPairs(scan, suite_value, kSuiteVariable, "Syntax error in ZEPHO variable");
  if (scan.option_error) return;
  if (scan.tool.grammar == VariableGrammar::kTokens)
    ScanTokens(scan, tool_value);
  else
    ScanPairs(scan, tool_value, kToolVariable, scan.tool.variable_error);
}

void ScanOptionVariables(const SwitchScan& scan) {
  ScanOptionVariables(scan, dos::GetEnvVar("ZEPHO").view(), dos::GetEnvVar(scan.tool.variable).view());
}

void ScanParameters(const SwitchScan& scan, std::span<const std::string> params,
                    std::span<const std::string> local) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string& param = params[i];
    if (scan.option_error) return;
    if (param.empty()) continue;  // a blank-separated tail never holds one
    if (param[0] != '/') {
      AddName(scan, param,
              i < local.size() ? std::string_view(local[i]) : std::string_view(dos::InLocale(param)));
      continue;
    }
    // Only switches that take an argument may be longer than "/" + letter.
    bool malformed =
        param.size() < 2 ||
        (param.size() > 2 && scan.tool.argument_letters.find(UpCase(param[1])) == std::string_view::npos);
    if (malformed) {
      FailQuoted(scan, "Invalid parameter \"", param);
      return;
    }
    if (!scan.apply(UpCase(param[1]), kCommandLine, param)) InvalidSwitch(scan, param[1]);
  }
}

void ScanParameters(const SwitchScan& scan) {
  std::vector<std::string> params, local;
  for (int i = 1; i <= dos::ArgCount(); ++i) {
    params.push_back(dos::ArgText(i));
    local.push_back(dos::ArgLocalText(i));
  }
  ScanParameters(scan, params, local);
}

}  // namespace zepho
