// The process's surroundings as DOS reports them: arguments, environment,
// clock, version, country and screen.
#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"

namespace zepho::dos {

namespace {
// g_tail holds the command tail in the drives' code page; g_params and g_local_params hold its
// words in that form and in the locale's encoding, index for index.
std::string g_tail;
std::vector<std::string> g_params;
std::vector<std::string> g_local_params;

// Any byte at or below 32 (space, tab, control bytes) ends a word, and a run of them yields no
// empty words: "a  b\t c" gives "a", "b", "c".
std::vector<std::string> SplitTail(std::string_view tail) {
  std::vector<std::string> words;
  std::string word;
  for (char c : tail) {
    if (static_cast<unsigned char>(c) <= 32) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}
}  // namespace

// ---- command line and environment ----
void SetCommandTail(std::string tail, std::string_view local_tail) {
  g_tail = std::move(tail);
  g_params = SplitTail(g_tail);
  // Blanks and control bytes are the same in both forms, so the words match
  // one to one; a tail given in one form only stands for both.
  g_local_params = SplitTail(local_tail);
  // When the two splits differ in count, for example with an empty local tail, the local words are
  // rebuilt from the code-page words so both vectors keep the same size, which ArgLocalText relies
  // on.
  if (g_local_params.size() != g_params.size()) {
    g_local_params.clear();
    for (const std::string& word : g_params) g_local_params.push_back(InLocale(word));
  }
}

int ArgCount() { return static_cast<int>(g_params.size()); }

// Arguments count from 1; 0 or any index past ArgCount gives an empty string instead of failing.
std::string ArgText(int index) {
  if (index < 1 || index > ArgCount()) return {};
  return g_params[static_cast<std::size_t>(index - 1)];
}

std::string ArgLocalText(int index) {
  if (index < 1 || index > ArgCount()) return {};
  return g_local_params[static_cast<std::size_t>(index - 1)];
}

std::string CommandTail() { return g_tail; }

// The name is upper-cased in ASCII only before the lookup, so "path" finds PATH; an unset variable
// gives an empty ShortText.
ShortText GetEnvVar(std::string_view name) {
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  const char* v = std::getenv(upper.c_str());
  return ShortText(v == nullptr ? std::string_view() : std::string_view(v));
}

// ---- clock and system ----
DosTime GetTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  time_t t = tv.tv_sec;
  localtime_r(&t, &tm);
  // Hundredths come from microseconds divided by 10000: 123456 µs gives 12.
  return DosTime{tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 10000)};
}

// Date order and separators from the locale's date and time formats.
CountryInfo CountryFromFormats(std::string date_fmt, std::string_view time_fmt) {
  // The defaults are month-day-year order (0), '-' between date fields and ':' between time
  // fields.
  CountryInfo info{0, '-', ':'};
  // %D and %F are expanded first so that their fields and separators are seen by the scan below.
  for (std::size_t p; (p = date_fmt.find("%D")) != std::string::npos;) date_fmt.replace(p, 2, "%m/%d/%y");
  for (std::size_t p; (p = date_fmt.find("%F")) != std::string::npos;) date_fmt.replace(p, 2, "%Y-%m-%d");
  std::string order;
  char sep = 0;
  // Flag characters after each '%' are skipped, and the field letter maps to d, m or y while
  // others are ignored; the separator is the character right after the first recognized field, so
  // "%d.%m.%Y" gives order "dmy", date_order 1 and '.'.
  for (std::size_t i = 0; i + 1 < date_fmt.size(); ++i) {
    if (date_fmt[i] != '%') continue;
    std::size_t j = i + 1;
    while (j < date_fmt.size() && std::strchr("-_0EO^#", date_fmt[j]) != nullptr) ++j;
    if (j >= date_fmt.size()) break;
    char k = date_fmt[j];
    char field = (k == 'd' || k == 'e')                           ? 'd'
                 : (k == 'm' || k == 'b' || k == 'B' || k == 'h') ? 'm'
                 : (k == 'y' || k == 'Y')                         ? 'y'
                                                                  : 0;
    if (field != 0) {
      order += field;
      if (order.size() == 1 && j + 1 < date_fmt.size() && date_fmt[j + 1] != '%') sep = date_fmt[j + 1];
    }
    i = j;
  }
  // Any other order, with a missing or repeated field, keeps all date defaults; a space is never
  // taken as the separator.
  if (order == "mdy" || order == "dmy" || order == "ymd") {
    info.date_order = order == "mdy" ? 0 : order == "dmy" ? 1 : 2;
    if (sep != 0 && sep != ' ') info.date_separator = sep;
  }
  std::string t(time_fmt);
  for (std::size_t p; (p = t.find("%T")) != std::string::npos;) t.replace(p, 2, "%H:%M:%S");
  for (std::size_t p; (p = t.find("%R")) != std::string::npos;) t.replace(p, 2, "%H:%M");
  std::size_t h = t.find("%H");
  if (h == std::string::npos) h = t.find("%I");
  // The time separator is the character after the hour field, %H or else %I: "%H.%M" gives '.'.
  if (h != std::string::npos && h + 2 < t.size() && t[h + 2] != '%' && t[h + 2] != ' ')
    info.time_separator = t[h + 2];
  return info;
}

CountryInfo GetCountryInfo() {
  CountryInfo info{0, '-', ':'};
  // Only LC_TIME is taken from the environment; if that locale cannot be made, the defaults stand.
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return info;
  const char* name = nullptr;
#ifdef _NL_LOCALE_NAME
  // Where this macro is not defined, name stays null and the defaults are used.
  name = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), loc);
#endif
  bool plain = name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
               std::strncmp(name, "C.", 2) == 0;
  // The C locale stands for the U.S. defaults of DOS.
  if (!plain) info = CountryFromFormats(nl_langinfo_l(D_FMT, loc), nl_langinfo_l(T_FMT, loc));
  // Freed only after CountryFromFormats has copied the format strings, which belong to the locale
  // object.
  freelocale(loc);
  return info;
}

ScreenInfo ProbeScreen() {
  struct winsize ws;
  // A terminal that reports a row count gives that count; output that is no terminal, or gives no
  // size, gets 25 rows and false.
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0)
    return ScreenInfo{true, ws.ws_row};
  return ScreenInfo{false, 25};
}

}  // namespace zepho::dos
