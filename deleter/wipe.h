// ZWIPE's action: delete one file and keep DESCRIPT.ION in step.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "common/action_driver.h"

namespace zepho::deleter {

// Rewrites dir + "DESCRIPT.ION" without the lines of the given keys
// (DescriptionKey of each deleted name), through DESCRIPT.I0N; on any read,
// write or close error the description file stays exactly as it was.
void PruneDescriptions(std::string_view dir, const std::unordered_set<std::string>& keys);

// Deletes one file and removes its DESCRIPT.ION line at once.
class Wiper {
 public:
  void ActOnFile(ActionRun& run, const std::string& full_name, const dos::FindRecord& entry);
};

std::string Summary(const ActionRun& run);

}  // namespace zepho::deleter
