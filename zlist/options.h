// ZLIST's settings: one record for the whole run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/shorttext.h"

namespace zepho::zlist {

struct ListOptions {
  bool OptionError = false;
  bool ExceptMode = false;
  bool Recurse = false;
  bool LowerCaseNames = false;
  bool ShowHelp = false;
  bool ShowHeader = true;
  bool ShowFooter = true;
  bool ShowDescriptions = false;
  bool PauseEachScreen = false;
  bool BareList = false;
  bool WideList = false;
  bool ExtraWide = false;
  bool Colorize = false;
  bool ShowDotDirs = true;
  bool SummaryOnly = false;
  bool SortEnabled = false;
  bool ShowAttributes = false;
  ShortText SortOrder{8};
  std::uint16_t SearchAttributes = dos::attr::kArchive | dos::attr::kDirectory | dos::attr::kReadOnly;
  std::uint16_t ExcludeAttributes = 0;
  std::uint16_t ScreenRows = 25;
  std::uint16_t LinesOnScreen = 0;
  std::uint16_t DateOrder = 0;
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::vector<std::string> FileSpecList;   // at most 20, in command-line order
  std::vector<std::string> ExceptionList;  // at most 20
  // The same names as typed, in the locale's encoding: long names are
  // matched as typed, and nothing the code page lacks is lost.
  std::vector<std::string> FileSpecLocal;
  std::vector<std::string> ExceptionLocal;
};

// Probes, defaults, then the ZEPHO and ZLIST variables.
void InitOptions(ListOptions& options);
// Switches and names of the command line.
void ScanCommandLine(ListOptions& options);
// The /A and /O tokens ("/A:HS", "/O-D"), as written in a source.
void ApplyAttributeArgument(ListOptions& options, std::string_view token);
void ApplySortArgument(ListOptions& options, std::string_view token);

// What InitOptions reads from the system, so a run can be set up without it.
struct StartupFacts {
  dos::ScreenInfo screen;
  dos::CountryInfo country;
  std::string_view zepho_variable;
  std::string_view zlist_variable;
};
void InitOptionsFrom(ListOptions& options, const StartupFacts& facts);
void ScanCommandLineFrom(ListOptions& options, std::span<const std::string> params);

}  // namespace zepho::zlist
