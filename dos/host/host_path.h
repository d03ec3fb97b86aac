// Host paths as the host backend's files build them.
#pragma once

#include <string>

namespace zepho::dos::host {

// `name` in the directory `dir`, with no doubled slash after "/".
inline std::string JoinHost(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace zepho::dos::host
