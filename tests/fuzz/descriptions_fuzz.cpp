// DESCRIPT.ION: the input is the file.  It is written to drive C: (a scratch
// directory), looked up through the index and pruned the way ZWIPE prunes
// it.  Lookups are compared with a plain scan of the lines, the pruned file
// byte for byte with a plain model of what must stay.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/descriptions.h"
#include "dos/dos.h"
#include "dos/internal.h"
#include "zwipe/wipe.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace dos = zepho::dos;

constexpr std::string_view kDir = "C:\\";
constexpr std::string_view kFile = "C:\\DESCRIPT.ION";

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// What the pruning must leave, by a plain model: the raw lines (each with
// its own end: CR LF, CR or LF) up to the first Ctrl-Z, without those that
// begin with a key, then everything from the Ctrl-Z on.  None: no line is
// left and nothing but the Ctrl-Z follows, so the file goes.
struct Expected {
  std::optional<std::string> bytes;
};
Expected Pruned(const std::string& in, const std::unordered_set<std::string>& keys) {
  const std::size_t z = in.find('\x1a');
  const std::string data = in.substr(0, z), tail = z == std::string::npos ? std::string() : in.substr(z);
  std::string out;
  bool kept = false;
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t end = data.find_first_of("\r\n", at);
    if (end == std::string::npos) {
      end = data.size();
    } else if (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') {
      end += 2;
    } else {
      end += 1;
    }
    const std::string raw = data.substr(at, end - at);
    at = end;
    bool belongs = false;
    for (const std::string& key : keys) belongs = belongs || raw.starts_with(key);
    if (belongs) continue;
    out += raw;
    kept = true;
  }
  if (!kept && tail.size() <= 1) return {};
  return {out + tail};
}

std::optional<std::string> FileBytes() {
  dos::ByteFile file;
  if (file.Open(kFile, false) != dos::kOk) return std::nullopt;
  std::uint64_t length = 0;
  FUZZ_CHECK(file.Length(length) == dos::kOk);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t got = 0;
  FUZZ_CHECK(file.Read(bytes.data(), bytes.size(), got) == dos::kOk && got == bytes.size());
  return bytes;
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
  dos::ErrorCode read_error = dos::kOk;
  FUZZ_CHECK(zepho::fuzz::ReadLines(kFile, before, std::numeric_limits<std::size_t>::max(), &read_error));
  FUZZ_CHECK(read_error == dos::kOk);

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
  const std::string input(zepho::fuzz::AsText(data, size));
  const Expected want = Pruned(input, keys);
  zepho::PruneDescriptions(kDir, keys);
  FUZZ_CHECK(FileBytes() == want.bytes);
  std::uint8_t attr = 0;
  FUZZ_CHECK(dos::GetFileAttr("C:\\DESCRIPT.I0N", attr) != dos::kOk);

  // The same deletions gathered one at a time, as zwipe makes them, end the same.
  put_input();
  zepho::zwipe::DescriptionPruner pruner;
  for (std::size_t i = 0; i < names.size(); i += 2) pruner.Prune(std::string(kDir), zepho::DescriptionKey(names[i]));
  pruner.Flush();
  FUZZ_CHECK(FileBytes() == want.bytes);
  FUZZ_CHECK(dos::GetFileAttr("C:\\DESCRIPT.I0N", attr) != dos::kOk);
  return 0;
}
