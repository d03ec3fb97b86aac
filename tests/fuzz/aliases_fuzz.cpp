// The 8.3 view of a directory: the input is a list of host names, one per
// line.  Names a directory cannot hold (empty, ".", "..", with "/", twice)
// are dropped first.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos/names.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace dos = zepho::dos;

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (std::string& n : zepho::fuzz::SplitInput(zepho::fuzz::AsText(data, size), '\n')) {
    if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos) continue;
    if (seen.insert(n).second) names.push_back(std::move(n));
  }
  const std::vector<std::string> aliases = dos::AssignAliases(names);
  FUZZ_CHECK(aliases.size() == names.size());

  std::set<std::string> taken;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& a = aliases[i];
    FUZZ_CHECK(dos::IsValid83(a));
    FUZZ_CHECK(!dos::IsReservedDevice(a));
    FUZZ_CHECK(dos::IsCreatableName(a));
    FUZZ_CHECK(a == UpperAscii(a));
    // Unique, also without regard to case (they are upper case).
    FUZZ_CHECK(taken.insert(a).second);
  }

  // A valid name keeps its upper-case form unless a name before it in byte
  // order already holds that form.
  std::map<std::string, std::string> first_holder;
  for (const std::string& n : seen)
    if (dos::IsValid83(n) && !dos::IsReservedDevice(n)) first_holder.try_emplace(UpperAscii(n), n);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    if (!dos::IsValid83(n) || dos::IsReservedDevice(n)) continue;
    if (first_holder.at(UpperAscii(n)) == n) FUZZ_CHECK(aliases[i] == UpperAscii(n));
  }

  // The same names in another order get the same aliases.
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  const std::vector<std::string> again = dos::AssignAliases(reversed);
  for (std::size_t i = 0; i < names.size(); ++i) FUZZ_CHECK(again[names.size() - 1 - i] == aliases[i]);
  return 0;
}
