// The 8.3 view: validity, aliases and the DOS search pattern.
#include "dos/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"

namespace zepho::dos {
namespace {

TEST(Names, Valid83) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"README.TXT", true}, {"readme.txt", true},  {"A", true},           {"12345678.123", true},
      {"A~B$!{}.@-_", true}, {"123456789", false}, {"A.1234", false},     {"A.B.C", false},
      {".PROFILE", false},  {"NAME.", false},      {"A B", false},        {"A+B", false},
      {"A,B", false},       {"A[1]", false},       {"\xe9T\xe9.TXT", false}, {"", false},
  };
  // Each failing row streams its name, so the trace shows which case broke; lower case passes,
  // while an empty base (".PROFILE"), a dot with nothing after it ("NAME."), a ninth base
  // character, a fourth extension character, a second dot, a blank, '+', ',' or brackets each
  // fail.
  for (const Case& c : cases) EXPECT_EQ(IsValid83(c.name), c.valid) << c.name;
}

// Typed names: which are 8.3 patterns, and how the others match long names.
TEST(Names, TypedPatternsAndLongNames) {
  // Wildcards, a trailing dot and the names "." and ".." still count as 8.3 patterns;
  // "important-notes" fails on its nine-character base, not on the '-', which IsValid83 accepts.
  for (const char* short_form : {"README.TXT", "readme.txt", "*.*", "*.JS", "A?C", "NAME.", ".", "..", "*"})
    EXPECT_TRUE(IsShortPattern(short_form)) << short_form;
  for (const char* long_form : {"config.json", "*.json", "a.b.c", ".bashrc", "a+b.txt", "important-notes",
                                "\x7fURO.TXT", "\xe9t\xe9.txt"})
    EXPECT_FALSE(IsShortPattern(long_form)) << long_form;
  // MatchLongName ignores case, lets '*' run across dots ("*.json" matches "a.b.json"), needs
  // exactly one character for '?', reads a trailing "." as "no extension", and lets "notes.*"
  // match a name with no dot at all.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"config.json", "CONFIG.JSON", true},   {"config.json", "config.jso", false},
      {"*.json", "a.b.json", true},           {"*.json", "a.json.bak", false},
      {"*.tar.gz", "x.tar.gz", true},         {"*.tar.gz", "x.gz", false},
      {"data*x.json", "data1.json", false},   {"data*x.json", "data-1x.json", true},
      {"file?.txt", "file1.txt", true},       {"file?.txt", "file.txt", false},
      {"important-*.", "important-notes", true}, {"important-*.", "important-notes.txt", false},
      {"notes.*", "notes", true},             {"notes.*", "notes.tar.gz", true},
      {"notes.*", "notesx", false},           {"*", "a.b", true},
      {"a**b", "ab", true},                   {"\xe9t\xe9.txt", "\xc9T\xc9.TXT", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchLongName(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Only the part before the dot is checked, in any case; COM and LPT count only with one digit from
// 1 to 9, so COM0 and COM10 are ordinary names.
TEST(Names, ReservedDevicesIgnoreCaseAndExtension) {
  for (const char* n : {"CON", "con", "Nul.txt", "COM1", "lpt9.x", "AUX", "PRN.DAT"})
    EXPECT_TRUE(IsReservedDevice(n)) << n;
  for (const char* n : {"CONS", "COM0", "COM10", "LPT", "NULL.TXT", "XCON"})
    EXPECT_FALSE(IsReservedDevice(n)) << n;
}

// Every alias is a valid 8.3 name, unique in its directory (case-blind, as
// lookups are), and independent of the order the directory lists names in.
void ExpectGoodView(const std::vector<std::string>& names) {
  // AssignAliases returns one alias per input name, in the input's order, which the index checks
  // below rely on.
  std::vector<std::string> view = AssignAliases(names);
  ASSERT_EQ(view.size(), names.size());
  std::set<std::string> seen;
  for (std::size_t i = 0; i < view.size(); ++i) {
    EXPECT_TRUE(IsValid83(view[i])) << names[i] << " -> " << view[i];
    EXPECT_FALSE(IsReservedDevice(view[i])) << names[i] << " -> " << view[i];
    // Aliases must already be upper case: an upper-cased copy has to equal the alias.
    std::string upper = view[i];
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(upper, view[i]);
    // set::insert reports false in .second when the alias was already handed out in this
    // directory.
    EXPECT_TRUE(seen.insert(view[i]).second) << "duplicate " << view[i];
  }
  // Feeding the names reversed must give each name the same alias at the mirrored index, so an
  // alias may depend on which names are present but not on their order.
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  std::vector<std::string> view2 = AssignAliases(reversed);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(view2[names.size() - 1 - i], view[i]) << names[i];
}

TEST(Names, AliasesOfAwkwardNames) {
  // Names that differ only in case, device names, leading dots, blanks, several dots, a 255-byte
  // name and control bytes, all in one directory so they can clash.
  std::vector<std::string> names = {
      "readme.txt",       "Long File Name.document", "My Documents", ".bashrc",  ".config",
      "archive.tar.gz",   "CON",                     "con.txt",      "nul",      "a b",
      "UPPER.TXT",        "upper.txt",               "Upper.Txt",    "\xc3\xa9t\xc3\xa9.txt",
      "x+y=z",            "...",                     "name.",        "trailing ", "123456789.1234",
      std::string(255, 'z'), "\n\t\x01",
  };
  ExpectGoodView(names);
  std::vector<std::string> view = AssignAliases(names);
  // Finds the name's index in names and returns the alias at that index; the name must be in the
  // list.
  auto of = [&](const std::string& n) { return view[std::find(names.begin(), names.end(), n) - names.begin()]; };
  EXPECT_EQ(of("readme.txt"), "README.TXT");
  // Of names that differ only in case, the first in byte order keeps it.
  EXPECT_EQ(of("UPPER.TXT"), "UPPER.TXT");
  // "upper.txt" sorts after "UPPER.TXT" in byte order, so it loses the plain name and gets another
  // alias.
  EXPECT_NE(of("upper.txt"), "UPPER.TXT");
  // Aliases keep a recognisable start and the extension.
  EXPECT_EQ(of("Long File Name.document").substr(0, 4), "LON~");
  // The alias base fills all eight characters before the dot, and the extension is cut to three:
  // ".document" becomes ".DOC".
  EXPECT_EQ(of("Long File Name.document").substr(8), ".DOC");
  // Only the last extension is kept, so "archive.tar.gz" ends in ".GZ".
  EXPECT_EQ(of("archive.tar.gz").substr(8), ".GZ");
  // A leading dot is dropped and the alias starts from the text after it.
  EXPECT_EQ(of(".bashrc").substr(0, 4), "BAS~");
  // A reserved device name is not left as its own alias.
  EXPECT_EQ(of("CON").substr(0, 4), "CON~");
  // The same name gets the same alias in any directory where it does not clash.
  EXPECT_EQ(AssignAliases({"Long File Name.document"})[0], of("Long File Name.document"));
}

TEST(Names, PlainNameWinsOverAliasClash) {
  // Whatever alias a long name hashes to, a file that already carries that
  // name keeps it.
  std::string long_name = "some long name.txt";
  // The alias HashedAlias gives for index 0 is put beside the long name as a real entry, forcing
  // the clash.
  std::string alias = HashedAlias(long_name, 0);
  std::vector<std::string> view = AssignAliases({long_name, alias});
  EXPECT_EQ(view[1], alias);
  EXPECT_NE(view[0], alias);
  EXPECT_TRUE(IsValid83(view[0]));
}

// The names share their start and their extension, so uniqueness over 100000 entries has to come
// from the part that varies.
TEST(Names, LargeDirectoryStaysUnique) {
  std::vector<std::string> names;
  for (int i = 0; i < 100000; ++i) names.push_back("Report " + std::to_string(i) + ".Final.docx");
  std::vector<std::string> view = AssignAliases(names);
  std::set<std::string> seen(view.begin(), view.end());
  EXPECT_EQ(seen.size(), names.size());
}

// FCB matching: "*" alone matches only names without an extension, '?' also matches a padding
// blank ("A?.TXT" matches "A.TXT"), and a '*' fills the rest of its field, so the X in
// "DATA*X.TXT" is ignored.
TEST(Names, SearchPatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README.TXT", true},  {"*.*", "README", true},     {"*.*", ".", true},
      {"*.*", "..", true},          {"*", "README", true},       {"*", "README.TXT", false},
      {"*.TXT", "readme.txt", true}, {"*.TXT", "A.TX", false},   {"A?C.TXT", "ABC.TXT", true},
      {"A?C.TXT", "AC.TXT", false}, {"A?.TXT", "A.TXT", true},   {"DATA*X.TXT", "DATA1.TXT", true},
      {"README.", "README", true},  {"README.", "README.TXT", false}, {"?", "A", true},
      {"?", "AB", false},           {"????????.???", "X.Y", true}, {"*.?", "A", true},
      {".", ".", true},             {".", "..", false},          {"..", "..", true},
      {"readme.txt", "README.TXT", true},
  };
  for (const Case& c : cases) {
    Fcb p;
    // ASSERT stops the whole test on a pattern that fails to convert, since matching it would mean
    // nothing.
    ASSERT_TRUE(PatternToFcb(c.pattern, p)) << c.pattern;
    EXPECT_EQ(FcbMatch(p, ToFcb(c.name)), c.match) << c.pattern << " vs " << c.name;
  }
}

// PatternToFcb refuses, rather than shortening, an empty pattern, an empty base, a field too long,
// a second dot, a blank, '+' or '|'.
TEST(Names, PatternsThatCannotMatch) {
  // A literal too long for its field names no 8.3 entry: never cut to one.
  for (const char* p : {"", "LONGFILENAME.TXT", "A.TEXT", "A.B.C", "A B", "A+B", ".TXT", "A|B"}) {
    Fcb f;
    EXPECT_FALSE(PatternToFcb(p, f)) << p;
  }
}

// A creatable name has no wildcard, is no device (with or without an extension), fits 8.3 and is
// not empty, "." or "..".
TEST(Names, CreatableNames) {
  for (const char* n : {"NEW", "A.B", "12345678.123", "~$#"}) EXPECT_TRUE(IsCreatableName(n)) << n;
  for (const char* n : {"?", "*", "A?B", "CON", "LPT1.TXT", "TOOLONGNAME", "A.B.C", "", ".", ".."})
    EXPECT_FALSE(IsCreatableName(n)) << n;
}

}  // namespace
}  // namespace zepho::dos
