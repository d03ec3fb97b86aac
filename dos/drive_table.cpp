// The drive table: which drive each letter maps, the current drive and
// directories, and the failure note of the service call under way.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "dos/drive_table.h"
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
  static DriveTable* table = new DriveTable;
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

}  // namespace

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

[[nodiscard]] ErrorCode ResolveEntry(std::string_view path, Drive*& drive, Components& parts) {
  ErrorCode e = Resolve(path, drive, parts);
  if (e != kOk) return e;
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  if (HasEmptyComponent(parts, false)) return kPathNotFound;
  return kOk;
}

void ConnectDrives() {
  SetOutputGate({DrivesHoldChanges, SyncDrives});
  SetKeyWaitHook(ForgetDrives);
}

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
  // Resolving against the first drive's root instead would act on files
  // the user never meant (a ZEPHO_DRIVES set once in a profile).
  if (index == t.current_drive && !t.no_current_dir.empty()) return false;
  dir = t.slots[index].current;
  return true;
}

bool HasNoCurrentDir(int drive_number) {
  SettleCurrentDrive();
  const DriveTable& t = Table();
  const int index = drive_number == 0 ? t.current_drive : drive_number - 1;
  return index == t.current_drive && !t.no_current_dir.empty();
}

std::string NoCurrentDirReason() {
  SettleCurrentDrive();
  const DriveTable& t = Table();
  if (t.no_current_dir.empty()) return {};
  return t.no_current_dir + ", so a name without a drive and a full path (C:\\...) has no current directory";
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

Drive* DriveOfLetter(char letter) {
  if (letter < 'A' || letter > 'Z') return nullptr;
  return Table().slots[letter - 'A'].drive.get();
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
