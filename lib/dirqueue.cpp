/*
 * Holds the breadth-first walk. QueueChildDirs appends each child directory as a node that carries
 * the file specification it was found for. WalkQueue visits nodes by index from the front, so
 * nodes appended while it runs are reached in turn. Each visited node gets that specification's
 * name added before it is handed to the process hook.
 */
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
    // At capacity_, each further directory is reported and left out; no queued node is replaced.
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

void DirQueue::WalkQueue(const std::vector<std::string>& specs, const std::vector<std::string>& locals,
                         const WalkHooks& hooks) {
  std::string name, local_name;
  // The size is checked again each round, so nodes appended during the walk are visited too.
  for (walk_ = 0; walk_ < nodes_.size(); ++walk_) {
    if (hooks.before_each) hooks.before_each();
    const std::size_t spec = nodes_[walk_].spec;
    WalkedName(specs[spec],
               spec < locals.size() ? std::string_view(locals[spec]) : std::string_view(specs[spec]), name,
               local_name);
    std::string path = nodes_[walk_].path;
    path += '\\';
    std::string local = dos::InLocale(path);
    path += name;
    local += local_name;
    if (path.size() > dos::kMaxPath) {
      // Too long to hold: reported, never searched in a cut form.
      ReportPathTooLong("dir " + DisplayCase(nodes_[walk_].path), hooks.end_message_line);
    } else {
      hooks.process(path, local, spec);
    }
    if (hooks.after_each && !hooks.after_each()) return;
  }
}

}  // namespace zepho
