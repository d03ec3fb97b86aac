/*
 * Checks how CountryFromFormats turns locale date and time format strings into a date order and
 * two separators; the table expects order 0, 1 or 2 when the month, day or year comes first.
 */
#include <gtest/gtest.h>

#include "dos/internal.h"

namespace zepho::dos {
namespace {

TEST(Country, FromLocaleFormats) {
  struct Case {
    const char* date_fmt;
    const char* time_fmt;
    int order;
    char date_sep, time_sep;
  } cases[] = {
      {"%m/%d/%y", "%r", 0, '/', ':'},     {"%d.%m.%Y", "%T", 1, '.', ':'},
      {"%Y-%m-%d", "%H:%M:%S", 2, '-', ':'}, {"%D", "%H.%M.%S", 0, '/', '.'},
      {"%F", "%R", 2, '-', ':'},           {"%d/%m/%Y", "%I:%M:%S %p", 1, '/', ':'},
      {"%e %B %Y", "%H:%M", 1, '-', ':'},  {"%A", "", 0, '-', ':'},
  };
  // Where a format names no separator, as "%A" with an empty time format does, the table expects
  // '-' and ':'.
  for (const Case& c : cases) {
    CountryInfo info = CountryFromFormats(c.date_fmt, c.time_fmt);
    EXPECT_EQ(info.date_order, c.order) << c.date_fmt;
    EXPECT_EQ(info.date_separator, c.date_sep) << c.date_fmt;
    EXPECT_EQ(info.time_separator, c.time_sep) << c.time_fmt;
  }
}

}  // namespace
}  // namespace zepho::dos
