// The state of one ZLIST run and the pieces of a listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/descriptions.h"
#include "common/dirqueue.h"
#include "common/shorttext.h"
#include "lister/color.h"
#include "lister/options.h"

namespace zepho::lister {

struct ListEntry {
  ShortText Name{12};
  std::uint8_t Attributes = 0;
  std::uint64_t Size = 0;
  std::uint32_t Stamp = 0;
};

inline constexpr std::size_t kEntryTableSize = 2048;
inline constexpr std::size_t kQueueCapacity = 1250;

struct Lister {
  explicit Lister(ListOptions& o) : opt(o), queue(kQueueCapacity) { table.resize(kEntryTableSize); }

  ListOptions& opt;
  ColorScheme colors;
  // Wide layout of the current pass.
  std::uint16_t WideColumn = 0;
  std::uint16_t PreviousWidth = 16;
  // The sort table, reserved once.
  std::vector<ListEntry> table;
  std::size_t count = 0;
  // Per listing.
  std::uint64_t DirFileCount = 0;
  std::uint64_t DirByteCount = 0;
  bool HasDescriptions = false;
  DescriptionIndex descriptions;
  // Per run.
  std::uint64_t GrandFileCount = 0;
  std::uint64_t GrandByteCount = 0;
  DirQueue queue;
  WalkHooks walk;
};

// Frame: every counted line of a listing ends here.
void EndLine(Lister& l);
void WriteDirectoryHeader(Lister& l, std::string_view dir, std::string_view name, std::string_view ext);
void WriteTotalsLine(Lister& l, std::uint64_t files, std::uint64_t bytes);

// Entry lines.
void WriteEntryLine(Lister& l, std::string_view dir, std::string_view name, std::uint64_t size,
                    std::uint32_t stamp, std::uint8_t attr, bool has_descriptions);
void FinishWideRow(Lister& l);
std::string FormatDate(std::uint32_t stamp, int order, char separator);
std::string FormatTime(std::uint32_t stamp, char separator, bool seconds);

// Scan and sort.
void ListDirectory(Lister& l, std::string_view spec, std::size_t spec_index);
bool CompareEntries(const ListEntry& a, const ListEntry& b, std::string_view keys);
// Sorts records [0, count) in place.
void SortEntries(ListEntry* records, std::size_t count, std::string_view keys);

}  // namespace zepho::lister
