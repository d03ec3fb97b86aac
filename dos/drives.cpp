// The drive table and the file services routed through it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "dos/drive.h"
#include "dos/host/host_drive.h"
#include "dos/internal.h"
#include "dos/paths.h"

namespace zepho::dos {

namespace {

struct DriveSlot {
  std::shared_ptr<Drive> drive;
  HostDrive* host = nullptr;  // the same drive when it is a host directory
  std::string current;        // DOS directory below the root, no leading backslash
};

struct DriveTable {
  std::array<DriveSlot, 26> slots;
  int current_drive = 2;  // C:
  bool current_known = false;
  bool current_pending = false;
  // The working directory lies on no mapped drive (or is unknown): the
  // current drive then has no current directory.
  std::string no_current_dir;
  bool from_variable = false;  // mapped by ZEPHO_DRIVES, not the default
};

FailureNote g_failure;

// The output gate: what the drives hold goes to the disk before the output
// that reports it (defined at the end).
bool DrivesHoldChanges();
std::vector<std::string> SyncDrives();
void ForgetDrives();

DriveTable& Table() {
  // Never torn down: at exit the kernel frees it all at once, where freeing
  // every cached directory of a large walk would cost a tenth of the run.
  // What a drive still holds is written by the console's last Flush.
  static DriveTable* table = [] {
    SetOutputGate({DrivesHoldChanges, SyncDrives});
    SetKeyWaitHook(ForgetDrives);
    return new DriveTable;
  }();
  return *table;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The current drive comes from the working directory: the drive whose host
// root holds it (the deepest such root), else the first mapped drive.
void SettleCurrentDrive() {
  DriveTable& t = Table();
  if (t.current_known) return;
  t.current_known = true;
  t.no_current_dir.clear();
  char buf[PATH_MAX];
  const bool known = getcwd(buf, sizeof buf) != nullptr;
  const std::string cwd = known ? std::string(buf) : std::string("(unknown)");
  int best = -1;
  std::size_t best_len = 0;
  if (known) {
    for (int i = 0; i < 26; ++i) {
      const HostDrive* d = t.slots[i].host;
      if (d == nullptr) continue;
      const std::string& root = d->HostRoot();
      bool inside =
          root == "/" || cwd == root || (cwd.compare(0, root.size(), root) == 0 && cwd[root.size()] == '/');
      if (inside && (best < 0 || root.size() > best_len)) {
        best = i;
        best_len = root.size();
      }
    }
    if (best >= 0) {
      std::string dos_dir;
      t.current_drive = best;
      // A directory the drive cannot show, or too deep for a DOS path, is
      // no current directory either: its root would be a wrong guess.
      if (t.slots[best].host->DosDirOfHostPath(cwd, dos_dir) && dos_dir.size() < kMaxPath - 3)
        t.slots[best].current = dos_dir;
      else
        t.no_current_dir = "the working directory " + cwd + " has no DOS path on drive " +
                           static_cast<char>('A' + best) + ":";
      return;
    }
  }
  t.no_current_dir = "the working directory " + cwd + " is on no mapped drive";
  for (int i = 0; i < 26; ++i) {
    if (t.slots[i].drive) {
      t.current_drive = i;
      return;
    }
  }
}

// Expands a path and splits it below the drive root.  The last component may
// be empty (a path that ends in a backslash).
[[nodiscard]] ErrorCode Resolve(std::string_view path, Drive*& drive, Components& parts) {
  ClearFailure();
  std::string full = ExpandPath(path);
  if (full.size() > kMaxPath) return kPathNotFound;
  if (full.size() < 3 || full[1] != ':' || full[2] != '\\') return kPathNotFound;
  char letter = full[0];
  if (letter < 'A' || letter > 'Z') return kInvalidDrive;
  drive = Table().slots[letter - 'A'].drive.get();
  if (drive == nullptr) return kInvalidDrive;
  parts.clear();
  std::string_view rest = std::string_view(full).substr(3);
  if (rest.empty()) return kOk;
  while (true) {
    std::size_t bs = rest.find('\\');
    parts.emplace_back(rest.substr(0, bs));
    if (bs == std::string_view::npos) break;
    rest.remove_prefix(bs + 1);
  }
  return kOk;
}

bool HasEmptyComponent(const Components& parts, bool allow_empty_last) {
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i].empty() && !(allow_empty_last && i + 1 == parts.size())) return true;
  return false;
}

// Resolves a path that names one entry; a trailing backslash is dropped.
[[nodiscard]] ErrorCode ResolveEntry(std::string_view path, Drive*& drive, Components& parts) {
  ErrorCode e = Resolve(path, drive, parts);
  if (e != kOk) return e;
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  if (HasEmptyComponent(parts, false)) return kPathNotFound;
  return kOk;
}

}  // namespace

std::string ConfigureDrives(std::string_view spec) {
  DriveTable& t = Table();
  for (auto& s : t.slots) {
    s.drive.reset();
    s.host = nullptr;
    s.current.clear();
  }
  t.current_known = false;
  t.from_variable = !Trim(spec).empty();
  if (Trim(spec).empty()) {
    std::string error;
    std::unique_ptr<HostDrive> root = MakeHostDrive("/", 'C', error);
    if (!root) return "cannot open /: " + error;
    t.slots[2].host = root.get();
    t.slots[2].drive = std::move(root);
    return {};
  }
  std::string_view rest = spec;
  while (!rest.empty()) {
    std::size_t semi = rest.find(';');
    std::string item = Trim(rest.substr(0, semi));
    rest.remove_prefix(semi == std::string_view::npos ? rest.size() : semi + 1);
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    if (eq == std::string::npos) return "\"" + item + "\" has no \"=\"";
    std::string letter = Trim(std::string_view(item).substr(0, eq));
    std::string target = Trim(std::string_view(item).substr(eq + 1));
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
      return "\"" + item + "\" does not start with a drive letter";
    int index = std::toupper(static_cast<unsigned char>(letter[0])) - 'A';
    if (t.slots[index].drive)
      return std::string("drive ") + static_cast<char>('A' + index) + ": is mapped twice";
    if (target.empty()) return "\"" + item + "\" names no directory or image";
    // "disk.img@N" is partition N (1 to 4) of disk.img, unless a file of
    // that very name exists.
    std::string image_path = target;
    int partition = 0;
    struct stat st;
    if (const std::size_t at = target.rfind('@'); at != std::string::npos && stat(target.c_str(), &st) != 0) {
      image_path = target.substr(0, at);
      const std::string number = target.substr(at + 1);
      if (number.size() == 1 && number[0] >= '1' && number[0] <= '4') {
        partition = number[0] - '0';
      } else if (stat(image_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        return "\"" + target + "\": partition must be @1 to @4";
      }
    }
    if (stat(image_path.c_str(), &st) != 0) return "\"" + target + "\": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode)) {
      std::string error;
      std::unique_ptr<HostDrive> host = MakeHostDrive(target, static_cast<char>('A' + index), error);
      if (!host) return "\"" + target + "\": " + error;
      t.slots[index].host = host.get();
      t.slots[index].drive = std::move(host);
    } else if (S_ISREG(st.st_mode)) {
      // Opened and checked when first used: a damaged image is said then.
      t.slots[index].drive = MakeImageDrive(image_path, partition);
    } else {
      return "\"" + target + "\" is neither a directory nor a regular file";
    }
  }
  for (auto& s : t.slots)
    if (s.drive) return {};
  return "no drive is mapped";
}

const FailureNote& LastFailure() { return g_failure; }

void NoteFailure(Refusal cause, std::string text) {
  if (g_failure.cause != Refusal::kNone) return;
  g_failure.cause = cause;
  g_failure.text = std::move(text);
}

void ClearFailure() {
  g_failure.cause = Refusal::kNone;
  g_failure.text.clear();
}

bool DriveMapped(int index) { return index >= 0 && index < 26 && Table().slots[index].drive != nullptr; }

std::string DriveMapText() {
  const DriveTable& t = Table();
  std::vector<std::string> letters;
  for (int i = 0; i < 26; ++i)
    if (t.slots[i].drive) letters.push_back(std::string(1, static_cast<char>('A' + i)) + ":");
  std::string list;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    if (i > 0) list += i + 1 == letters.size() ? " and " : ", ";
    list += letters[i];
  }
  const char* verb = letters.size() == 1 ? " is" : " are";
  if (t.from_variable) return list + verb + " mapped by ZEPHO_DRIVES";
  return list + verb + " mapped, to the host's / (ZEPHO_DRIVES maps nothing)";
}

void InstallDrive(char letter, std::shared_ptr<Drive> drive) {
  const int index = std::toupper(static_cast<unsigned char>(letter)) - 'A';
  if (index < 0 || index >= 26) return;
  DriveTable& t = Table();
  DriveSlot& slot = t.slots[static_cast<std::size_t>(index)];
  slot.drive = std::move(drive);
  slot.host = nullptr;
  slot.current.clear();
  // The letter may have held the working directory: settled again.
  t.current_known = false;
}

int CurrentDrive() {
  SettleCurrentDrive();
  return Table().current_drive;
}

bool CurrentDir(int drive_number, std::string& dir) {
  SettleCurrentDrive();
  dir.clear();
  DriveTable& t = Table();
  int index = drive_number == 0 ? t.current_drive : drive_number - 1;
  if (index < 0 || index >= 26 || !t.slots[index].drive) return false;
  if (index == t.current_drive && !t.no_current_dir.empty()) {
    // Resolving against the first drive's root instead would act on files
    // the user never meant (a ZEPHO_DRIVES set once in a profile).
    ReportProblem(t.no_current_dir +
                  ", so a name without a drive and a full path (C:\\...) has no current directory; "
                  "nothing was done");
    ExitProgram(255);
  }
  dir = t.slots[index].current;
  return true;
}

bool IsHostRootDir(std::string_view dos_dir) {
  Drive* drive;
  Components parts;
  if (Resolve(dos_dir, drive, parts) != kOk) return false;
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  if (HasEmptyComponent(parts, false)) return false;
  // A link to "/" below a drive leads there as well as the drive's root.
  for (const DriveSlot& slot : Table().slots)
    if (slot.host != nullptr && slot.drive.get() == drive) return slot.host->IsHostRootDirectory(parts);
  return false;
}

[[nodiscard]] ErrorCode FindFirstEntry(std::string_view spec, std::uint16_t mask, SearchState& state,
                                       FindRecord& out, std::string_view typed_name) {
  state.cursor.reset();
  Drive* drive;
  Components parts;
  // "." and ".." name the entries of that directory, as DOS finds them,
  // not the directories they lead to.
  const std::size_t cut = spec.find_last_of(":\\");
  const std::string_view last = cut == std::string_view::npos ? spec : spec.substr(cut + 1);
  if (last == "." || last == "..") {
    const std::string_view prefix =
        cut == std::string_view::npos ? std::string_view() : spec.substr(0, cut + 1);
    ErrorCode e = Resolve(prefix, drive, parts);
    if (e != kOk) return e == kInvalidDrive ? kPathNotFound : e;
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
  if (pattern.empty()) return kNoMoreFiles;
  const std::string local = typed_name.empty() ? InLocale(pattern) : std::string(typed_name);
  return drive->FindFirst(parts, MakeNamePattern(pattern, local, !typed_name.empty()), mask, state, out);
}

namespace {

// The current directories in the locale's encoding, for a path as typed.
class LocalDirs : public CurrentDirSource {
 public:
  int CurrentDrive() const override { return dos::CurrentDrive(); }
  bool CurrentDir(int drive_number, std::string& dir) const override {
    if (!dos::CurrentDir(drive_number, dir)) return false;
    dir = InLocale(dir);
    return true;
  }
};

// The components after "X:\" of an expanded path.
std::vector<std::string_view> ComponentsOf(std::string_view full) {
  std::vector<std::string_view> parts;
  if (full.size() < 3) return parts;
  std::string_view rest = full.substr(3);
  while (true) {
    const std::size_t bs = rest.find('\\');
    parts.push_back(rest.substr(0, bs));
    if (bs == std::string_view::npos) break;
    rest.remove_prefix(bs + 1);
  }
  return parts;
}

// The 8.3 name of the one directory in `dir` that the typed component
// names; false when none or more than one does.
bool FindTypedDir(Drive& drive, const Components& dir, std::string_view name, std::string_view local,
                  std::string& name83) {
  const NamePattern pattern = MakeNamePattern(name, local, true);
  if (pattern.wild) return false;
  SearchState state;
  FindRecord found;
  int count = 0;
  for (ErrorCode e = drive.FindFirst(dir, pattern, attr::kAnyDirectory, state, found); e == kOk;
       e = FindNextEntry(state, found)) {
    if ((found.attr & attr::kDirectory) == 0 || found.name.view() == "." || found.name.view() == "..")
      continue;
    // Two directories whose long names differ only in case: a guess could
    // act on the wrong one.
    if (++count > 1) return false;
    name83.assign(found.name.view());
  }
  return count == 1;
}

}  // namespace

std::string TypedLastComponent(std::string_view local) {
  const std::string kept = ExpandPathKeepCase(local, LocalDirs());
  return kept.substr(kept.find_last_of('\\') + 1);
}

TypedPath ResolveTypedPath(std::string_view typed, std::string_view local) {
  TypedPath out;
  out.full = ExpandPath(typed);
  const std::string kept = ExpandPathKeepCase(local, LocalDirs());
  const std::vector<std::string_view> names = ComponentsOf(out.full);
  const std::vector<std::string_view> locals = ComponentsOf(kept);
  // The two forms have the same shape; where they do not (a byte before
  // the colon that is no letter), the code-page form is all there is.
  if (names.size() != locals.size() || names.empty() || out.full.compare(0, 3, kept, 0, 3) != 0 ||
      out.full[2] != '\\') {
    out.local_name = InLocale(out.full.substr(out.full.find_last_of('\\') + 1));
    return out;
  }
  out.local_name.assign(locals.back());
  if (out.full.size() > kMaxPath) return out;
  const char letter = out.full[0];
  if (letter < 'A' || letter > 'Z') return out;
  Drive* drive = Table().slots[letter - 'A'].drive.get();
  if (drive == nullptr) return out;
  Components found;
  std::string name83;
  while (found.size() + 1 < names.size() && !names[found.size()].empty() &&
         FindTypedDir(*drive, found, names[found.size()], locals[found.size()], name83))
    found.push_back(name83);
  if (found.empty()) return out;
  std::string full = out.full.substr(0, 3);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) full += '\\';
    full += i < found.size() ? std::string_view(found[i]) : names[i];
  }
  out.full = std::move(full);
  return out;
}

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

[[nodiscard]] ErrorCode EraseFile(std::string_view path) {
  Drive* drive;
  Components parts;
  ErrorCode e = Resolve(path, drive, parts);
  if (e != kOk) return e;
  if (parts.empty() || HasEmptyComponent(parts, false)) return kFileNotFound;
  return drive->Erase(parts);
}

[[nodiscard]] ErrorCode EraseSpecialFile(std::string_view path) {
  Drive* drive;
  Components parts;
  ErrorCode e = Resolve(path, drive, parts);
  if (e != kOk) return e;
  if (parts.empty() || HasEmptyComponent(parts, false)) return kFileNotFound;
  return drive->EraseSpecial(parts);
}

[[nodiscard]] ErrorCode MakeDir(std::string_view path) {
  Drive* drive;
  Components parts;
  ErrorCode e = ResolveEntry(path, drive, parts);
  if (e != kOk) return e == kInvalidDrive ? kPathNotFound : e;
  if (parts.empty()) NoteFailure(Refusal::kExists, "it is the root directory, which always exists");
  return drive->MakeDir(parts);
}

namespace {
[[nodiscard]] ErrorCode OpenPath(std::string_view path, OpenMode mode, std::unique_ptr<FileHandle>& file) {
  Drive* drive;
  Components parts;
  ErrorCode e = Resolve(path, drive, parts);
  if (e != kOk) return e;
  if (parts.empty() || HasEmptyComponent(parts, false)) return kAccessDenied;
  return drive->Open(parts, mode, file);
}
constexpr std::size_t kBufferSize = 1 << 16;
}  // namespace

// Text files.
TextReader::TextReader() = default;
TextReader::~TextReader() { Close(); }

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

bool TextReader::ReadLine(ShortText& line) {
  line.clear();
  if (!file_ || (ended_ && pos_ >= len_)) return false;
  bool any = false;
  while (true) {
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
      if (pos_ >= len_ && !Fill()) return error_ == kOk;
      if (buf_[pos_] == '\n') ++pos_;
      return true;
    }
    if (line.size() < line.capacity()) line += c;
  }
}

void TextReader::Close() {
  if (file_) file_->Close();
  file_.reset();
}

TextWriter::TextWriter() = default;
TextWriter::~TextWriter() {
  // A caller that must know whether the file is whole closes it first.
  if (file_) (void)Close();
}

ErrorCode TextWriter::Create(std::string_view path) {
  if (file_) (void)Close();  // the earlier file, as the destructor would
  error_ = kOk;
  buf_.clear();
  return OpenPath(path, OpenMode::kCreate, file_);
}

void TextWriter::FlushBuffer() {
  if (!file_ || buf_.empty()) return;
  if (error_ == kOk) error_ = file_->Write(buf_.data(), buf_.size());
  buf_.clear();
}

void TextWriter::Write(std::string_view bytes) {
  buf_.append(bytes);
  if (buf_.size() >= kBufferSize) FlushBuffer();
}

void TextWriter::WriteLine(std::string_view line) {
  Write(line);
  Write("\r\n");
}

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
  [[nodiscard]] ErrorCode Start() {
    ErrorCode e = drive_->Open(path_, OpenMode::kRead, old_);
    if (e != kOk) return e;
    std::uint8_t attr;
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
    created_ = false;
    return drive_->SetAttr(path_, attr);
  }
  void Abandon() override {
    if (old_) old_->Close();
    old_.reset();
    if (new_) new_->Close();
    new_.reset();
    if (created_) drive_->Erase(temp_);
    created_ = false;
  }

 private:
  Drive* drive_;
  Components path_, temp_;
  std::unique_ptr<FileHandle> old_, new_;
  bool created_ = false;
};

}  // namespace

ErrorCode StartSearch(std::unique_ptr<SearchCursor> cursor, SearchState& state, FindRecord& out) {
  state.cursor = std::move(cursor);
  const ErrorCode e = state.cursor->Next(out);
  if (e == kOk) return kOk;
  state.cursor.reset();
  // A failure is passed on: the program says what no drive has said.
  return e == kNoMoreFiles ? kFileNotFound : e;
}

ErrorCode Drive::EraseSpecial(const Components& path) {
  std::uint8_t attr = 0;
  if (ErrorCode e = GetAttr(path, attr); e != kOk) return e;
  const std::uint8_t special = attr & attr::kSpecial;
  if (special != 0) (void)SetAttr(path, 0);
  const ErrorCode e = Erase(path);
  if (e != kOk && special != 0) (void)SetAttr(path, attr & attr::kSettable);
  return e;
}

ErrorCode Drive::BeginRewrite(const Components& path, const Components& temp, std::unique_ptr<Rewrite>& out) {
  auto rewrite = std::make_unique<PlainRewrite>(this, path, temp);
  ErrorCode e = rewrite->Start();
  if (e != kOk) return e;
  out = std::move(rewrite);
  return kOk;
}

FileRewrite::FileRewrite() = default;
FileRewrite::~FileRewrite() { Abandon(); }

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

void FileRewrite::Write(std::string_view bytes) {
  buf_.append(bytes);
  if (buf_.size() < kBufferSize) return;
  if (error_ == kOk) error_ = rewrite_ ? rewrite_->Write(buf_.data(), buf_.size()) : kInvalidHandle;
  buf_.clear();
}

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

ErrorCode ByteFile::Close() {
  if (!file_) return kOk;
  ErrorCode e = file_->Close();
  file_.reset();
  return e;
}

// Time stamps.
PackedDateTime PackDateTime(int year, int month, int day, int hour, int minute, int second) {
  std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  std::uint32_t time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

PackedDateTime PackedFromUnixTime(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return PackDateTime(1980, 1, 1, 0, 0, 0);
  int year = tm.tm_year + 1900;
  if (year < 1980) return PackDateTime(1980, 1, 1, 0, 0, 0);
  if (year > 2107) return PackDateTime(2107, 12, 31, 23, 59, 58);
  return PackDateTime(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec > 59 ? 58 : tm.tm_sec);
}

namespace {

bool DrivesHoldChanges() {
  for (const DriveSlot& slot : Table().slots)
    if (slot.drive && slot.drive->HoldsChanges()) return true;
  return false;
}

std::vector<std::string> SyncDrives() {
  std::vector<std::string> problems;
  for (DriveSlot& slot : Table().slots) {
    std::string problem;
    // Letters that share an image share its failure: said once.
    if (slot.drive && !slot.drive->Sync(problem) &&
        std::find(problems.begin(), problems.end(), problem) == problems.end())
      problems.push_back(problem);
  }
  return problems;
}

void ForgetDrives() {
  for (DriveSlot& slot : Table().slots)
    if (slot.drive) slot.drive->Forget();
}

}  // namespace

}  // namespace zepho::dos
