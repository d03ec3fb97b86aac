#include "dos/host/dir_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zepho::dos {

namespace {

// At most two thirds of the index in use keeps the probes short.
std::size_t IndexCapacity(std::size_t live) { return live < 10 ? 16 : live + live / 2 + 1; }

unsigned char TypeOf(int dir_fd, const char* name) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
}

}  // namespace

bool DirView::Read(int fd) {
  // The kernel's records straight into the arena: no second descriptor and
  // no stream around it, which cost five calls a directory.
  if (lseek(fd, 0, SEEK_SET) < 0) return false;
  // Offsets and types first, the entries in one piece once their number is
  // known: no copy of a half-grown table next to the full one.
  std::vector<std::uint32_t> offsets;
  std::vector<unsigned char> types;
  std::vector<std::uint8_t> lengths;
  alignas(struct dirent64) char buf[32768];
  int err = 0;
  while (err == 0) {
    const ssize_t got = getdents64(fd, buf, sizeof buf);
    if (got <= 0) {
      if (got < 0) err = errno;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
      at += d->d_reclen;
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      if (arena_.size() > 0xFFFFFF00u - 256) {
        err = EOVERFLOW;
        break;
      }
      offsets.push_back(AppendHost(d->d_name));
      lengths.push_back(static_cast<std::uint8_t>(std::strlen(d->d_name)));
      types.push_back(d->d_type == DT_UNKNOWN ? TypeOf(fd, d->d_name) : d->d_type);
    }
  }
  if (err != 0) {
    *this = DirView();
    errno = err;
    return false;
  }
  arena_.shrink_to_fit();
  const std::size_t n = offsets.size();
  entries_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ViewEntry e;
    e.host = offsets[i];
    e.type = types[i];
    e.host_length = lengths[i];
    entries_.push_back(e);
  }
  offsets = {};
  types = {};
  lengths = {};
  index_.assign(IndexCapacity(n), kEmpty);
  tags_.assign(index_.size(), 0);
  // Room for the aliases at once: no copy of a half-grown list beside the
  // full one in a directory of long names.
  std::size_t aliased = 0;
  for (const ViewEntry& e : entries_)
    if (!IsValid83(HostView(e)) || IsReservedDevice(HostView(e))) ++aliased;
  aliases_.reserve(aliased);
  AssignAliases(
      n, [&](std::size_t i) { return HostView(entries_[i]); },
      [&](std::size_t i, const Fcb& name) {
        if (Find(name) != kNone) return false;
        ViewEntry& e = entries_[i];
        if (ToFcb(HostView(e)) == name) {
          e.alias = ViewEntry::kPlain;
        } else {
          e.alias = static_cast<std::uint32_t>(aliases_.size());
          aliases_.push_back(name);
        }
        Place(static_cast<std::uint32_t>(i));
        return true;
      });
  aliases_.shrink_to_fit();
  return true;
}

Fcb DirView::FcbOf(const ViewEntry& e) const {
  return e.alias == ViewEntry::kPlain ? ToFcb(HostView(e)) : aliases_[e.alias];
}

std::uint64_t DirView::Hash(const Fcb& name) { return Fnv1a(std::string_view(name.data(), name.size())); }

std::size_t DirView::Home(std::uint64_t hash) const {
  return static_cast<std::size_t>(((hash >> 32) * index_.size()) >> 32);
}

std::size_t DirView::Find(const Fcb& name) const {
  if (index_.empty()) return kNone;
  const std::uint64_t hash = Hash(name);
  const std::uint8_t tag = Tag(hash);
  for (std::size_t p = Home(hash);; p = p + 1 == index_.size() ? 0 : p + 1) {
    const std::uint32_t i = index_[p];
    if (i == kEmpty) return kNone;
    if (tags_[p] == tag && FcbOf(entries_[i]) == name) return i;
  }
}

std::size_t DirView::FindHost(std::string_view host) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (!entries_[i].Has(ViewEntry::kDeleted) && host == HostView(entries_[i])) return i;
  return kNone;
}

void DirView::Place(std::uint32_t i) {
  if ((live_ + 1) * 3 > index_.size() * 2) Rebuild(IndexCapacity((live_ + 1) * 2));
  const std::uint64_t hash = Hash(FcbOf(entries_[i]));
  std::size_t p = Home(hash);
  while (index_[p] != kEmpty) p = p + 1 == index_.size() ? 0 : p + 1;
  index_[p] = i;
  tags_[p] = Tag(hash);
  ++live_;
}

void DirView::Rebuild(std::size_t capacity) {
  index_.assign(capacity, kEmpty);
  tags_.assign(capacity, 0);
  live_ = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (!entries_[i].Has(ViewEntry::kDeleted)) Place(static_cast<std::uint32_t>(i));
}

std::uint32_t DirView::AppendHost(std::string_view host) {
  // (Host names come from readdir or from an 8.3 name: 255 bytes at most.)
  const auto at = static_cast<std::uint32_t>(arena_.size());
  arena_.append(host);
  arena_.push_back('\0');
  return at;
}

std::size_t DirView::Add(std::string_view host, const Fcb& name, std::uint8_t type) {
  ViewEntry e;
  e.host = AppendHost(host);
  e.host_length = static_cast<std::uint8_t>(host.size());
  e.type = type;
  entries_.push_back(e);
  ViewEntry& added = entries_.back();
  if (ToFcb(HostView(added)) == name) {
    added.alias = ViewEntry::kPlain;
  } else {
    added.alias = static_cast<std::uint32_t>(aliases_.size());
    aliases_.push_back(name);
  }
  const auto i = static_cast<std::uint32_t>(entries_.size() - 1);
  Place(i);
  return i;
}

void DirView::Remove(std::size_t i) {
  ViewEntry& e = entries_[i];
  if (e.Has(ViewEntry::kDeleted)) return;
  e.flags |= ViewEntry::kDeleted;
  const auto next = [&](std::size_t p) { return p + 1 == index_.size() ? 0 : p + 1; };
  std::size_t hole = Home(Hash(FcbOf(e)));
  while (index_[hole] != i) hole = next(hole);
  // Backward shift: every entry after the hole whose home lies at or
  // before it moves up, so no probe ever stops short.
  for (std::size_t p = next(hole); index_[p] != kEmpty; p = next(p)) {
    const std::size_t home = Home(Hash(FcbOf(entries_[index_[p]])));
    const bool stays = hole <= p ? (hole < home && home <= p) : (hole < home || home <= p);
    if (stays) continue;
    index_[hole] = index_[p];
    tags_[hole] = tags_[p];
    hole = p;
  }
  index_[hole] = kEmpty;
  --live_;
}

}  // namespace zepho::dos
