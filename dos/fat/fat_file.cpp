#include "dos/fat/fat_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dos/internal.h"

namespace zepho::dos::fat {

FatFile::~FatFile() {
  // Nobody is left to be told of a failure now: the volume keeps it, and
  // it is said as a failed write is, when the drive syncs.
  if (Close() != kOk) volume_->KeepFailure("a file left open could not be written to its end");
}

ErrorCode FatFile::Init(std::string& damage) {
  Directory* dir;
  ErrorCode e = volume_->LoadDir(dir_key_, dir);
  if (e != kOk) return e;
  const Slot& s = dir->slots[index_];
  first_ = s.cluster(type());
  size_ = s.size();
  if (first_ != 0) {
    // As far as the size needs: a longer chain is not read past it.
    const std::uint64_t need =
        std::max<std::uint64_t>(1, (std::uint64_t{size_} + ClusterBytes() - 1) / ClusterBytes());
    e = volume_->Chain(first_, static_cast<std::size_t>(need), chain_);
    if (e != kOk) {
      damage = "its cluster chain is damaged";
      return e;
    }
    // A chain too short for the size is damage: read nothing past it.
    const std::uint64_t room = static_cast<std::uint64_t>(chain_.size()) * ClusterBytes();
    if (room < size_) {
      damage = ShortChain(size_, room);
      return kReadFault;
    }
    // A file that shares clusters with a directory is read, never changed.
    if (writable_)
      for (std::uint32_t c : chain_)
        if (volume_->IsDirCluster(c)) {
          NoteFailure(Refusal::kOther, "its clusters are also a directory's (the image is damaged)");
          return kAccessDenied;
        }
  } else if (size_ != 0) {
    damage = ShortChain(size_, 0);
    return kReadFault;
  }
  return kOk;
}

std::string FatFile::ShortChain(std::uint64_t size, std::uint64_t room) {
  return "its size (" + std::to_string(size) + " bytes) is larger than its cluster chain (" +
         std::to_string(room) + " bytes)";
}

ErrorCode FatFile::Read(char* buf, std::size_t n, std::size_t& got) {
  got = 0;
  while (got < n && pos_ < size_) {
    const std::uint32_t cb = ClusterBytes();
    const std::size_t ci = static_cast<std::size_t>(pos_ / cb);
    const std::uint32_t at = static_cast<std::uint32_t>(pos_ % cb);
    std::uint64_t want = std::min<std::uint64_t>({n - got, cb - at, size_ - pos_});
    ErrorCode e = volume_->ReadCluster(chain_[ci], at, buf + got, static_cast<std::uint32_t>(want));
    if (e != kOk) return e;
    got += static_cast<std::size_t>(want);
    pos_ += want;
  }
  return kOk;
}

ErrorCode FatFile::Write(const char* buf, std::size_t n) {
  if (!writable_) return kAccessDenied;
  if (pos_ != size_ + pending_.size()) return kWriteFault;
  pending_.append(buf, n);
  pos_ += n;
  if (pending_.size() >= 1 << 16) return FlushPending();
  return kOk;
}

ErrorCode FatFile::Seek(std::uint64_t position) {
  pos_ = position;
  return kOk;
}

ErrorCode FatFile::Length(std::uint64_t& length) {
  length = size_ + pending_.size();
  return kOk;
}

ErrorCode FatFile::Truncate() {
  if (!writable_) return kAccessDenied;
  ErrorCode e = FlushPending();
  if (e != kOk) return e;
  if (pos_ >= size_) return kOk;
  const std::uint32_t cb = ClusterBytes();
  const std::size_t keep = static_cast<std::size_t>((pos_ + cb - 1) / cb);
  // The entry first: it never claims more than the chain it keeps.
  size_ = static_cast<std::uint32_t>(pos_);
  std::uint32_t old_first = first_;
  if (keep == 0) first_ = 0;
  modified_ = true;
  e = WriteEntry();
  if (e != kOk) return e;
  if (keep == 0) {
    chain_.clear();
    const bool built = built_;
    built_ = false;
    return volume_->FreeChain(old_first, built);
  }
  if (keep < chain_.size()) {
    const std::uint32_t rest = chain_[keep];
    e = volume_->SetFat(chain_[keep - 1], 0x0FFFFFFF);
    if (e != kOk) return e;
    chain_.resize(keep);
    return volume_->FreeChain(rest, built_);
  }
  return kOk;
}

ErrorCode FatFile::Close() {
  ErrorCode e = FlushPending();
  if (modified_) {
    ErrorCode w = WriteEntry(true);
    if (e == kOk) e = w;
    modified_ = false;
  }
  return e;
}

// Writes the buffered bytes: new clusters are filled and chained before
// the entry takes the new size.
ErrorCode FatFile::FlushPending() {
  if (pending_.empty()) return kOk;
  Volume& v = *volume_;
  const std::uint32_t cb = ClusterBytes();
  const std::size_t had = chain_.size();
  std::size_t done = 0;
  std::uint64_t end = size_;
  if (end + pending_.size() > 0xFFFFFFFFull) {
    NoteFailure(Refusal::kOther, "a file on a FAT disk cannot grow past 4 GiB");
    return Fail(kAccessDenied, had);
  }
  while (done < pending_.size()) {
    const std::uint32_t at = static_cast<std::uint32_t>(end % cb);
    const std::size_t ci = static_cast<std::size_t>(end / cb);
    if (ci >= chain_.size()) {
      std::uint32_t fresh;
      ErrorCode e = v.Allocate(fresh);
      if (e != kOk) return Fail(e, had);
      chain_.push_back(fresh);
    }
    const std::uint32_t n =
        static_cast<std::uint32_t>(std::min<std::size_t>(cb - at, pending_.size() - done));
    ErrorCode e = v.WriteCluster(chain_[ci], at, pending_.data() + done, n);
    if (e != kOk) return Fail(e, had);
    done += n;
    end += n;
  }
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    if (v.Next(chain_[i - 1]) != chain_[i]) {
      ErrorCode e = v.SetFat(chain_[i - 1], chain_[i]);
      if (e != kOk) return Fail(e, had);
    }
  }
  size_ = static_cast<std::uint32_t>(end);
  if (first_ == 0 && !chain_.empty()) {
    first_ = chain_.front();
    built_ = true;
  }
  pending_.clear();
  modified_ = true;
  return WriteEntry();
}

// A failed write (a full disk) gives back the clusters it took, so the
// file stays as its entry says and nothing is left lost.
ErrorCode FatFile::Fail(ErrorCode e, std::size_t had) {
  pending_.clear();
  Volume& v = *volume_;
  if (had < chain_.size()) {
    // `e` is the one to report; a failed write while giving back is
    // kept by the volume and said when it syncs.
    if (had > 0) (void)v.SetFat(chain_[had - 1], 0x0FFFFFFF);
    (void)v.FreeClusters(
        std::vector<std::uint32_t>(chain_.begin() + static_cast<std::ptrdiff_t>(had), chain_.end()));
    chain_.resize(had);
  }
  return e;
}

ErrorCode FatFile::WriteEntry(bool closing) {
  Directory* dir;
  ErrorCode e = volume_->LoadDir(dir_key_, dir);
  if (e != kOk) return e;
  Slot s = dir->slots[index_];
  SetCluster(s, first_, type());
  SetSize(s, size_);
  if (closing) {
    // A changed file carries the time of the change and the archive bit.
    SetStampNow(s);
    s.b[kAttr] |= attr::kArchive;
  }
  e = volume_->WriteSlot(*dir, index_, s);
  // Its chain is this run's own: deleting the file later frees it all.
  if (e == kOk && built_) volume_->NoteBuilt(dir->where[index_], first_);
  return e;
}

}  // namespace zepho::dos::fat
