/*
 * Refuses every image path: no drive is returned, and `error` says why.
 */
#include "common/platform/platform_internal.h"

namespace zepho::dos {

std::unique_ptr<Drive> MakeImageDrive(const std::string&, std::string& error) {
  error = "disk images cannot be mapped as drives by this build";
  return nullptr;
}

}  // namespace zepho::dos
