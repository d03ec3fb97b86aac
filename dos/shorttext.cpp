/*
 * Free helpers for ShortText and plain strings: a 1-based search, a comparison by unsigned bytes,
 * and ASCII case changes applied to a whole string without any length limit.
 */
#include "dos/shorttext.h"

#include <cstddef>

namespace zepho {

int Pos(std::string_view needle, std::string_view haystack) {
  // An empty needle gives 0 here, where string_view::find would report a match at position 0.
  if (needle.empty()) return 0;
  const std::size_t at = haystack.find(needle);
  return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}

int Compare(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // With a common prefix the shorter text is smaller, so "ab" against "abc" gives -1.
  return a.size() < b.size() ? -1 : 1;
}

int Compare(const ShortText& a, const ShortText& b) { return Compare(a.view(), b.view()); }

std::string UpperCaseString(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpCase(c);
  return result;
}

std::string LowerCaseString(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = LowCase(c);
  return result;
}

}  // namespace zepho
