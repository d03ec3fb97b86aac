// The directories of one host drive as far as they were visited, each with
// its 8.3 view and open descriptor.  Views are dropped when unused and
// read again with the same aliases; descriptors of all drives together
// stay within what the process may open.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos/drive.h"
#include "dos/host/dir_view.h"

namespace zepho::dos::host {

struct DirNode {
  DirNode* parent = nullptr;
  // This directory's own entry in its parent, kept here so that the
  // parent's view may be dropped and read again.
  std::string host;
  std::uint8_t type = DT_DIR;
  Fcb dos{};
  std::string host_path;
  int fd = -1;
  bool loaded = false;
  bool load_failed = false;
  std::vector<int> reported;  // errno values already said on standard error
  DirView view;
  std::unordered_map<std::string, std::unique_ptr<DirNode>> children;  // by host name
  std::list<DirNode*>::iterator lru;
  bool in_lru = false;
  // Views held, least recently used first: only the latest ones are kept.
  std::list<DirNode*>::iterator view_lru;
  bool in_view_lru = false;
  int pins = 0;  // searches, open files and rewrites that use entry numbers of the view
};

// What was learnt of an entry is read again at its next use.
inline void Invalidate(ViewEntry& e) { e.flags &= static_cast<std::uint8_t>(~ViewEntry::kInfoValid); }

// Whether the last open failed for want of a descriptor and one was freed
// for another try: the least recently used directory descriptor of any
// drive but `keep1` and `keep2` was closed.
bool FreedDescriptor(DirNode* keep1, DirNode* keep2);

// Runs `open` (which returns a descriptor, or -1 with errno) again after
// closing a directory descriptor each time none was left.
template <typename Open>
int WithDescriptor(Open open, DirNode* keep1 = nullptr, DirNode* keep2 = nullptr) {
  while (true) {
    const int fd = open();
    if (fd >= 0 || !FreedDescriptor(keep1, keep2)) return fd;
  }
}

class DirTree {
 public:
  // `root_fd` is the open root, which the tree closes.  `letter` names the
  // drive in what it reports on standard error.
  DirTree(std::string root, int root_fd, char letter);
  ~DirTree();
  DirTree(const DirTree&) = delete;
  DirTree& operator=(const DirTree&) = delete;

  DirNode* Root() { return &root_; }
  const DirNode* Root() const { return &root_; }

  // Reads the directory's view unless it is held; false when it cannot
  // be read (said once on standard error).
  bool Load(DirNode* node);
  // Opens the directory's descriptor relative to its parent unless it is
  // open; `keep` is not closed to make room.
  bool EnsureFd(DirNode* node, DirNode* keep = nullptr);
  // The node of the directory entry `slot` of `node`'s view.
  DirNode* Child(DirNode* node, std::size_t slot);
  // Walks the first `count` components as directories.
  [[nodiscard]] ErrorCode WalkDirs(const Components& path, std::size_t count, DirNode*& node);
  // The directory and view entry a path names.
  [[nodiscard]] ErrorCode FindEntry(const Components& path, DirNode*& node, std::size_t& slot);

  // Drops the views least recently used beyond the budget, and with them
  // the nodes of directories nothing holds on to.  Run only between
  // services, so that no entry number is ever held across it but by a pin.
  void DropViews();

  std::size_t AddEntry(DirNode* node, const std::string& host, const std::string& dos, std::uint8_t type);
  // Takes an entry out of the view, and with it the node below it.
  void RemoveEntry(DirNode* node, std::size_t slot);

  // A host path to the entry `host` of `node`.
  std::string EntryPath(DirNode* node, const std::string& host);

  // A problem DOS could not have had, said once per directory and kind on
  // standard error.
  void Report(DirNode* node, int err, const std::string& what);

 private:
  void DropChild(DirNode* node, const std::string& host);
  void CloseAll(DirNode* n);
  void TouchView(DirNode* node);
  void ForgetView(DirNode* node);
  std::string DosPath(const DirNode* node) const;

  static constexpr std::size_t kHeldEntries = 1 << 16;
  static constexpr std::size_t kHeldViews = 64;
  char letter_;
  std::list<DirNode*> view_lru_;
  DirNode root_;
  bool proc_ok_;
};

}  // namespace zepho::dos::host
