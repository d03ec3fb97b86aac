// The file services: searches, attributes, erasing, directories, text and
// byte files and rewrites, each routed to the drive of its path.
#include <algorithm>
#include <memory>
#include <string>

#include "dos/drive_table.h"
#include "dos/internal.h"

namespace zepho::dos {

// Finds the first entry matching spec and leaves the search in state for FindNextEntry. The last
// component becomes the name pattern and the rest is resolved as directories. For "C:\DOS\*.COM",
// the pattern is "*.COM" and the directory parts are ["DOS"].
[[nodiscard]] ErrorCode FindFirstEntry(std::string_view spec, std::uint16_t mask, SearchState& state,
                                       FindRecord& out, std::string_view typed_name) {
  // Cleared first, so any early return leaves FindNextEntry answering kNoMoreFiles instead of
  // going on with an older search.
  state.cursor.reset();
  Drive* drive;
  Components parts;
  // "." and ".." name the entries of that directory, as DOS finds them,
  // not the directories they lead to.
  const std::size_t cut = spec.find_last_of(":\\");
  // The cut is at the last ':' or '\'. "A:.." cuts after the colon and gives "..". A spec without
  // either character is taken whole.
  const std::string_view last = cut == std::string_view::npos ? spec : spec.substr(cut + 1);
  if (last == "." || last == "..") {
    const std::string_view prefix =
        cut == std::string_view::npos ? std::string_view() : spec.substr(0, cut + 1);
    ErrorCode e = Resolve(prefix, drive, parts);
    if (e != kOk) return e == kInvalidDrive ? kPathNotFound : e;
    // An empty last component is dropped before the check, so only an empty component elsewhere
    // makes the path not found.
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    if (HasEmptyComponent(parts, false)) return kPathNotFound;
    return drive->FindFirst(parts, last, mask, state, out);
  }
  ErrorCode e = Resolve(spec, drive, parts);
  if (e != kOk) return e == kInvalidDrive ? kPathNotFound : e;
  if (parts.empty()) return kNoMoreFiles;  // the root itself has no entry
  std::string pattern = std::move(parts.back());
  parts.pop_back();
  if (HasEmptyComponent(parts, false)) return kPathNotFound;
  // A spec ending in a separator, such as "C:\DOS\", leaves an empty pattern and finds nothing.
  if (pattern.empty()) return kNoMoreFiles;
  // A name typed by the caller is used as the local form as it stands, and MakeNamePattern is told
  // so. Otherwise the local form is derived from the pattern.
  const std::string local = typed_name.empty() ? InLocale(pattern) : std::string(typed_name);
  return drive->FindFirst(parts, MakeNamePattern(pattern, local, !typed_name.empty()), mask, state, out);
}

// After any non-OK result the cursor is dropped, so later calls return kNoMoreFiles without
// touching it again.
[[nodiscard]] ErrorCode FindNextEntry(SearchState& state, FindRecord& out) {
  if (!state.cursor) return kNoMoreFiles;
  ErrorCode e = state.cursor->Next(out);
  if (e != kOk) state.cursor.reset();
  return e;
}

[[nodiscard]] ErrorCode GetFileAttr(std::string_view path, std::uint8_t& attr) {
  Drive* drive;
  Components parts;
  ErrorCode e = ResolveEntry(path, drive, parts);
  if (e != kOk) return e;
  return drive->GetAttr(parts, attr);
}

[[nodiscard]] ErrorCode SetFileAttr(std::string_view path, std::uint8_t attr) {
  Drive* drive;
  Components parts;
  ErrorCode e = ResolveEntry(path, drive, parts);
  if (e != kOk) return e;
  return drive->SetAttr(parts, attr);
}

namespace {
// The root, or a path with an empty component, gives kFileNotFound before the drive is asked.
// special selects Drive::EraseSpecial.
[[nodiscard]] ErrorCode ErasePath(std::string_view path, bool special) {
  Drive* drive;
  Components parts;
  ErrorCode e = Resolve(path, drive, parts);
  if (e != kOk) return e;
  if (parts.empty() || HasEmptyComponent(parts, false)) return kFileNotFound;
  return special ? drive->EraseSpecial(parts) : drive->Erase(parts);
}
}  // namespace

[[nodiscard]] ErrorCode EraseFile(std::string_view path) { return ErasePath(path, false); }

[[nodiscard]] ErrorCode EraseSpecialFile(std::string_view path) { return ErasePath(path, true); }

// An invalid drive is reported as kPathNotFound.
[[nodiscard]] ErrorCode MakeDir(std::string_view path) {
  Drive* drive;
  Components parts;
  ErrorCode e = ResolveEntry(path, drive, parts);
  if (e != kOk) return e == kInvalidDrive ? kPathNotFound : e;
  // For the root, the refusal is noted but the drive's MakeDir still runs with empty parts, and
  // its code is what is returned.
  if (parts.empty()) NoteFailure(Refusal::kExists, "it is the root directory, which always exists");
  return drive->MakeDir(parts);
}

namespace {
// Shared opener of TextReader, TextWriter and ByteFile. The root, or a path with an empty
// component, gives kAccessDenied.
[[nodiscard]] ErrorCode OpenPath(std::string_view path, OpenMode mode, std::unique_ptr<FileHandle>& file) {
  Drive* drive;
  Components parts;
  ErrorCode e = Resolve(path, drive, parts);
  if (e != kOk) return e;
  if (parts.empty() || HasEmptyComponent(parts, false)) return kAccessDenied;
  return drive->Open(parts, mode, file);
}
// 65536 bytes: the size of each TextReader read, and the fill level at which TextWriter and
// FileRewrite pass their buffers on.
constexpr std::size_t kBufferSize = 1 << 16;
}  // namespace

// Text files.
TextReader::TextReader() = default;
TextReader::~TextReader() { Close(); }

// Resets the end, error and position state. The buffer is allocated once and kept across later
// Opens.
ErrorCode TextReader::Open(std::string_view path) {
  Close();
  error_ = kOk;
  ended_ = false;
  pos_ = len_ = 0;
  ErrorCode e = OpenPath(path, OpenMode::kRead, file_);
  if (e != kOk) return e;
  if (!buf_) buf_ = std::make_unique<char[]>(kBufferSize);
  return kOk;
}

// Refills the buffer from the file. A read error or a zero-byte read sets ended_, so no further
// reads are tried; an error is also kept in error_.
bool TextReader::Fill() {
  if (ended_ || !file_) return false;
  std::size_t got = 0;
  ErrorCode e = file_->Read(buf_.get(), kBufferSize, got);
  if (e != kOk) {
    error_ = e;
    ended_ = true;
    return false;
  }
  if (got == 0) {
    ended_ = true;
    return false;
  }
  pos_ = 0;
  len_ = got;
  return true;
}

// Returns true for each line ended by LF, CR, CR LF, the end of data or Ctrl-Z, and false once
// nothing is left or a read failed. For "AB\r\nC" it gives "AB", then "C", then false.
bool TextReader::ReadLine(ShortText& line) {
  line.clear();
  if (!file_ || (ended_ && pos_ >= len_)) return false;
  bool any = false;
  while (true) {
    // At the end of data a partial line still counts, but after a read error the partial line is
    // not returned.
    if (pos_ >= len_ && !Fill()) return any && error_ == kOk;
    char c = buf_[pos_];
    if (c == '\x1a') {
      // Ctrl-Z ends the data; a partial line before it still counts.
      ended_ = true;
      pos_ = len_ = 0;
      return any && error_ == kOk;
    }
    ++pos_;
    any = true;
    // Files written on Linux end their lines in LF alone.
    if (c == '\n') return true;
    if (c == '\r') {
      // A CR at the end of the buffer triggers a refill to look for an LF, so a CR LF split across
      // two reads ends a single line.
      if (pos_ >= len_ && !Fill()) return error_ == kOk;
      if (buf_[pos_] == '\n') ++pos_;
      return true;
    }
    // Characters past the line's capacity are dropped, but the line is still consumed up to its
    // end.
    if (line.size() < line.capacity()) line += c;
  }
}

void TextReader::Close() {
  // Nothing was written: a failed close of a file only read loses nothing.
  if (file_) (void)file_->Close();
  file_.reset();
}

TextWriter::TextWriter() = default;
TextWriter::~TextWriter() {
  // A caller that must know whether the file is whole closes it first.
  if (file_) (void)Close();
}

// Any earlier file is closed with its result ignored. The error and buffer are reset before the
// new file is created.
ErrorCode TextWriter::Create(std::string_view path) {
  if (file_) (void)Close();  // the earlier file, as the destructor would
  error_ = kOk;
  buf_.clear();
  return OpenPath(path, OpenMode::kCreate, file_);
}

// After the first write error nothing more is written, but the buffer is still cleared so it
// cannot grow. The error waits for Close.
void TextWriter::FlushBuffer() {
  if (!file_ || buf_.empty()) return;
  if (error_ == kOk) error_ = file_->Write(buf_.data(), buf_.size());
  buf_.clear();
}

// Flushing happens only once the buffer reaches kBufferSize, so one write call may pass more than
// 65536 bytes to the file.
void TextWriter::Write(std::string_view bytes) {
  buf_.append(bytes);
  if (buf_.size() >= kBufferSize) FlushBuffer();
}

void TextWriter::WriteLine(std::string_view line) {
  Write(line);
  Write("\r\n");
}

// The first failure wins: a write error is kept over a close error. Without an open file, the last
// error is returned, or kInvalidHandle if there was none.
ErrorCode TextWriter::Close() {
  if (!file_) return error_ == kOk ? kInvalidHandle : error_;
  FlushBuffer();
  ErrorCode e = file_->Close();
  if (error_ == kOk) error_ = e;
  file_.reset();
  return error_;
}

namespace {

// The plain rewrite, for backends without links, permissions or other
// writers.
class PlainRewrite : public Rewrite {
 public:
  PlainRewrite(Drive* drive, Components path, Components temp)
      : drive_(drive), path_(std::move(path)), temp_(std::move(temp)) {}
  ~PlainRewrite() override { Abandon(); }
  // The old file must open for reading, and a read-only target is refused. A stale temporary file
  // is erased, but one that is read-only or a directory is refused.
  [[nodiscard]] ErrorCode Start() {
    ErrorCode e = drive_->Open(path_, OpenMode::kRead, old_);
    if (e != kOk) return e;
    std::uint8_t attr;
    // If the attributes cannot be read, the check is skipped.
    if (drive_->GetAttr(path_, attr) == kOk && (attr & attr::kReadOnly)) return kAccessDenied;
    // A stale temporary file goes first: the new one is created, never reused.
    if (drive_->GetAttr(temp_, attr) == kOk) {
      if (attr & (attr::kReadOnly | attr::kDirectory)) return kAccessDenied;
      if (ErrorCode erased = drive_->Erase(temp_); erased != kOk) return erased;
    }
    e = drive_->Open(temp_, OpenMode::kCreate, new_);
    if (e == kOk) created_ = true;
    return e;
  }
  [[nodiscard]] ErrorCode Read(char* buf, std::size_t n, std::size_t& got) override {
    return old_->Read(buf, n, got);
  }
  [[nodiscard]] ErrorCode Write(const char* buf, std::size_t n) override { return new_->Write(buf, n); }
  // The third argument is ignored. Both files are closed even if the first close fails. Then
  // either the original is erased and the temporary discarded, or the temporary replaces it and
  // takes attr.
  [[nodiscard]] ErrorCode Commit(std::uint8_t attr, bool remove, bool) override {
    ErrorCode e = old_->Close();
    old_.reset();
    const ErrorCode closed = new_->Close();
    new_.reset();
    if (e == kOk) e = closed;
    if (e != kOk) {
      Abandon();
      return e;
    }
    if (remove) {
      e = drive_->Erase(path_);
      Abandon();
      return e;
    }
    e = drive_->Replace(temp_, path_);
    if (e != kOk) {
      Abandon();
      return e;
    }
    // Cleared so that the destructor's Abandon does not erase temp_ after Replace has succeeded.
    created_ = false;
    return drive_->SetAttr(path_, attr);
  }
  // Safe to call again after a Commit or an earlier Abandon: each step is guarded, and created_ is
  // cleared.
  void Abandon() override {
    // Given up: the old file stays as it was whatever these give.
    if (old_) (void)old_->Close();
    old_.reset();
    if (new_) (void)new_->Close();
    new_.reset();
    if (created_) (void)drive_->Erase(temp_);
    created_ = false;
  }

 private:
  Drive* drive_;
  Components path_, temp_;
  std::unique_ptr<FileHandle> old_, new_;
  bool created_ = false;
};

}  // namespace

// Takes ownership of the cursor and fetches the first entry. A search that is empty at once
// becomes kFileNotFound and drops the cursor.
ErrorCode StartSearch(std::unique_ptr<SearchCursor> cursor, SearchState& state, FindRecord& out) {
  state.cursor = std::move(cursor);
  const ErrorCode e = state.cursor->Next(out);
  if (e == kOk) return kOk;
  state.cursor.reset();
  // A failure is passed on: the program says what no drive has said.
  return e == kNoMoreFiles ? kFileNotFound : e;
}

// Clears the attributes when any kSpecial bit is set, so the erase can proceed. If the erase still
// fails, the settable part of the old attributes is restored.
ErrorCode Drive::EraseSpecial(const Components& path) {
  std::uint8_t attr = 0;
  if (ErrorCode e = GetAttr(path, attr); e != kOk) return e;
  const std::uint8_t special = attr & attr::kSpecial;
  if (special != 0) (void)SetAttr(path, 0);
  const ErrorCode e = Erase(path);
  if (e != kOk && special != 0) (void)SetAttr(path, attr & attr::kSettable);
  return e;
}

// Uses the plain rewrite. On failure, out is left unchanged.
ErrorCode Drive::BeginRewrite(const Components& path, const Components& temp, std::unique_ptr<Rewrite>& out) {
  auto rewrite = std::make_unique<PlainRewrite>(this, path, temp);
  ErrorCode e = rewrite->Start();
  if (e != kOk) return e;
  out = std::move(rewrite);
  return kOk;
}

FileRewrite::FileRewrite() = default;
FileRewrite::~FileRewrite() { Abandon(); }

// Both paths must be on one drive and in one directory, with different final names, and the target
// must not be the root. "C:\A\F.TXT" with "C:\A\F.TMP" is accepted; with "C:\B\F.TMP" it gives
// kAccessDenied.
ErrorCode FileRewrite::Begin(std::string_view path, std::string_view temp_path) {
  Abandon();
  error_ = kOk;
  buf_.clear();
  Drive* drive;
  Drive* temp_drive;
  Components parts, temp_parts;
  ErrorCode e = ResolveEntry(path, drive, parts);
  if (e != kOk) return e;
  e = ResolveEntry(temp_path, temp_drive, temp_parts);
  if (e != kOk) return e;
  if (drive != temp_drive || parts.empty() || temp_parts.size() != parts.size() ||
      !std::equal(parts.begin(), parts.end() - 1, temp_parts.begin()) || parts.back() == temp_parts.back())
    return kAccessDenied;
  return drive->BeginRewrite(parts, temp_parts, rewrite_);
}

ErrorCode FileRewrite::Read(char* buf, std::size_t n, std::size_t& got) {
  got = 0;
  return rewrite_ ? rewrite_->Read(buf, n, got) : kInvalidHandle;
}

// With no rewrite begun, kInvalidHandle is recorded only when the buffer fills.
void FileRewrite::Write(std::string_view bytes) {
  buf_.append(bytes);
  if (buf_.size() < kBufferSize) return;
  if (error_ == kOk) error_ = rewrite_ ? rewrite_->Write(buf_.data(), buf_.size()) : kInvalidHandle;
  buf_.clear();
}

// Writes the remaining bytes, then commits only if no error was recorded, abandoning on any
// failure. rewrite_ is reset either way, so a second Commit gives kInvalidHandle.
ErrorCode FileRewrite::Commit(std::uint8_t attr, bool remove, bool take_appended) {
  if (!rewrite_) return kInvalidHandle;
  if (error_ == kOk && !buf_.empty()) error_ = rewrite_->Write(buf_.data(), buf_.size());
  buf_.clear();
  ErrorCode e = error_ == kOk ? rewrite_->Commit(attr, remove, take_appended) : error_;
  if (e != kOk) rewrite_->Abandon();
  rewrite_.reset();
  return e;
}

void FileRewrite::Abandon() {
  if (rewrite_) rewrite_->Abandon();
  rewrite_.reset();
  buf_.clear();
}

ByteFile::ByteFile() = default;
// A caller that must know whether its changes are whole closes first.
ByteFile::~ByteFile() { (void)Close(); }

ErrorCode ByteFile::Open(std::string_view path, bool writable) {
  (void)Close();  // the earlier file, as the destructor would
  return OpenPath(path, writable ? OpenMode::kReadWrite : OpenMode::kRead, file_);
}

ErrorCode ByteFile::Length(std::uint64_t& length) { return file_ ? file_->Length(length) : kInvalidHandle; }
ErrorCode ByteFile::Seek(std::uint64_t position) { return file_ ? file_->Seek(position) : kInvalidHandle; }

// A read that returns no byte, such as at the end of the file, gives kReadFault.
ErrorCode ByteFile::ReadByte(std::uint8_t& byte) {
  if (!file_) return kInvalidHandle;
  char c;
  std::size_t got = 0;
  ErrorCode e = file_->Read(&c, 1, got);
  if (e != kOk) return e;
  if (got != 1) return kReadFault;
  byte = static_cast<std::uint8_t>(c);
  return kOk;
}

// Keeps reading until n bytes arrive or a read returns none, so got < n with kOk means the end of
// the file. On error, got counts the bytes read before it.
ErrorCode ByteFile::Read(char* buf, std::size_t n, std::size_t& got) {
  got = 0;
  if (!file_) return kInvalidHandle;
  while (got < n) {
    std::size_t part = 0;
    ErrorCode e = file_->Read(buf + got, n - got, part);
    if (e != kOk) return e;
    if (part == 0) break;
    got += part;
  }
  return kOk;
}

ErrorCode ByteFile::Truncate() {
  ClearFailure();
  return file_ ? file_->Truncate() : kInvalidHandle;
}

// Unlike TextWriter::Close, closing when no file is open gives kOk.
ErrorCode ByteFile::Close() {
  if (!file_) return kOk;
  ErrorCode e = file_->Close();
  file_.reset();
  return e;
}

}  // namespace zepho::dos
