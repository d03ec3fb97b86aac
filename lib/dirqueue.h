// The breadth-first walk of /S: one first-in, first-out queue of
// directories, shared by the three programs that walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace zepho {

// What a program supplies to the walk.
struct WalkHooks {
  std::uint16_t child_mask = dos::attr::kDirectory;  // search mask for child directories
  std::function<void()> end_message_line;            // ends a "Queue full" line
  std::function<void()> before_each;                 // before each walked directory
  // What is done for each file specification: `path` a walked directory
  // and the name searched there, `local` the same in the locale's
  // encoding with the name as typed.
  std::function<void(const std::string& path, const std::string& local, std::size_t spec)> process;
  std::function<bool()> after_each;  // false ends the walk at once
};

class DirQueue {
 public:
  explicit DirQueue(std::size_t capacity) : capacity_(capacity) {}

  // Appends the child directories of `dir` (ending in a backslash), found
  // while processing file specification `spec`, in directory order.  Dot
  // entries and directories reached through a link are never queued.
  void QueueChildDirs(std::string_view dir, std::size_t spec, const WalkHooks& hooks);
  // Walks the queue to its end; each queued directory is combined with the
  // name and extension of the file specification it was found for
  // (`locals`: the file specifications as typed, in the locale's encoding).
  void WalkQueue(const std::vector<std::string>& specs, const std::vector<std::string>& locals,
                 const WalkHooks& hooks);

  std::size_t queued() const { return nodes_.size(); }

 private:
  struct Node {
    std::string path;  // without a trailing backslash; never cut
    std::size_t spec;
  };
  std::size_t capacity_;
  std::vector<Node> nodes_;
  std::size_t walk_ = 0;
};

}  // namespace zepho
