/*
 * Builds one ListOptions record for a run from the ZEPHO and ZLIST environment variables and then
 * the command line. A table of switch rows ties each letter to a setter and to the sources where
 * it may appear; Bind hands that table to the shared scanner for both passes. InitOptions resets
 * the record and must come before ScanCommandLine, whose later switches override what the
 * variables set. /A and /O parse their own arguments, and every error prints a message and sets
 * OptionError, which the callers check before going on.
 */
#include "zlist/options.h"

#include <array>

#include "lib/options.h"
#include "lib/text.h"

namespace zepho::zlist {

namespace {

using Row = SwitchRow<ListOptions>;
// Allowed both in the ZLIST variable and on the command line.
constexpr std::uint8_t kAnywhere = kToolVariable | kCommandLine;

// In the table rows below, later switches win: /B after /W clears wide mode, and /W after /B
// clears bare mode. /Z after /B turns colour back on. Among these rows, only /L also carries
// kSuiteVariable.
constexpr std::array<Row, 17> kSwitches{{
    {'?', kCommandLine, [](ListOptions& o, std::string_view) { o.ShowHelp = true; }},
    {'A', kAnywhere, ApplyAttributeArgument},
    {'B', kCommandLine,
     [](ListOptions& o, std::string_view) {
       o.BareList = true;
       o.WideList = false;
       o.Colorize = false;
     }},
    {'D', kAnywhere, [](ListOptions& o, std::string_view) { o.ShowDotDirs = false; }},
    {'E', kCommandLine, [](ListOptions& o, std::string_view) { o.ExceptMode = true; }},
    {'K', kAnywhere, [](ListOptions& o, std::string_view) { o.ShowHeader = false; }},
    {'L', kSuiteVariable | kAnywhere, [](ListOptions& o, std::string_view) { o.LowerCaseNames = true; }},
    {'M', kAnywhere, [](ListOptions& o, std::string_view) { o.ShowFooter = false; }},
    {'O', kAnywhere, ApplySortArgument},
    {'P', kAnywhere, [](ListOptions& o, std::string_view) { o.PauseEachScreen = true; }},
    {'S', kCommandLine, [](ListOptions& o, std::string_view) { o.Recurse = true; }},
    {'T', kAnywhere, [](ListOptions& o, std::string_view) { o.ShowAttributes = true; }},
    {'U', kCommandLine, [](ListOptions& o, std::string_view) { o.SummaryOnly = true; }},
    {'W', kCommandLine,
     [](ListOptions& o, std::string_view) {
       o.WideList = true;
       o.BareList = false;
     }},
    {'X', kAnywhere, [](ListOptions& o, std::string_view) { o.ExtraWide = true; }},
    {'Y', kAnywhere, [](ListOptions& o, std::string_view) { o.ShowDescriptions = true; }},
    {'Z', kAnywhere, [](ListOptions& o, std::string_view) { o.Colorize = true; }},
}};

// The directory test finds hidden and system directories too.
constexpr ToolDescriptor kListTool{"ZLIST", VariableGrammar::kTokens, "Syntax error in ZLIST env vbl", "AO",
                                   dos::attr::kAnyDirectory};

SwitchScan Bind(ListOptions& options) { return BindSwitches<ListOptions>(options, kListTool, kSwitches); }

// The mask for an empty "/A" and the base for negated letters: every kind of entry.
constexpr std::uint16_t kEveryEntry = dos::attr::kSpecial | dos::attr::kDirectory | dos::attr::kArchive;

// 0 for any letter outside ADHRS, which the callers test as false.
std::uint16_t AttributeBit(char c) {
  switch (UpCase(c)) {
    case 'A':
      return dos::attr::kArchive;
    case 'D':
      return dos::attr::kDirectory;
    case 'H':
      return dos::attr::kHidden;
    case 'R':
      return dos::attr::kReadOnly;
    case 'S':
      return dos::attr::kSystem;
    default:
      return 0;
  }
}

// G is not a key here because it is moved to the front instead of appended.
bool IsSortKey(char c) {
  char u = UpCase(c);
  return u == 'D' || u == 'N' || u == 'S';
}

void Fail(ListOptions& options, std::string_view message) {
  WriteMessage(message);
  options.OptionError = true;
}

void FailQuoted(ListOptions& options, std::string_view lead, char typed) {
  std::string line(lead);
  line += typed;
  line += '"';
  Fail(options, line);
}

// The argument after "/A" or "/O" and one optional colon.
std::string_view Argument(std::string_view token) {
  // Drops the two switch characters and one colon: "/A:HS" gives "HS", and "/O-D" gives "-D".
  token.remove_prefix(token.size() < 2 ? token.size() : 2);
  if (!token.empty() && token[0] == ':') token.remove_prefix(1);
  return token;
}

// The order keeps eight keys; whatever a step pushes beyond them is lost.
void PutInFront(ShortText& order, char key) {
  ShortText front(order.capacity());
  front += key;
  front += order.view();
  order = front;
}

// Switches and exceptions alone list the current directory.
void FinishCommandLine(ListOptions& options) {
  // Only when no error occurred, so a failed scan leaves the list empty.
  if (!options.OptionError && options.FileSpecList.empty()) {
    options.FileSpecList.emplace_back("*.*");
    options.FileSpecLocal.emplace_back("*.*");
  }
  SetLowerCaseNames(options.LowerCaseNames);
}

}  // namespace

// Examples: "/A:H" searches H and excludes every other bit, so only entries with no attribute but
// H pass. "/A:-H" searches everything except hidden entries and excludes them. "/A:D-H" searches
// directories and excludes hidden ones. An empty argument resets both masks.
void ApplyAttributeArgument(ListOptions& options, std::string_view token) {
  std::string_view arg = Argument(token);
  if (arg.empty()) {
    options.SearchAttributes = kEveryEntry;
    options.ExcludeAttributes = 0;
    return;
  }
  std::uint16_t included = 0;
  options.ExcludeAttributes = 0;
  // Scanning stops at the first error. A '-' must be followed by a letter, which ++i consumes, so
  // "-" alone or "-X" fails.
  for (std::size_t i = 0; i < arg.size() && !options.OptionError; ++i) {
    if (std::uint16_t bit = AttributeBit(arg[i])) {
      included = static_cast<std::uint16_t>(included | bit);
    } else if (arg[i] != '-') {
      FailQuoted(options, "Invalid search attribute \"", arg[i]);
    } else if (i + 1 == arg.size()) {
      Fail(options, "Missing search attribute");
    } else if (std::uint16_t negated = AttributeBit(arg[++i])) {
      options.ExcludeAttributes = static_cast<std::uint16_t>(options.ExcludeAttributes | negated);
    } else {
      FailQuoted(options, "Invalid search attribute \"", arg[i]);
    }
  }
  // Only negations given: everything except the negated bits.
  if (included == 0) {
    options.SearchAttributes = static_cast<std::uint16_t>(kEveryEntry & ~options.ExcludeAttributes);
  } else if (options.ExcludeAttributes != 0) {
    options.SearchAttributes = static_cast<std::uint16_t>(included & ~options.ExcludeAttributes);
  } else {
    // Letters alone: only entries with no attribute outside the named ones.
    options.SearchAttributes = included;
    options.ExcludeAttributes = static_cast<std::uint16_t>(~included);
  }
}

// An empty argument means "GN": directories first, then by name. Upper-case keys sort ascending
// and lower-case keys descending, so "/O-SN" stores "sN", largest first with ties by name.
void ApplySortArgument(ListOptions& options, std::string_view token) {
  std::string_view arg = Argument(token);
  if (arg.empty()) {
    options.SortEnabled = true;
    options.SortOrder.Assign("GN");
    return;
  }
  ShortText order(options.SortOrder.capacity());
  for (std::size_t i = 0; i < arg.size() && !options.OptionError; ++i) {
    if (IsSortKey(arg[i])) {
      order += UpCase(arg[i]);
    } else if (UpCase(arg[i]) == 'G') {
      PutInFront(order, 'G');
    } else if (arg[i] != '-') {
      FailQuoted(options, "Invalid letter in sort order \"", arg[i]);
    } else if (i + 1 == arg.size()) {
      Fail(options, "Missing letter in sort order");
    } else if (IsSortKey(arg[++i])) {
      // The key is normalised through UpCase so any typed case yields the lower-case, descending
      // letter.
      order += LowCase(UpCase(arg[i]));
    } else if (UpCase(arg[i]) == 'G') {
      PutInFront(order, 'g');
    } else {
      FailQuoted(options, "Invalid letter in sort order \"", arg[i]);
    }
  }
  // An error before the first key leaves the previous order in force.
  if (!order.empty()) {
    options.SortEnabled = true;
    options.SortOrder.Assign(order.view());
  }
}

// The record is reset in full, so nothing from an earlier run survives. Without a screen answer it
// assumes 25 rows; only the low byte of the country's date order is kept.
void InitOptionsFrom(ListOptions& options, const StartupFacts& facts) {
  options = ListOptions{};
  options.ScreenRows =
      facts.screen.answered ? static_cast<std::uint16_t>(facts.screen.rows) : std::uint16_t{25};
  options.DateOrder = static_cast<std::uint16_t>(facts.country.date_order & 0xFF);
  options.DateSeparator = facts.country.date_separator;
  options.TimeSeparator = facts.country.time_separator;
  ScanOptionVariables(Bind(options), facts.zepho_variable, facts.zlist_variable);
  // Applied again after the command line, since /L may come from either source.
  SetLowerCaseNames(options.LowerCaseNames);
}

// The same as ScanCommandLine, but takes the parameters from the caller instead of the process.
void ScanCommandLineFrom(ListOptions& options, std::span<const std::string> params) {
  ScanParameters(Bind(options), params);
  FinishCommandLine(options);
}

// Reads the system and the two variables, then hands them to InitOptionsFrom.
void InitOptions(ListOptions& options) {
  ShortText zepho = dos::GetEnvVar("ZEPHO");
  ShortText zlist = dos::GetEnvVar(kListTool.variable);
  InitOptionsFrom(options,
                  StartupFacts{dos::ProbeScreen(), dos::GetCountryInfo(), zepho.view(), zlist.view()});
}

void ScanCommandLine(ListOptions& options) {
  ScanParameters(Bind(options));
  FinishCommandLine(options);
}

}  // namespace zepho::zlist
