/*
 * Checks CapacityFromValue with a default of 2048. Only plain digits above 2048 raise it. Empty,
 * smaller, signed, padded, suffixed and ten-digit values keep 2048, and 999999999 becomes
 * 100000000.
 */
#include "lib/capacity.h"

#include <gtest/gtest.h>

namespace zepho {
namespace {

TEST(Capacity, OnlyRaisedNeverLowered) {
  struct Case {
    const char* value;
    std::size_t expected;
  } cases[] = {
      {"", 2048},       {"100000", 100000}, {"2048", 2048},  {"10", 2048},          {"-5", 2048},
      {"12x", 2048},    {" 5000", 2048},    {"2049", 2049},  {"999999999", 100000000}, {"1234567890", 2048},
  };
  for (const Case& c : cases) EXPECT_EQ(CapacityFromValue(c.value, 2048), c.expected) << c.value;
}

}  // namespace
}  // namespace zepho
