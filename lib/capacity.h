// The run-wide capacities: the DOS sizes by default, raised on request.
//   ZEPHO_SORT_MAX   entries one sorted listing holds (default 2048)
//   ZEPHO_QUEUE_MAX  directories one recursive run queues (default 1250,
//                    1249 in ZWIPE and ZFIX)
// A value that is not a number, or is not above the default, keeps the
// default, so the limits and their messages stay as DOS users know them.
#pragma once

#include <cstddef>
#include <string_view>

namespace zepho {

inline constexpr std::size_t kDosSortCapacity = 2048;

std::size_t CapacityFromValue(std::string_view value, std::size_t dos_default);
std::size_t SortCapacity();
std::size_t QueueCapacity(std::size_t dos_default);

// What a run left out because a capacity was full; the DOS message is
// written where it happens, and one line per capacity on standard error at
// the end of the run says how much was left out and which setting raises it.
void NoteEntryLeftOut(std::size_t capacity);      // the sort table
void NoteDirectoryLeftOut(std::size_t capacity);  // the directory queue

}  // namespace zepho
