// ZWIPE's action: delete one file and keep DESCRIPT.ION in step.
#pragma once

#include <chrono>
#include <string>
#include <unordered_set>

#include "lib/action_driver.h"
#include "lib/descriptions.h"

namespace zepho::zwipe {

// Gathers the keys of deleted files and removes their lines in batches:
// one rewrite per directory pass, question or fraction of a second, not
// one per file.  A kill between two rewrites leaves at most the lines of
// the files deleted since the last one, never fewer lines than are owed.
class DescriptionPruner {
 public:
  // dir ends with a backslash; key is DescriptionKey of the deleted name.
  void Prune(const std::string& dir, std::string key);
  // Writes what is gathered now.  Lines that another program's changes
  // kept from their rewrite stay owed to the next one, unless this is the
  // `last` chance: then they are said on standard error.
  void Flush(bool last = false);

 private:
  std::string dir_;
  std::unordered_set<std::string> keys_;
  std::chrono::steady_clock::time_point first_{};
};

// Deletes one file and notes its DESCRIPT.ION lines for removal.
class Wiper {
 public:
  void ActOnFile(ActionRun& run, const std::string& full_name, const dos::FindRecord& entry);
  // Before a question, at the end of a directory pass, at the end.
  void Settle() { pruner_.Flush(false); }

 private:
  DescriptionPruner pruner_;
  bool at_exit_ = false;
};

std::string Summary(const ActionRun& run);

// ZWIPE as the action driver runs it: help, question, action, summary.
const ActionProgram& Program();

}  // namespace zepho::zwipe
