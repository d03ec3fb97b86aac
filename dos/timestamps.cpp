// DOS time stamps: packed from Linux times by every backend, unpacked for
// the listings.
#include <ctime>

#include "dos/dos.h"

namespace zepho::dos {

PackedDateTime PackDateTime(int year, int month, int day, int hour, int minute, int second) {
  // Date in the high 16 bits: years since 1980 in bits 9–15, month in 5–8, day in 0–4; time: hour
  // 11–15, minute 5–10, seconds halved in 0–4. 2000-01-01 gives date (20<<9)|(1<<5)|1 = 10273.
  std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  std::uint32_t time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

PackedDateTime PackedFromUnixTime(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return PackDateTime(1980, 1, 1, 0, 0, 0);
  int year = tm.tm_year + 1900;
  // Years outside 1980..2107, the seven-bit year range, clamp to its first or last stamp; a leap
  // second 60 is stored as 58.
  if (year < 1980) return PackDateTime(1980, 1, 1, 0, 0, 0);
  if (year > 2107) return PackDateTime(2107, 12, 31, 23, 59, 58);
  return PackDateTime(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec > 59 ? 58 : tm.tm_sec);
}

DateTime UnpackDateTime(PackedDateTime stamp) {
  DateTime t;
  t.year = static_cast<int>((stamp >> 25) & 0x7f) + 1980;
  t.month = static_cast<int>((stamp >> 21) & 0x0f);
  t.day = static_cast<int>((stamp >> 16) & 0x1f);
  t.hour = static_cast<int>((stamp >> 11) & 0x1f);
  t.minute = static_cast<int>((stamp >> 5) & 0x3f);
  // Seconds come back even only, since packing halved them.
  t.second = static_cast<int>(stamp & 0x1f) * 2;
  return t;
}

}  // namespace zepho::dos
