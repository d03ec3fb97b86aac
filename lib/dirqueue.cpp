#include "lib/dirqueue.h"

#include "dos/paths.h"
#include "lib/capacity.h"
#include "lib/filespecs.h"
#include "lib/search.h"
#include "lib/text.h"

namespace zepho {

void DirQueue::QueueChildDirs(std::string_view dir, std::size_t spec, const WalkHooks& hooks) {
  std::string pattern(dir);
  pattern += "*.*";
  for (const dos::FindRecord& rec : EntrySearch(pattern, hooks.child_mask)) {
    if ((rec.attr & dos::attr::kDirectory) == 0 || rec.name.empty() || rec.name[0] == '.') continue;
    // A link to a directory is shown but never walked into.
    if (rec.via_link) continue;
    std::string path(dir);
    path += rec.name.view();
    if (nodes_.size() >= capacity_) {
      dos::Write("Queue full, ignoring dir ");
      dos::Write(DisplayCase(path));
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
    if (path.size() > dos::kMaxPath) {
      // Too long to hold: reported, never searched in a cut form.
      ReportPathTooLong("dir " + DisplayCase(nodes_[walk_].path), hooks.end_message_line);
    } else {
      hooks.process(path, nodes_[walk_].spec);
    }
    if (hooks.after_each && !hooks.after_each()) return;
  }
}

}  // namespace zepho
