// DESCRIPT.ION: the input is the file.  It is written to drive C: (a scratch
// directory), looked up through the index and pruned the way ZWIPE prunes
// it.  Lookups are compared with a plain scan of the lines, the pruned file
// with the lines that were owed.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/descriptions.h"
#include "common/platform/dos.h"
#include "common/platform/platform_internal.h"
#include "deleter/wipe.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace dos = zepho::dos;

constexpr std::string_view kDir = "C:\\";
constexpr std::string_view kFile = "C:\\DESCRIPT.ION";

// Every line as the reader gives it; false when the file cannot be opened.
bool ReadLines(std::vector<std::string>& lines) {
  lines.clear();
  dos::TextReader reader;
  if (reader.Open(kFile) != dos::kOk) return false;
  zepho::ShortText line;
  while (reader.ReadLine(line)) lines.emplace_back(line.view());
  FUZZ_CHECK(reader.error() == dos::kOk);
  reader.Close();
  return true;
}

std::string LineKey(std::string_view line) {
  std::size_t space = line.find(' ');
  return space == std::string_view::npos ? std::string() : std::string(line.substr(0, space + 1));
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error = dos::ConfigureDrives("C=" + zepho::fuzz::ScratchDir());
  if (!error.empty()) {
    std::fprintf(stderr, "drive setup: %s\n", error.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  auto put_input = [&] {
    dos::TextWriter writer;
    FUZZ_CHECK(writer.Create(kFile) == dos::kOk);
    writer.Write(zepho::fuzz::AsText(data, size));
    FUZZ_CHECK(writer.Close() == dos::kOk);
  };
  put_input();
  std::vector<std::string> before;
  FUZZ_CHECK(ReadLines(before));

  // Names as a directory search gives them (upper case) and as typed, with
  // a blank inside where a line's text has one after its key.
  std::vector<std::string> names;
  for (const std::string& line : before) {
    if (names.size() >= 64) break;
    std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    names.push_back(line.substr(0, space));
    names.push_back(UpperAscii(line.substr(0, space)));
    std::size_t second = line.find(' ', space + 1);
    if (second != std::string::npos) names.push_back(line.substr(0, second));
  }
  names.push_back("NOSUCH.FIL");

  zepho::DescriptionIndex index;
  index.Load(kDir);
  for (const std::string& name : names) FUZZ_CHECK(index.Lookup(name).view() == zepho::fuzz::ScanFor(before, name));

  // Every other name is deleted.
  std::unordered_set<std::string> keys;
  for (std::size_t i = 0; i < names.size(); i += 2) keys.insert(zepho::DescriptionKey(names[i]));
  zepho::deleter::PruneDescriptions(kDir, keys);

  std::vector<std::string> owed;
  for (const std::string& line : before) {
    std::string key = LineKey(line);
    if (key.empty() || keys.count(key) == 0) owed.push_back(line);
  }
  std::vector<std::string> after;
  const bool present = ReadLines(after);
  FUZZ_CHECK(present == !owed.empty());
  FUZZ_CHECK(after == owed);
  std::uint8_t attr = 0;
  FUZZ_CHECK(dos::GetFileAttr("C:\\DESCRIPT.I0N", attr) != dos::kOk);

  // The same deletions one at a time, as zwipe makes them, end the same.
  put_input();
  zepho::deleter::DescriptionPruner pruner;
  for (std::size_t i = 0; i < names.size(); i += 2) pruner.Prune(std::string(kDir), zepho::DescriptionKey(names[i]));
  after.clear();
  FUZZ_CHECK(ReadLines(after) == present);
  FUZZ_CHECK(after == owed);
  FUZZ_CHECK(dos::GetFileAttr("C:\\DESCRIPT.I0N", attr) != dos::kOk);
  return 0;
}
