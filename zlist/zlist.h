// The state of one ZLIST run and the pieces of a listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/shorttext.h"
#include "lib/capacity.h"
#include "lib/descriptions.h"
#include "lib/dirqueue.h"
#include "zlist/color.h"
#include "zlist/options.h"

namespace zepho::zlist {

// A name of the view: at most 12 bytes, kept inline so a large table stays small.
class EntryName {
 public:
  void Assign(std::string_view name) {
    len_ = static_cast<std::uint8_t>(name.size() < sizeof data_ ? name.size() : sizeof data_);
    for (std::size_t i = 0; i < len_; ++i) data_[i] = name[i];
  }
  std::string_view view() const { return std::string_view(data_, len_); }

 private:
  char data_[12] = {};
  std::uint8_t len_ = 0;
};

struct ListEntry {
  EntryName Name;
  std::uint8_t Attributes = 0;
  std::uint64_t Size = 0;
  std::uint32_t Stamp = 0;
  std::uint32_t LongName = 0;  // where its long name starts in LongNames::arena, 0 for none
};

// The long names of the sort table's entries, one arena per directory
// pass, so the table itself stays as small as without them.
class LongNames {
 public:
  std::uint32_t Add(std::string_view name);
  std::string_view Get(std::uint32_t at) const;
  void Clear() { arena_.clear(); }

 private:
  std::string arena_;  // each name: two bytes of length, then the name
};

inline constexpr std::size_t kQueueCapacity = 1250;  // the default; ZEPHO_QUEUE_MAX raises it

struct Lister {
  Lister(ListOptions& o, std::size_t sort_capacity = kDosSortCapacity,
         std::size_t queue_capacity = kQueueCapacity)
      : opt(o), table_capacity(sort_capacity), queue(queue_capacity) {
    table.reserve(sort_capacity < kDosSortCapacity ? sort_capacity : kDosSortCapacity);
  }

  ListOptions& opt;
  ColorScheme colors;
  // Wide layout of the current pass.
  std::uint16_t WideColumn = 0;
  std::uint16_t PreviousWidth = 16;
  // The sort table: grows with the entries it holds, up to its capacity.
  std::vector<ListEntry> table;
  std::size_t table_capacity;
  LongNames long_names;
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
// `local`: name and extension are in the locale's encoding (a long name
// as typed), not in the code page.
void WriteDirectoryHeader(Lister& l, std::string_view dir, std::string_view name, std::string_view ext,
                          bool local = false);
void WriteTotalsLine(Lister& l, std::uint64_t files, std::uint64_t bytes);

// Entry lines.
// `long_name` (in the locale's encoding) ends a normal line when not empty.
void WriteEntryLine(Lister& l, std::string_view dir, std::string_view name, std::uint64_t size,
                    std::uint32_t stamp, std::uint8_t attr, bool has_descriptions,
                    std::string_view long_name = {});
void FinishWideRow(Lister& l);
std::string FormatDate(std::uint32_t stamp, int order, char separator);
std::string FormatTime(std::uint32_t stamp, char separator, bool seconds);

// Scan and sort.
// `local`: the same file specification as typed, in the locale's encoding;
// `typed_dirs`: its directories as typed (else 8.3 names found by the walk).
void ListDirectory(Lister& l, std::string_view spec, std::string_view local, bool typed_dirs,
                   std::size_t spec_index);
bool CompareEntries(const ListEntry& a, const ListEntry& b, std::string_view keys);
// Sorts records [0, count) in place.
void SortEntries(ListEntry* records, std::size_t count, std::string_view keys);

}  // namespace zepho::zlist
