#include "dos/shorttext.h"

#include <cstddef>

namespace zepho {

ShortText Copy(std::string_view text, int start, int count) {
  // A start before the first byte counts from the first byte.
  if (start < 1) start = 1;
  const auto first = static_cast<std::size_t>(start - 1);
  if (count <= 0 || first >= text.size()) return ShortText();
  return ShortText(text.substr(first, static_cast<std::size_t>(count)));
}

ShortText Delete(std::string_view text, int start, int count) {
  ShortText result(text);
  if (start < 1 || count <= 0 || static_cast<std::size_t>(start) > text.size()) return result;
  const auto first = static_cast<std::size_t>(start - 1);
  result.Assign(text.substr(0, first));
  const auto n = static_cast<std::size_t>(count);
  if (n < text.size() - first) result.Append(text.substr(first + n));
  return result;
}

int Pos(std::string_view needle, std::string_view haystack) {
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
