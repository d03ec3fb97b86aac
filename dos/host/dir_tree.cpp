#include "dos/host/dir_tree.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "dos/host/host_path.h"
#include "dos/names.h"

namespace zepho::dos::host {

namespace {

// Directory descriptors of all host drives together stay within what the
// process may open: the limit less what was open when the first was
// needed, less a reserve for the files the programs open.  Past it, and
// whenever an open finds no descriptor left, the least recently used
// directory descriptor is closed; it is opened again relative to its
// parent when needed, so no directory is ever skipped for want of one.
struct DirFdPool {
  std::list<DirNode*> lru;
  std::size_t open = 0;
  std::size_t limit = 1;
};

// How many descriptors the process has open: one read of /proc where it is
// there, rather than a call for every number up to a limit that may be
// a million.
std::size_t DescriptorsInUse(std::size_t limit) {
  std::size_t in_use = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const struct dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++in_use;
    closedir(dir);
    return in_use > 0 ? in_use - 1 : 0;  // less the one reading the list
  }
  for (std::size_t fd = 0; fd < limit && fd < 4096; ++fd)
    if (fcntl(static_cast<int>(fd), F_GETFD) >= 0) ++in_use;
  return in_use;
}

DirFdPool& FdPool() {
  static DirFdPool* pool = [] {
    auto* p = new DirFdPool;
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return p;
    // Many directories may be open at once during a deep walk.
    if (rl.rlim_cur < rl.rlim_max && rl.rlim_cur < 4096) {
      rl.rlim_cur = rl.rlim_max < 4096 ? rl.rlim_max : 4096;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
    const std::size_t cur = static_cast<std::size_t>(rl.rlim_cur);
    const std::size_t in_use = DescriptorsInUse(cur);
    constexpr std::size_t kReserve = 8;
    p->limit = cur > in_use + kReserve + 1 ? cur - in_use - kReserve : 1;
    if (p->limit > 1024) p->limit = 1024;
    return p;
  }();
  return *pool;
}

bool OutOfDescriptors() { return errno == EMFILE || errno == ENFILE; }

void Touch(DirNode* node) {
  if (node->in_lru) FdPool().lru.splice(FdPool().lru.end(), FdPool().lru, node->lru);
}

void CloseFd(DirNode* n) {
  if (!n->in_lru) return;  // a drive's root stays open
  FdPool().lru.erase(n->lru);
  n->in_lru = false;
  if (n->fd >= 0) {
    ::close(n->fd);
    n->fd = -1;
    --FdPool().open;
  }
}

// Closes the least recently used directory descriptor of any drive but
// the ones named; false when there is none.
bool Evict(DirNode* keep1, DirNode* keep2) {
  for (DirNode* n : FdPool().lru) {
    if (n == keep1 || n == keep2) continue;
    CloseFd(n);
    return true;
  }
  return false;
}

}  // namespace

bool FreedDescriptor(DirNode* keep1, DirNode* keep2) { return OutOfDescriptors() && Evict(keep1, keep2); }

DirTree::DirTree(std::string root, int root_fd, char letter)
    : letter_(letter), proc_ok_(access("/proc/self/fd", X_OK) == 0) {
  root_.host_path = std::move(root);
  root_.fd = root_fd;
}

DirTree::~DirTree() { CloseAll(&root_); }

DirNode* DirTree::Child(DirNode* node, std::size_t slot) {
  const ViewEntry& entry = node->view[slot];
  std::unique_ptr<DirNode>& child = node->children[node->view.Host(entry)];
  if (!child) {
    child = std::make_unique<DirNode>();
    child->parent = node;
    child->host = node->view.Host(entry);
    child->type = entry.type;
    child->dos = node->view.FcbOf(entry);
    child->host_path = JoinHost(node->host_path, child->host);
  }
  return child.get();
}

void DirTree::DropChild(DirNode* node, const std::string& host) {
  auto it = node->children.find(host);
  if (it == node->children.end()) return;
  CloseAll(it->second.get());
  node->children.erase(it);
}

ErrorCode DirTree::WalkDirs(const Components& path, std::size_t count, DirNode*& node) {
  node = &root_;
  for (std::size_t i = 0; i < count; ++i) {
    if (!Load(node)) return kPathNotFound;
    const std::size_t slot = node->view.Find(path[i]);
    if (slot == DirView::kNone) return kPathNotFound;
    const std::uint8_t type = node->view[slot].type;
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) return kPathNotFound;
    node = Child(node, slot);
    if (!EnsureFd(node)) return kPathNotFound;
  }
  return kOk;
}

ErrorCode DirTree::FindEntry(const Components& path, DirNode*& node, std::size_t& slot) {
  if (path.empty()) return kFileNotFound;  // the root has no entry of its own
  ErrorCode e = WalkDirs(path, path.size() - 1, node);
  if (e != kOk) return e;
  if (!Load(node)) return kPathNotFound;
  slot = node->view.Find(path.back());
  if (slot == DirView::kNone) return kFileNotFound;
  return kOk;
}

bool DirTree::EnsureFd(DirNode* node, DirNode* keep) {
  if (node->fd >= 0) {
    Touch(node);
    return true;
  }
  if (node->parent == nullptr) return false;
  if (!EnsureFd(node->parent, keep)) return false;
  DirFdPool& pool = FdPool();
  while (pool.open >= pool.limit && Evict(node->parent, keep)) {
  }
  // A directory that was a real one when read must still be one: never
  // follow a link that replaced it since.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (node->type != DT_LNK) flags |= O_NOFOLLOW;
  const int fd =
      WithDescriptor([&] { return openat(node->parent->fd, node->host.c_str(), flags); }, node->parent, keep);
  if (fd < 0) {
    if (errno == ELOOP)
      Report(node, errno, "is now a symbolic link, which is not followed");
    else
      Report(node, errno, "the directory cannot be opened");
    return false;
  }
  node->fd = fd;
  ++pool.open;
  pool.lru.push_back(node);
  node->lru = std::prev(pool.lru.end());
  node->in_lru = true;
  return true;
}

void DirTree::CloseAll(DirNode* n) {
  for (auto& [host, child] : n->children) CloseAll(child.get());
  ForgetView(n);
  if (n != &root_) {
    CloseFd(n);
  } else if (n->fd >= 0) {
    ::close(n->fd);
    n->fd = -1;
  }
}

bool DirTree::Load(DirNode* node) {
  if (node->loaded) {
    TouchView(node);
    return true;
  }
  if (node->load_failed || !EnsureFd(node)) return false;
  bool read = false;
  WithDescriptor(
      [&] {
        read = node->view.Read(node->fd);
        return read ? 0 : -1;
      },
      node);
  if (!read) {
    Report(node, errno, "the directory cannot be read");
    // Out of descriptors is no fault of the directory: it is read later.
    if (errno != EMFILE && errno != ENFILE) node->load_failed = true;
    return false;
  }
  node->loaded = true;
  view_lru_.push_back(node);
  node->view_lru = std::prev(view_lru_.end());
  node->in_view_lru = true;
  return true;
}

void DirTree::TouchView(DirNode* node) {
  if (node->in_view_lru) view_lru_.splice(view_lru_.end(), view_lru_, node->view_lru);
}

void DirTree::ForgetView(DirNode* node) {
  if (!node->in_view_lru) return;
  view_lru_.erase(node->view_lru);
  node->in_view_lru = false;
}

// The budget is kHeldViews views or kHeldEntries entries besides the
// pinned ones.  Pinned views do not count: a search of one huge directory
// must not cost the small views on its path, read again for every file.
// A view read again gives the same 8.3 names.
void DirTree::DropViews() {
  std::size_t entries = 0;
  std::size_t views = 0;
  for (const DirNode* n : view_lru_) {
    if (n->pins > 0) continue;
    entries += n->view.size();
    ++views;
  }
  for (auto it = view_lru_.begin();
       it != view_lru_.end() && (entries > kHeldEntries || views > kHeldViews);) {
    DirNode* n = *it++;
    if (n->pins > 0 || n == &root_) continue;
    entries -= n->view.size();
    --views;
    ForgetView(n);
    n->view = DirView();
    n->loaded = false;
    n->load_failed = false;
    // A directory with nothing below held is dropped whole.
    for (DirNode* d = n; d != &root_ && d->children.empty() && !d->in_view_lru && d->pins == 0;) {
      DirNode* parent = d->parent;
      CloseFd(d);
      parent->children.erase(d->host);
      d = parent;
    }
  }
}

std::size_t DirTree::AddEntry(DirNode* node, const std::string& host, const std::string& dos,
                              std::uint8_t type) {
  return node->view.Add(host, ToFcb(dos), type);
}

void DirTree::RemoveEntry(DirNode* node, std::size_t slot) {
  const std::string host = node->view.Host(node->view[slot]);
  node->view.Remove(slot);
  DropChild(node, host);
}

std::string DirTree::EntryPath(DirNode* node, const std::string& host) {
  // Through the open directory where the kernel offers it, so the path
  // names the same file as the descriptor.
  if (proc_ok_ && EnsureFd(node)) return "/proc/self/fd/" + std::to_string(node->fd) + "/" + host;
  return JoinHost(node->host_path, host);
}

// A file or directory that vanished meanwhile is no problem (the search
// just does not find it).
void DirTree::Report(DirNode* node, int err, const std::string& what) {
  if (err == ENOENT || err == ENOTDIR) return;
  if (std::find(node->reported.begin(), node->reported.end(), err) != node->reported.end()) return;
  node->reported.push_back(err);
  std::string text = InLocale(DosPath(node)) + " (" + node->host_path + "): " + what;
  if (err != ELOOP) text += std::string(": ") + std::strerror(err);
  ReportProblem(text);
}

std::string DirTree::DosPath(const DirNode* node) const {
  std::vector<const DirNode*> chain;
  for (const DirNode* n = node; n->parent != nullptr; n = n->parent) chain.push_back(n);
  std::string path = std::string(1, letter_) + ":\\";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin()) path += '\\';
    path += FcbToName((*it)->dos);
  }
  return path;
}

}  // namespace zepho::dos::host
