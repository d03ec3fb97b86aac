// ShortText: a byte string of at most 255 bytes (or a smaller declared
// capacity).  Storing more keeps the first bytes and drops the rest
// silently; a value that must never be cut (a path) is kept in a
// std::string instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zepho {

class ShortText {
 public:
  static constexpr std::size_t kMaxCapacity = 255;

  ShortText() = default;
  explicit ShortText(std::size_t capacity) : cap_(Clamp(capacity)) {}
  ShortText(std::string_view text, std::size_t capacity = kMaxCapacity)  // NOLINT: implicit on purpose
      : cap_(Clamp(capacity)) {
    Assign(text);
  }
  ShortText(const char* text) : ShortText(std::string_view(text)) {}  // NOLINT

  void Assign(std::string_view text) {
    len_ = 0;
    Append(text);
  }
  void Append(std::string_view text) {
    std::size_t room = cap_ - len_;
    std::size_t n = text.size() < room ? text.size() : room;
    for (std::size_t i = 0; i < n; ++i) data_[len_ + i] = text[i];
    len_ = static_cast<std::uint8_t>(len_ + n);
  }
  void Append(char c) { Append(std::string_view(&c, 1)); }
  ShortText& operator+=(std::string_view text) {
    Append(text);
    return *this;
  }
  ShortText& operator+=(char c) {
    Append(c);
    return *this;
  }

  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::size_t capacity() const { return cap_; }
  void clear() { len_ = 0; }

  // 0-based access, unlike Pos below.
  char operator[](std::size_t i) const { return data_[i]; }
  char& operator[](std::size_t i) { return data_[i]; }
  std::string_view view() const { return std::string_view(data_, len_); }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }

  // Byte-wise unsigned comparison; a prefix is smaller than the longer text.
  friend bool operator==(const ShortText& a, const ShortText& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortText& a, std::string_view b) { return a.view() == b; }
  friend int Compare(const ShortText& a, const ShortText& b);

 private:
  static std::uint8_t Clamp(std::size_t c) {
    return static_cast<std::uint8_t>(c > kMaxCapacity ? kMaxCapacity : c);
  }
  std::uint8_t cap_ = kMaxCapacity;
  std::uint8_t len_ = 0;
  char data_[kMaxCapacity];
};

int Pos(std::string_view needle, std::string_view haystack);  // 1-based; 0 when absent
int Compare(std::string_view a, std::string_view b);          // <0, 0, >0 by unsigned bytes

// DOS case: ASCII letters only; bytes 128..255 are left as they are.
inline char UpCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline char LowCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Uncut, for texts that may exceed 255 bytes (paths under check).
std::string UpperCaseString(std::string_view text);
std::string LowerCaseString(std::string_view text);

}  // namespace zepho
