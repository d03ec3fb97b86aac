// ZWIPE's action: delete one file and keep DESCRIPT.ION in step.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/action_driver.h"

namespace zepho::deleter {

// Rewrites dir + "DESCRIPT.ION" without the lines of the given keys
// (DescriptionKey of each deleted name), through DESCRIPT.I0N; on any read,
// write or close error the description file stays exactly as it was.
void PruneDescriptions(std::string_view dir, const std::unordered_set<std::string>& keys);

// Removes the lines of deleted files from one directory's DESCRIPT.ION,
// one rewrite per deletion.  The lines are read once and held while the
// deletions stay in that directory, so each rewrite only writes.
class DescriptionPruner {
 public:
  // dir ends with a backslash; key is DescriptionKey of the deleted name.
  void Prune(const std::string& dir, const std::string& key);
  // Drops what is held: the file is read again when next needed.
  void Forget();

 private:
  bool held_ = false;
  bool written_ = false;  // the file holds exactly the lines not gone
  std::string dir_;
  std::vector<std::string> lines_;
  std::vector<bool> gone_;
  std::unordered_multimap<std::string, std::size_t> by_key_;
};

// Deletes one file and removes its DESCRIPT.ION lines at once.
class Wiper {
 public:
  void ActOnFile(ActionRun& run, const std::string& full_name, const dos::FindRecord& entry);

 private:
  DescriptionPruner pruner_;
};

std::string Summary(const ActionRun& run);

}  // namespace zepho::deleter
