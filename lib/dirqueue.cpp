#include "lib/dirqueue.h"

#include "lib/capacity.h"
#include "dos/paths.h"
#include "dos/dos.h"
#include "lib/text.h"

namespace zepho {

std::string DisplayCaseString(std::string_view name) {
  return dos::Shown(LowerCaseNamesOn() ? LowerCaseString(name) : UpperCaseString(name));
}

void DirQueue::QueueChildDirs(std::string_view dir, std::size_t spec, const WalkHooks& hooks) {
  dos::SearchState state;
  dos::FindRecord rec;
  std::string pattern(dir);
  pattern += "*.*";
  for (dos::ErrorCode e = dos::FindFirstEntry(pattern, hooks.child_mask, state, rec); e == dos::kOk;
       e = dos::FindNextEntry(state, rec)) {
    if ((rec.attr & dos::attr::kDirectory) == 0 || rec.name.empty() || rec.name[0] == '.') continue;
    // A link to a directory is shown but never walked into.
    if (rec.via_link) continue;
    std::string path(dir);
    path += rec.name.view();
    if (nodes_.size() >= capacity_) {
      dos::Write("Queue full, ignoring dir ");
      dos::Write(DisplayCaseString(path));
      hooks.end_message_line();
      NoteDirectoryLeftOut(capacity_);
      continue;
    }
    nodes_.push_back(Node{std::move(path), spec});
  }
}

void DirQueue::WalkQueue(const std::vector<std::string>& specs, const WalkHooks& hooks) {
  for (walk_ = 0; walk_ < nodes_.size(); ++walk_) {
    if (hooks.before_each) hooks.before_each();
    PathParts parts = SplitPath(ExpandPath(specs[nodes_[walk_].spec]));
    std::string path = nodes_[walk_].path;
    path += '\\';
    path += parts.name;
    path += parts.ext;
    if (path.size() > kMaxPathText) {
      // Too long to hold: reported, never searched in a cut form.
      dos::Write("Path too long, ignoring dir ");
      dos::Write(DisplayCaseString(nodes_[walk_].path));
      hooks.end_message_line();
    } else {
      hooks.process(path, nodes_[walk_].spec);
    }
    if (hooks.after_each && !hooks.after_each()) return;
  }
}

}  // namespace zepho
