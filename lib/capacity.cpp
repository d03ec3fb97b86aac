/*
 * Keeps the run-wide limits and a tally of what was left out once one was full. The first note of
 * either kind registers SayLeftOut as an exit hook, which ExitProgram runs only for exit code 0;
 * it reports each tally with the last capacity noted.
 */
#include "lib/capacity.h"

#include <cstdint>

#include "dos/dos.h"
#include "lib/text.h"

namespace zepho {

namespace {

struct LeftOut {
  std::uint64_t count = 0;
  std::size_t capacity = 0;
};
LeftOut entries_left_out, directories_left_out;

void SayLeftOut() {
  const LeftOut& e = entries_left_out;
  if (e.count > 0)
    dos::ReportProblem(GroupThousands(e.count) + (e.count == 1 ? " entry was" : " entries were") +
                       " left out of sorted listings (a sorted listing holds " + GroupThousands(e.capacity) +
                       "); set ZEPHO_SORT_MAX to raise the limit");
  const LeftOut& d = directories_left_out;
  if (d.count > 0)
    dos::ReportProblem(GroupThousands(d.count) + (d.count == 1 ? " directory was" : " directories were") +
                       " left out of the walk with everything below (the queue holds " +
                       GroupThousands(d.capacity) + "); set ZEPHO_QUEUE_MAX to raise the limit");
}

void Note(LeftOut& left_out, std::size_t capacity) {
  // Registered once: both counts are zero only before the first note.
  if (entries_left_out.count == 0 && directories_left_out.count == 0) dos::AtExit(SayLeftOut);
  ++left_out.count;
  left_out.capacity = capacity;
}

}  // namespace

void NoteEntryLeftOut(std::size_t capacity) { Note(entries_left_out, capacity); }
void NoteDirectoryLeftOut(std::size_t capacity) { Note(directories_left_out, capacity); }

std::size_t CapacityFromValue(std::string_view value, std::size_t dos_default) {
  constexpr std::size_t kCeiling = 100'000'000;
  // More than 9 digits is rejected before parsing, so n stays below 10^9 and cannot overflow;
  // against 2048, "5000" gives 5000, "1000" gives 2048 and "200000000" gives 100000000.
  if (value.empty() || value.size() > 9) return dos_default;
  std::size_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return dos_default;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n <= dos_default) return dos_default;
  return n > kCeiling ? kCeiling : n;
}

std::size_t SortCapacity() {
  return CapacityFromValue(dos::GetEnvVar("ZEPHO_SORT_MAX").view(), kDosSortCapacity);
}

std::size_t QueueCapacity(std::size_t dos_default) {
  return CapacityFromValue(dos::GetEnvVar("ZEPHO_QUEUE_MAX").view(), dos_default);
}

}  // namespace zepho
