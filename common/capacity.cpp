/*
 * Turns an environment variable into a table size that can only raise the built-in default: sort
 * tables read ZEPHO_SORT_MAX, queues ZEPHO_QUEUE_MAX, and both are capped at 100,000,000.
 */
#include "common/capacity.h"

#include "common/platform/dos.h"

namespace zepho {

std::size_t CapacityFromValue(std::string_view value, std::size_t dos_default) {
  constexpr std::size_t kCeiling = 100'000'000;
  // Nine digits at most keep n below 10^9, so the sum cannot overflow.
  if (value.empty() || value.size() > 9) return dos_default;
  std::size_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return dos_default;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n <= dos_default) return dos_default;
  return n > kCeiling ? kCeiling : n;
}

std::size_t SortCapacity() { return CapacityFromValue(dos::GetEnvVar("ZEPHO_SORT_MAX").view(), 2048); }

std::size_t QueueCapacity(std::size_t dos_default) {
  return CapacityFromValue(dos::GetEnvVar("ZEPHO_QUEUE_MAX").view(), dos_default);
}

}  // namespace zepho
