// Dates and times in ZLIST's entry lines as the locale orders them: month
// first, day first or year first, with the locale's own separators.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"

namespace zepho::e2e {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

constexpr std::int64_t kSpring = 731495108;  // 1993-03-07 09:05:08 UTC: one-digit fields
constexpr std::int64_t kEve = 1136039408;    // 2005-12-31 14:30:08 UTC: two-digit fields

struct Stamp {
  std::string date, time;  // as shown with seconds (/X)
};

struct DateCase {
  std::string locale;
  std::string d_fmt, t_fmt;  // the locale's formats, which decide the columns
  Stamp spring, eve;
};

const DateCase kCases[] = {
    // The C locale, whatever its formats say, gives the U.S. defaults of DOS.
    {"C", "%m/%d/%y", "%H:%M:%S", {" 3-07-93", " 9:05:08"}, {"12-31-05", "14:30:08"}},
    {"C.UTF-8", "%m/%d/%y", "%H:%M:%S", {" 3-07-93", " 9:05:08"}, {"12-31-05", "14:30:08"}},
    {"en_US.UTF-8", "%m/%d/%Y", "%r", {" 3/07/93", " 9:05:08"}, {"12/31/05", "14:30:08"}},
    {"fi_FI.UTF-8", "%d.%m.%Y", "%H.%M.%S", {" 7.03.93", " 9.05.08"}, {"31.12.05", "14.30.08"}},
    // Year first pads with zeros, not blanks.
    {"lv_LV.UTF-8", "%Y.%m.%d.", "%T", {"93.03.07", " 9:05:08"}, {"05.12.31", "14:30:08"}},
};

// `zlist /ON *.TXT` in C:\W; with /X the time has its seconds and the
// attributes follow.
std::string Listing(const DateCase& c, bool extra) {
  auto line = [&](const std::string& name, const Stamp& stamp) {
    std::string text = name;
    text.resize(22, ' ');
    text += "3  " + stamp.date + "  " + (extra ? stamp.time + "  A___" : stamp.time.substr(0, 5));
    return text;
  };
  return DosLines({"", " Directory of C:\\W\\*.TXT", "", line("EVE.TXT", c.eve), line("SPRING.TXT", c.spring),
                   "   2 files (6 bytes)"});
}

Env LocaleEnv(const std::string& locale, const std::string& locpath) {
  Env env = {{"LANG", locale}};
  if (!locpath.empty()) env.emplace_back("LOCPATH", locpath);
  return env;
}

// The locale's formats as a program started with `env` gets them; a
// missing locale makes `locale` complain on standard error.
RunResult Formats(const Env& env) { return RunProgram("/usr/bin/locale", {.args = {"d_fmt", "t_fmt"}, .env = env}); }
bool Usable(const RunResult& r) { return r.exit_code == 0 && r.err.empty(); }

TEST(Dates, ZlistShowsEachCountryOrder) {
  Fixture fx({File("W/SPRING.TXT", "abc").MTime(kSpring), File("W/EVE.TXT", "abc").MTime(kEve), Dir("locales")});
  // A locale the system lacks is made from its sources, into a directory
  // of the test's own; all of them at once, as each takes a while.
  std::vector<std::string> missing;
  for (const DateCase& c : kCases) {
    if (!Usable(Formats(LocaleEnv(c.locale, "")))) missing.push_back(c.locale);
  }
  const std::string locpath = fx.Path("locales");
  std::string made;
  if (!missing.empty()) {
    std::vector<std::string> args = {
        "-c", "for n; do localedef -c -i \"${n%%.*}\" -f \"${n#*.}\" \"$0/$n\" & done; wait", locpath};
    args.insert(args.end(), missing.begin(), missing.end());
    const RunResult r = RunProgram("/bin/sh", {.args = args, .timeout = 120s});
    made = r.out + r.err;
  }
  for (const DateCase& c : kCases) {
    SCOPED_TRACE(c.locale);
    const bool own = std::find(missing.begin(), missing.end(), c.locale) != missing.end();
    const Env env = LocaleEnv(c.locale, own ? locpath : "");
    const RunResult formats = Formats(env);
    if (!Usable(formats)) {
      ADD_FAILURE() << "the locale " << c.locale << " is not installed, and localedef could not make it "
                    << "(its sources come with the Debian package locales): " << formats.err << made;
      continue;
    }
    EXPECT_EQ(formats.out, c.d_fmt + "\n" + c.t_fmt + "\n") << "the locale itself has other formats";
    for (const bool extra : {false, true}) {
      std::vector<std::string> args = {"/ON", "*.TXT"};
      if (extra) args.push_back("/X");
      const RunResult r = fx.Run("zlist", {.args = args, .cwd = fx.Path("W"), .env = env});
      EXPECT_EQ(r.out, Listing(c, extra));
      EXPECT_EQ(r.exit_code, 0);
    }
  }
}

}  // namespace
}  // namespace zepho::e2e
