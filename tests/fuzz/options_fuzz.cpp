// The option sources of ZLIST, ZWIPE and ZFIX: the ZEPHO variable, the
// tool's variable and the command line, /A and /O arguments included.
//
// Input: line 1 is the ZEPHO value, line 2 the tool variable's value (the
// same text for all three tools), every further line one command-line
// parameter.  Drive C: is a scratch directory holding DIR\ and FILE.TXT, so
// the test whether a name is a directory has something to find.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "lib/action_options.h"
#include "lib/filespecs.h"
#include "lib/options.h"
#include "dos/dos.h"
#include "dos/internal.h"
#include "zlist/options.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using zepho::ActionOptions;
using zepho::ActionTool;
using zepho::zlist::ListOptions;

std::vector<std::string>& Messages() {
  static std::vector<std::string> lines;
  return lines;
}

bool IsNotice(const std::string& line) { return line.starts_with("Path too long, ignoring "); }

// The first error is the only one: after it the scan writes nothing more,
// and without an error only notices are written.
void CheckMessages(bool option_error) {
  const std::vector<std::string>& m = Messages();
  std::size_t errors = static_cast<std::size_t>(std::count_if(m.begin(), m.end(), [](const std::string& l) {
    return !IsNotice(l);
  }));
  if (option_error) {
    FUZZ_CHECK(errors == 1);
    FUZZ_CHECK(!IsNotice(m.back()));
  } else {
    FUZZ_CHECK(errors == 0);
  }
}

// Every stored name is a parameter as typed, or a directory's parameter
// with "\*.*" added; nothing is ever stored cut.
void CheckNames(const std::vector<std::string>& specs, const std::vector<std::string>& exceptions,
                std::span<const std::string> params, bool default_spec) {
  FUZZ_CHECK(specs.size() <= zepho::kMaxFileSpecs);
  FUZZ_CHECK(exceptions.size() <= zepho::kMaxExceptionSpecs);
  auto typed = [&](std::string_view s) { return std::find(params.begin(), params.end(), s) != params.end(); };
  for (const std::string& s : specs) {
    FUZZ_CHECK(s.size() <= zepho::dos::kMaxPath);
    bool from_param = typed(s) || (s.ends_with("\\*.*") && typed(std::string_view(s).substr(0, s.size() - 4)));
    FUZZ_CHECK(from_param || (default_spec && s == "*.*" && specs.size() == 1));
  }
  for (const std::string& e : exceptions) {
    FUZZ_CHECK(typed(e));
    FUZZ_CHECK(e.size() <= zepho::dos::kMaxPath);
    FUZZ_CHECK(e.find_first_of("\\/:") == std::string::npos);
  }
}

void CheckListOptions(const ListOptions& o) {
  // A search never asks for an attribute it also excludes.
  FUZZ_CHECK((o.SearchAttributes & o.ExcludeAttributes) == 0);
  FUZZ_CHECK(o.SortOrder.size() <= 8);
  for (char c : o.SortOrder.view()) FUZZ_CHECK(std::string_view("DGNSdgns").find(c) != std::string_view::npos);
  if (o.SortEnabled) FUZZ_CHECK(!o.SortOrder.empty());
}

void RunList(std::string_view zepho, std::string_view tool, std::span<const std::string> params) {
  Messages().clear();
  ListOptions o;
  zepho::zlist::StartupFacts facts{{true, 25}, {0, '-', ':'}, zepho, tool};
  zepho::zlist::InitOptionsFrom(o, facts);
  CheckListOptions(o);
  if (!o.OptionError) zepho::zlist::ScanCommandLineFrom(o, params);
  CheckListOptions(o);
  CheckMessages(o.OptionError);
  CheckNames(o.FileSpecList, o.ExceptionList, params, true);
  if (!o.OptionError) FUZZ_CHECK(!o.FileSpecList.empty());
}

void RunAction(ActionTool which, std::string_view zepho, std::string_view tool, std::span<const std::string> params) {
  Messages().clear();
  ActionOptions o;
  zepho::InitOptionsFrom(o, which, zepho, tool);
  if (!o.OptionError) zepho::ScanCommandLineFrom(o, which, params);
  CheckMessages(o.OptionError);
  CheckNames(o.FileSpecList, o.ExceptionList, params, false);
  // /P and /Y undo each other.
  FUZZ_CHECK(!(o.ConfirmEach && o.AssumeYes));
}

// The /A and /O arguments on their own, as any source hands them over.
void RunArguments(std::span<const std::string> params) {
  for (const std::string& p : params) {
    Messages().clear();
    ListOptions a;
    zepho::zlist::ApplyAttributeArgument(a, p);
    CheckListOptions(a);
    FUZZ_CHECK(a.OptionError == !Messages().empty());
    Messages().clear();
    ListOptions s;
    zepho::zlist::ApplySortArgument(s, p);
    CheckListOptions(s);
    FUZZ_CHECK(s.OptionError == !Messages().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& root = zepho::fuzz::ScratchDir();
  mkdir((root + "/DIR").c_str(), 0700);
  std::ofstream(root + "/FILE.TXT") << "x";
  std::string error = zepho::dos::ConfigureDrives("C=" + root);
  // Names are taken relative to C:'s root, where the working directory is.
  if (error.empty() && chdir(root.c_str()) != 0) error = "cannot enter " + root;
  if (!error.empty()) {
    std::fprintf(stderr, "drive setup: %s\n", error.c_str());
    std::abort();
  }
  zepho::SetMessageSink([](std::string_view line) { Messages().emplace_back(line); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines = zepho::fuzz::SplitInput(zepho::fuzz::AsText(data, size), '\n');
  lines.resize(std::max<std::size_t>(lines.size(), 2));
  const std::string zepho = lines[0];
  const std::string tool = lines[1];
  std::span<const std::string> params(lines.begin() + 2, lines.end());
  // An exception too long to be a name ends the run (exit code 255) where
  // the scan meets it: nothing of the scan is left to check.
  bool excepting = false;
  for (const std::string& p : params) {
    if (p.size() >= 2 && p[0] == '/' && (p[1] == 'E' || p[1] == 'e')) excepting = true;
    if (excepting && !p.empty() && p[0] != '/' && p.size() > zepho::dos::kMaxPath) return 0;
  }
  RunList(zepho, tool, params);
  RunAction(ActionTool::kWipe, zepho, tool, params);
  RunAction(ActionTool::kFix, zepho, tool, params);
  RunArguments(params);
  return 0;
}
