/*
 * Decides which host names can stand as DOS 8.3 names, gives every other name a hashed alias, and
 * turns names and search patterns into the 11-cell blank-padded fixed form. AssignAliases sorts
 * entries by host name, offers each its plain name through PlainName, then gives the rest
 * HashedAlias results with a rising salt until the caller's give accepts one. A search component
 * becomes a NamePattern once. PatternMatches then compares either fixed forms with FcbMatch or
 * folded long names with Glob, depending on short_form. Code-page conversion and the capital test
 * for national bytes come from the codepage helpers.
 */
#include "dos/names.h"

#include "dos/codepage.h"
#include "dos/dos.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>

namespace zepho::dos {

namespace {

char Up(char c) { return static_cast<char>(UpperNameByte(static_cast<unsigned char>(c))); }

// Splits at the first dot and reports false when the extension holds a second dot, so "A.B.C"
// gives base "A", ext "B.C" and false. "NAME." gives an empty extension and true, which is why
// Valid83 checks the final dot itself.
bool SplitDot(std::string_view name, std::string_view& base, std::string_view& ext) {
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    base = name;
    ext = {};
    return true;
  }
  base = name.substr(0, dot);
  ext = name.substr(dot + 1);
  return ext.find('.') == std::string_view::npos;
}

}  // namespace

// Each byte is XORed in and then multiplied by the 64-bit FNV prime; passing a result back as `h`
// continues the same hash over more bytes, as HashedAlias does with the salt.
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t h) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

namespace {

// Characters that are not name characters are skipped rather than ending the scan, and the rest
// are upper-cased until `max` are kept: "a b-c" with max 3 gives "AB-".
std::string ValidPrefix(std::string_view text, std::size_t max) {
  std::string out;
  for (char c : text) {
    if (out.size() == max) break;
    if (IsNameChar(static_cast<unsigned char>(c))) out += Up(c);
  }
  return out;
}

}  // namespace

// Byte 0 is excluded explicitly because strchr also finds the string's terminating NUL; bytes 0x80
// and above are never name characters here.
bool IsNameChar(unsigned char c) {
  // A table: every character of every name of a directory passes here.
  static const std::array<bool, 256> kNameChar = [] {
    std::array<bool, 256> table{};
    for (int ch = 0; ch < 256; ++ch) {
      const auto u = static_cast<unsigned char>(ch);
      table[u] = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                 (u != 0 && std::strchr("!#$%&'()-@^_`{}~", u) != nullptr);
    }
    return table;
  }();
  return kNameChar[c];
}

namespace {
// Base 1 to 8 bytes, extension 0 to 3, one dot at most and none at the end; with `national` set,
// bytes 0x80-0xFF also pass, so ".PROFILE" fails for its empty base either way.
bool Valid83(std::string_view name, bool national) {
  std::string_view base, ext;
  if (!SplitDot(name, base, ext)) return false;
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (name.back() == '.') return false;  // "NAME." is not a stored form
  const auto ok = [national](char c) {
    const auto u = static_cast<unsigned char>(c);
    return IsNameChar(u) || (national && u >= 0x80);
  };
  return std::all_of(base.begin(), base.end(), ok) && std::all_of(ext.begin(), ext.end(), ok);
}
}  // namespace

bool IsValid83(std::string_view name) { return Valid83(name, false); }

bool IsValidCodePageName(std::string_view name) { return Valid83(name, CodePageActive()); }

namespace {
// A small letter the code page has no capital for: no DOS name holds one.
bool HasUncapitalisable(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return HasNoCapital(static_cast<unsigned char>(c)); });
}
}  // namespace

// An ASCII 8.3 name is kept in its host case (ToFcb upper-cases it later); any other name must
// convert from the locale into a valid code-page name with no letter lacking a capital. Device
// names fail in both branches, so they end up with an alias.
bool PlainName(std::string_view host_name, std::string& name83) {
  if (IsValid83(host_name)) {
    name83.assign(host_name);
  } else if (!CodePageActive() || !FromLocale(host_name, name83) || !IsValidCodePageName(name83) ||
             HasUncapitalisable(name83)) {
    return false;
  }
  return !IsReservedDevice(name83);
}

// Only the upper-cased part before the first dot is compared, so "nul.txt" and "Com3.log" are
// devices while "COM0" and "COM10" are not.
bool IsReservedDevice(std::string_view name) {
  std::string base;
  for (char c : name) {
    if (c == '.') break;
    base += Up(c);
  }
  static const char* const kFixed[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* d : kFixed)
    if (base == d) return true;
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
      base[3] >= '1' && base[3] <= '9')
    return true;
  return false;
}

// Salt 0 hashes the host name alone; a later salt hashes on a zero byte and the salt's decimal
// digits, giving each retry a different alias. The stem ends at the last dot unless that dot is
// the first byte, so ".bashrc" has no extension and "my file.text" becomes "MYF~" plus four digits
// plus ".TEX".
std::string HashedAlias(std::string_view host_name, unsigned salt) {
  std::uint64_t h = Fnv1a(host_name);
  if (salt != 0) {
    const char zero = '\0';
    h = Fnv1a(std::string_view(&zero, 1), h);
    h = Fnv1a(std::to_string(salt), h);
  }
  std::string_view stem = host_name, ext;
  std::size_t dot = host_name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    stem = host_name.substr(0, dot);
    ext = host_name.substr(dot + 1);
  }
  std::string alias = ValidPrefix(stem, 3);
  alias += '~';
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The hash is reduced to 36^4 values and written most significant digit first, so v = 37 gives
  // "0011".
  std::uint64_t v = h % (36ULL * 36 * 36 * 36);
  char digits[4];
  for (int i = 3; i >= 0; --i) {
    digits[i] = kDigits[v % 36];
    v /= 36;
  }
  alias.append(digits, 4);
  std::string e = ValidPrefix(ext, 3);
  if (!e.empty()) alias += '.' + e;
  return alias;
}

void AssignAliases(std::size_t count, const std::function<std::string_view(std::size_t)>& host,
                   const std::function<bool(std::size_t, const Fcb&)>& give) {
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return host(a) < host(b); });
  std::vector<std::uint32_t> need_alias;
  // Names that are already 8.3 keep them first, so another file's hash can
  // never push a plain name aside; among equal names byte order decides.
  std::string plain;
  for (std::uint32_t i : order) {
    if (PlainName(host(i), plain) && give(i, ToFcb(plain))) continue;
    need_alias.push_back(i);
  }
  // The sorted order is no longer needed once need_alias holds the entries left over, in that same
  // sorted order.
  order = {};
  // Salts 0, 1, 2 and on are tried per entry until give accepts one; since entries come in sorted
  // host order, the same set of names yields the same aliases on every run.
  for (std::uint32_t i : need_alias) {
    for (unsigned salt = 0;; ++salt)
      if (give(i, ToFcb(HashedAlias(host(i), salt)))) break;
  }
}

// `taken` holds every fixed form given so far, so a clash makes give return false and the next
// salt is tried; `out` receives FcbToName of the accepted form, hence upper case.
std::vector<std::string> AssignAliases(const std::vector<std::string>& host_names) {
  std::vector<std::string> out(host_names.size());
  std::set<Fcb> taken;
  AssignAliases(
      host_names.size(), [&](std::size_t i) { return std::string_view(host_names[i]); },
      [&](std::size_t i, const Fcb& name) {
        if (!taken.insert(name).second) return false;
        out[i] = FcbToName(name);
        return true;
      });
  return out;
}

// "." and ".." put one or two dots in the first cells. Other names split at the first dot, are
// upper-cased and cut silently to 8 and 3 cells: "readme.txt" becomes "README  TXT".
Fcb ToFcb(std::string_view name83) {
  Fcb f;
  f.fill(' ');
  if (name83 == "." || name83 == "..") {
    for (std::size_t i = 0; i < name83.size(); ++i) f[i] = '.';
    return f;
  }
  std::size_t dot = name83.find('.');
  std::string_view base = name83.substr(0, std::min(dot, name83.size()));
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name83.substr(dot + 1);
  for (std::size_t i = 0; i < base.size() && i < 8; ++i) f[i] = Up(base[i]);
  for (std::size_t i = 0; i < ext.size() && i < 3; ++i) f[8 + i] = Up(ext[i]);
  return f;
}

// The base ends at its first blank, and a dot and extension are added only when cell 8 is not
// blank, so "README  TXT" gives "README.TXT" and the dot-dot form gives "..".
std::string FcbToName(const Fcb& fcb) {
  std::string name;
  for (std::size_t i = 0; i < 8 && fcb[i] != ' '; ++i) name += fcb[i];
  if (fcb[8] != ' ') {
    name += '.';
    for (std::size_t i = 8; i < 11 && fcb[i] != ' '; ++i) name += fcb[i];
  }
  return name;
}

bool HasWildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

namespace {
// Fills `width` cells from `part`; a literal longer than the field cannot
// name any entry, so it matches nothing rather than being cut.
bool FillField(std::string_view part, char* cells, std::size_t width) {
  std::size_t pos = 0;
  for (char c : part) {
    if (c == '*') {
      while (pos < width) cells[pos++] = '?';
      return true;
    }
    if (pos == width) return false;
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '?' || IsNameChar(u) || u >= 128)
      cells[pos++] = Up(c);
    else
      return false;
  }
  return true;
}
}  // namespace

// "*.*" becomes eleven "?" cells, while "*" leaves the extension cells blank and so matches only
// names without an extension; an empty base such as ".TXT" is refused.
bool PatternToFcb(std::string_view pattern, Fcb& out) {
  out.fill(' ');
  if (pattern.empty()) return false;
  if (pattern == "." || pattern == "..") {
    out = ToFcb(pattern);
    return true;
  }
  std::string_view base, ext;
  if (!SplitDot(pattern, base, ext)) return false;
  if (base.empty()) return false;
  return FillField(base, out.data(), 8) && FillField(ext, out.data() + 8, 3);
}

bool FcbMatch(const Fcb& pattern, const Fcb& name) {
  for (std::size_t i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

// Stricter than PatternToFcb alone: national bytes count only with a code page active and only
// when the code page has a capital for them.
bool IsShortPattern(std::string_view name) {
  Fcb fcb;
  if (!PatternToFcb(name, fcb)) return false;
  if (name == "." || name == "..") return true;
  const bool national = CodePageActive();
  return std::all_of(name.begin(), name.end(), [national](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '*' || c == '?' || c == '.' || IsNameChar(u) || (national && u >= 0x80 && !HasNoCapital(u));
  });
}

namespace {

// "*" any run, "?" one character; iterative, with one point to go back to.
bool Glob(std::u32string_view p, std::u32string_view n) {
  // On a mismatch the scan goes back to the last "*" and lets it absorb one more name character.
  // For "a*c" against "abc", the "*" first takes nothing; "c" then fails against "b", so it takes
  // "b" and "c" matches. Stars left over when the name ends match nothing.
  std::size_t pi = 0, ni = 0, star = std::u32string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == U'?' || (p[pi] != U'*' && p[pi] == n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      mark = ni;
    } else if (star != std::u32string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

}  // namespace

// Both sides pass through FoldLongName first. A pattern ending in "." other than ".." names only
// dotless names, so "README." matches "readme" but not "readme.txt". A pattern ending ".*" also
// matches a dotless name through the part before it, so "*.*" matches "Makefile".
bool MatchLongName(std::string_view pattern, std::string_view long_name) {
  const std::u32string p = FoldLongName(pattern);
  const std::u32string n = FoldLongName(long_name);
  const std::u32string_view pv = p;
  const bool no_dot = n.find(U'.') == std::u32string::npos;
  if (pv.size() > 1 && pv.back() == U'.' && pv != U"..")
    return no_dot && Glob(pv.substr(0, pv.size() - 1), n);
  if (pv.size() > 2 && pv.substr(pv.size() - 2) == U".*" && no_dot && Glob(pv.substr(0, pv.size() - 2), n))
    return true;
  return Glob(pv, n);
}

// A typed name is short only when IsShortPattern accepts it; a made name is short whenever
// PatternToFcb accepts it. In both cases `fcb` is filled from `name`. Only a typed name without
// wildcards and with a non-empty local form looks for an exact long name first.
NamePattern MakeNamePattern(std::string_view name, std::string_view local, bool typed) {
  NamePattern p;
  p.name.assign(name);
  p.local.assign(local);
  p.short_form = typed ? IsShortPattern(name) : PatternToFcb(name, p.fcb);
  if (p.short_form) (void)PatternToFcb(name, p.fcb);
  p.wild = HasWildcard(local) || HasWildcard(name);
  p.exact_first = typed && !p.wild && !local.empty();
  return p;
}

// A final dot may be dropped, so a local "Report." names the long name "Report"; ".." is never
// trimmed this way.
bool ExactlyNamed(const NamePattern& p, std::string_view long_name) {
  if (!p.exact_first) return false;
  std::string_view local = p.local;
  if (long_name == local) return true;
  return local.size() > 1 && local.back() == '.' && local != ".." &&
         long_name == local.substr(0, local.size() - 1);
}

// A short pattern decides by the fixed forms alone and ignores the long name.
bool PatternMatches(const NamePattern& p, const Fcb& name, std::string_view long_name) {
  if (p.short_form) return FcbMatch(p.fcb, name);
  // "." and ".." are no long names.
  if (name[0] == '.') return false;
  return MatchLongName(p.local, long_name);
}

bool IsCreatableName(std::string_view name) {
  // A small letter the code page has no capital for would come back as an
  // alias when the directory is read again.
  return IsValidCodePageName(name) && !IsReservedDevice(name) && !HasUncapitalisable(name);
}

}  // namespace zepho::dos
