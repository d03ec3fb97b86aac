// One file specification: search, filter, count, sort, and write.
#include "dos/dos.h"
#include "lib/capacity.h"
#include "lib/filespecs.h"
#include "lib/problems.h"
#include "lib/search.h"
#include "lib/text.h"
#include "zlist/zlist.h"

namespace zepho::zlist {

namespace {

// Equal under a key letter means the letter cannot decide.
int CompareBy(char key, const ListEntry& a, const ListEntry& b) {
  switch (key) {
    case 'D':
    case 'd':
      // Unsigned: a stamp after 2043 is newer, not older, than 1990.
      return a.Stamp < b.Stamp ? -1 : a.Stamp > b.Stamp ? 1 : 0;
    case 'S':
    case 's':
      return a.Size < b.Size ? -1 : a.Size > b.Size ? 1 : 0;
    case 'N':
    case 'n':
      return Compare(a.Name.view(), b.Name.view());
    case 'G':
    case 'g': {
      bool da = (a.Attributes & dos::attr::kDirectory) != 0;
      bool db = (b.Attributes & dos::attr::kDirectory) != 0;
      // Directories first under G.
      return da == db ? 0 : da ? -1 : 1;
    }
    default:
      return 0;
  }
}

}  // namespace

bool CompareEntries(const ListEntry& a, const ListEntry& b, std::string_view keys) {
  if (keys.size() > 8) keys = keys.substr(0, 8);
  for (char key : keys) {
    int c = CompareBy(key, a, b);
    if (c == 0) continue;
    bool ascending = key >= 'A' && key <= 'Z';
    return ascending ? c < 0 : c > 0;
  }
  return false;
}

// Written out, not std::sort: entries the keys cannot tell apart must come
// out in the order this very partitioning leaves them in, as listings
// always showed them; a library sort promises no order for them, and a
// stable sort gives another.
void SortEntries(ListEntry* records, std::size_t count, std::string_view keys) {
  if (count < 2) return;
  // 1-based indices as the partition rules are written.  The smaller part
  // is done at once and the larger pushed, so the stack never holds more
  // than log2(count) ranges: 64 places serve any count.
  auto rec = [&](long i) -> ListEntry& { return records[i - 1]; };
  struct Range {
    long l, r;
  } stack[64];
  int top = 0;
  stack[top++] = {1, static_cast<long>(count)};
  while (top > 0) {
    Range range = stack[--top];
    long L = range.l, R = range.r;
    while (L < R) {
      long i = L, j = R;
      const ListEntry pivot = rec((L + R) / 2);
      while (i <= j) {
        while (CompareEntries(rec(i), pivot, keys)) ++i;
        while (CompareEntries(pivot, rec(j), keys)) --j;
        if (i <= j) {
          ListEntry swap = rec(i);
          rec(i) = rec(j);
          rec(j) = swap;
          ++i;
          --j;
        }
      }
      if (j - L < R - i) {
        if (i < R) stack[top++] = {i, R};
        R = j;
      } else {
        if (L < j) stack[top++] = {L, j};
        L = i;
      }
    }
  }
}

void ListDirectory(Lister& l, std::string_view typed, std::string_view local, bool typed_dirs,
                   std::size_t spec_index) {
  ListOptions& o = l.opt;
  l.DirFileCount = 0;
  l.DirByteCount = 0;
  l.table.clear();
  l.long_names.Clear();
  l.WideColumn = 0;
  l.PreviousWidth = 16;
  SearchSpec spec;
  const auto end_line = [&l] { EndLine(l); };
  if (!PrepareSpec(typed, local, typed_dirs, BareName::kAnyExtension, end_line, spec)) return;
  const PathParts& parts = spec.parts;
  const bool missing = typed_dirs && SayMissingPath(spec.pattern);
  if (spec.long_name)
    // As typed, in capitals as paths are shown, and whole.
    WriteDirectoryHeader(l, parts.dir, UpperCaseString(spec.local_name), {}, true);
  else
    WriteDirectoryHeader(l, parts.dir, parts.name, parts.ext);

  l.HasDescriptions = o.ShowDescriptions && HasDescriptionFile(parts.dir);
  if (l.HasDescriptions) l.descriptions.Load(parts.dir);

  // Long names are filled for exceptions too; only shown when asked for.
  const bool show_long = dos::LongNamesOn();
  EntrySearch search(spec.pattern, o.SearchAttributes, spec.local_name);
  for (const dos::FindRecord& rec : search) {
    if (rec.attr & o.ExcludeAttributes) continue;
    if (!o.ShowDotDirs && !rec.name.empty() && rec.name[0] == '.') continue;
    if (o.ExceptMode && Excepted(o.ExceptionList, o.ExceptionLocal, rec)) continue;
    const std::string_view long_name = show_long ? std::string_view(rec.long_name) : std::string_view();
    if (o.SortEnabled) {
      if (l.table.size() >= l.table_capacity) {
        dos::Write("Too many files to handle in this directory");
        EndLine(l);
        NoteEntryLeftOut(l.table_capacity);
      } else {
        ListEntry& entry = l.table.emplace_back();
        entry.Name.Assign(rec.name.view());
        entry.Attributes = rec.attr;
        entry.Size = rec.size;
        entry.Stamp = rec.stamp;
        if (!long_name.empty()) entry.LongName = l.long_names.Add(long_name);
      }
    } else {
      WriteEntryLine(l, parts.dir, rec.name.view(), rec.size, rec.stamp, rec.attr, l.HasDescriptions,
                     long_name);
    }
    ++l.DirFileCount;
    l.DirByteCount += rec.size;
  }
  SaySearchFailed(spec.pattern, search.error(), search.problems_before());
  if (typed_dirs && !missing && search.count() == 0) SayNothingFound(local);
  if (o.SortEnabled) {
    if (l.table.size() > 1) SortEntries(l.table.data(), l.table.size(), o.SortOrder.view());
    for (std::size_t i = 0; i < l.table.size(); ++i) {
      const ListEntry& e = l.table[i];
      WriteEntryLine(l, parts.dir, e.Name.view(), e.Size, e.Stamp, e.Attributes, l.HasDescriptions,
                     l.long_names.Get(e.LongName));
    }
  }
  FinishWideRow(l);
  WriteTotalsLine(l, l.DirFileCount, l.DirByteCount);
  if (o.Recurse) l.queue.QueueChildDirs(parts.dir, spec_index, l.walk);
}

std::uint32_t LongNames::Add(std::string_view name) {
  if (arena_.empty()) arena_.push_back('\0');  // offset 0 stands for none
  const std::size_t at = arena_.size();
  if (name.size() > 0xFFFF || at + 2 + name.size() > 0xFFFFFFFFu) return 0;
  arena_.push_back(static_cast<char>(name.size() >> 8));
  arena_.push_back(static_cast<char>(name.size() & 0xFF));
  arena_.append(name);
  return static_cast<std::uint32_t>(at);
}

std::string_view LongNames::Get(std::uint32_t at) const {
  if (at == 0 || at + 2 > arena_.size()) return {};
  const std::size_t length =
      (static_cast<unsigned char>(arena_[at]) << 8) | static_cast<unsigned char>(arena_[at + 1]);
  return std::string_view(arena_).substr(at + 2, length);
}

}  // namespace zepho::zlist
