// Pieces the fuzz targets share: an invariant check that stops the run with
// a line naming it (libFuzzer then keeps the input), and a scratch directory
// of the process's own.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "lib/descriptions.h"

#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace zepho::fuzz {

inline std::string& ScratchPath() {
  static std::string path;
  return path;
}

inline void RemoveScratch() {
  if (ScratchPath().empty()) return;
  nftw(
      ScratchPath().c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) {
        ::remove(p);
        return 0;
      },
      16,
      FTW_DEPTH | FTW_PHYS);
}

// A new directory under $TMPDIR (or /tmp), removed when the process exits
// normally.  Each fuzzing process gets its own, so parallel jobs never share
// files.
inline const std::string& ScratchDir() {
  if (ScratchPath().empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zepho-fuzz-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    ScratchPath() = buf.data();
    std::atexit(RemoveScratch);
  }
  return ScratchPath();
}

// The input split at every `sep`; a trailing separator gives no empty part.
inline std::vector<std::string> SplitInput(std::string_view text, char sep) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    std::size_t end = text.find(sep);
    parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

// What a read of DESCRIPT.ION from its first line gives for `name`: the
// text after the first line whose key matches, up to a Ctrl-D, at most 120
// characters.
inline std::string ScanFor(const std::vector<std::string>& lines, std::string_view name) {
  const std::string key = zepho::DescriptionKey(name);
  for (const std::string& line : lines) {
    if (!line.starts_with(key)) continue;
    std::string_view text = std::string_view(line).substr(key.size());
    return std::string(text.substr(0, text.find('\x04')).substr(0, 120));
  }
  return {};
}

// The lines of a text file as the platform's reader gives them, at most
// `limit`, up to a read error (as the programs take them; the error is
// left in `error`); false when the file cannot be opened.
inline bool ReadLines(std::string_view path, std::vector<std::string>& lines,
                      std::size_t limit = std::numeric_limits<std::size_t>::max(),
                      dos::ErrorCode* error = nullptr) {
  lines.clear();
  dos::TextReader reader;
  if (reader.Open(path) != dos::kOk) return false;
  ShortText line;
  while (lines.size() < limit && reader.ReadLine(line)) lines.emplace_back(line.view());
  if (error != nullptr) *error = reader.error();
  reader.Close();
  return true;
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace zepho::fuzz
