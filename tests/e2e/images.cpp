/*
 * Builds FAT disk images for the end-to-end tests with the system's mkfs.fat, mtools and fsck.fat,
 * and reads or patches them byte by byte through the FAT layout. A FatVolume locates one file
 * system inside an image file by byte offset, size and partition number. Its methods pass mtools
 * an "image@@offset" argument, so the same code serves whole images and MBR partitions. MakeVolume
 * and MakeMbrDisk create images; BuildReference fills one from a staging Fixture copied in with
 * mcopy and then sets attributes. The raw helpers re-read the boot sector with ReadLayout on every
 * call and compute FAT, root and cluster offsets from it, so they always see the current image.
 */
#include "tests/e2e/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace zepho::e2e {
namespace {

// The cast to unsigned char keeps bytes above 127 from reaching std::toupper as negative values.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Drops leading blanks and trailing blanks and CRs but keeps tabs; "  A.TXT \r" becomes "A.TXT".
std::string Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// Splits on LF only, so CRs stay in the lines, and a last line without LF is still returned.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Fails the test with everything the tool said when it did not succeed.
bool ToolOk(const RunResult& r, std::string_view what) {
  // A timed-out run counts as a failure whatever its exit code.
  if (r.exit_code == 0 && !r.timed_out) return true;
  ADD_FAILURE() << what << ": " << testing::PrintToString(r);
  return false;
}

// pread may return fewer bytes than asked, hence the loop. End of file or an error stops it early
// with what was read, and an unopenable file gives an empty string.
std::string ReadRange(const std::string& path, std::uint64_t from, std::uint64_t count) {
  std::string data;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buf[65536];
  while (count > 0) {
    const ssize_t n = pread(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof buf)),
                            static_cast<off_t>(from));
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    from += static_cast<std::uint64_t>(n);
    count -= static_cast<std::uint64_t>(n);
  }
  close(fd);
  return data;
}

void WriteAt(const std::string& path, std::uint64_t offset, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  // The ASSERT returns only from this function; the caller carries on with the failure recorded.
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()))
      << path;
  close(fd);
}

// Reads width bytes at position at as a little-endian number: "\x34\x12" with width 2 gives
// 0x1234. The caller must make sure at + width lies within bytes.
std::uint32_t Le(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// The reverse of Le: LeBytes(0x1234, 2) is "\x34\x12", and any bits above width bytes are dropped.
std::string LeBytes(std::uint32_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

// "9:05" -> "09:05".
std::string PadTime(std::string time) { return time.size() == 4 ? "0" + time : time; }

// The 11 bytes of a short name, as a directory entry holds it.
std::string ShortName11(std::string_view name) {
  // "." and ".." are padded with blanks to 11 bytes as they stand, not split at their dots.
  if (name == "." || name == "..") return std::string(name) + std::string(11 - name.size(), ' ');
  // Only the first dot splits the name; "a.txt" becomes "A       TXT". A base longer than 8 or an
  // extension longer than 3 characters is cut off by the resizes.
  const std::size_t dot = name.find('.');
  std::string base = Upper(std::string(name.substr(0, dot)));
  std::string ext = dot == std::string_view::npos ? "" : Upper(std::string(name.substr(dot + 1)));
  base.resize(8, ' ');
  ext.resize(3, ' ');
  return base + ext;
}

}  // namespace

// Prefers the first executable copy found in the sbin and bin directories; otherwise the bare name
// goes to RunProgram unchanged. MTOOLS_SKIP_CHECK makes mtools skip its consistency checks of the
// image, and the timeout is raised to 60 s for large images.
RunResult RunTool(std::string_view tool, std::vector<std::string> args) {
  std::string path(tool);
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    if (access((dir + std::string(tool)).c_str(), X_OK) == 0) {
      path = dir + std::string(tool);
      break;
    }
  }
  return RunProgram(path, {.args = std::move(args), .env = {{"MTOOLS_SKIP_CHECK", "1"}}, .timeout = 60s});
}

// Makes each DOS argument an absolute, drive-qualified path. With drive 'C', "A.TXT" becomes
// "C:\A.TXT", "D:B" becomes "D:\B", "\X" becomes "C:\X", and "D:\X" stays as it is. Empty
// arguments and host paths starting with '/' are left alone.
std::vector<std::string> FullNames(std::vector<std::string> args, char drive) {
  for (std::string& a : args) {
    if (a.empty() || a[0] == '/') continue;
    const bool has_drive = a.size() >= 2 && a[1] == ':';
    const std::string rest = has_drive ? a.substr(2) : a;
    if (!rest.empty() && rest[0] == '\\') {
      if (!has_drive) a = std::string(1, drive) + ":" + rest;
      continue;
    }
    a = (has_drive ? a.substr(0, 2) : std::string(1, drive) + ":") + "\\" + rest;
  }
  return args;
}

VolumeSpec Floppy144() { return {}; }
VolumeSpec Fat16Spec() { return {.type = FatType::kFat16, .kib = 16384, .sectors_per_cluster = 4, .root_entries = 512}; }
VolumeSpec Fat32Spec() { return {.type = FatType::kFat32, .kib = 40960, .sectors_per_cluster = 1, .root_entries = 0}; }

void PrintTo(const MdirEntry& e, std::ostream* os) {
  *os << e.name << (e.dir ? " <DIR>" : " " + std::to_string(e.size)) << " " << e.stamp << " [" << e.attrs << "]";
  if (!e.long_name.empty()) *os << " \"" << e.long_name << "\"";
}

// ---- FatVolume -------------------------------------------------------------

std::string FatVolume::Target() const {
  // Used in messages: a partition gets "@n" after the image path.
  return partition_ == 0 ? path_ : path_ + "@" + std::to_string(partition_);
}

std::string FatVolume::MtoolsImage() const {
  // The "file@@offset" image syntax makes mtools start at the volume's byte offset, so a partition
  // is addressed like a whole image.
  return offset_ == 0 ? path_ : path_ + "@@" + std::to_string(offset_);
}

void FatVolume::CopyIn(const std::vector<std::string>& host_paths, std::string_view dos_dir) const {
  // -s copies directories recursively and -m keeps modification times, so the staged times reach
  // the image. The destination directory goes last.
  std::vector<std::string> args = {"-s", "-m", "-i", MtoolsImage()};
  args.insert(args.end(), host_paths.begin(), host_paths.end());
  args.emplace_back(dos_dir);
  ToolOk(RunTool("mcopy", args), "mcopy");
}

void FatVolume::Attrib(std::string_view change, std::string_view dos_path) const {
  ToolOk(RunTool("mattrib", {"-i", MtoolsImage(), std::string(change), std::string(dos_path)}), "mattrib");
}

void FatVolume::Label(std::string_view label) const {
  ToolOk(RunTool("mlabel", {"-i", MtoolsImage(), "::" + std::string(label)}), "mlabel");
}

void FatVolume::MakeDir(std::string_view dos_path) const {
  ToolOk(RunTool("mmd", {"-i", MtoolsImage(), std::string(dos_path)}), "mmd");
}

// Runs mdir and turns its text into entries, totals and free space, then runs mattrib on the same
// directory to fill in attribute letters. When mdir fails, only text and ok are set.
MdirListing FatVolume::Mdir(std::string_view dos_dir, bool all) const {
  MdirListing listing;
  std::vector<std::string> args = {"-i", MtoolsImage()};
  if (all) args.emplace_back("-a");
  args.emplace_back(dos_dir);
  const RunResult r = RunTool("mdir", args);
  listing.text = r.out + r.err;
  listing.ok = r.exit_code == 0;
  if (!listing.ok) return listing;
  bool in_dir = false;
  for (const std::string& raw : Lines(r.out)) {
    // Lines of blanks become empty so they are skipped below. Other lines stay untrimmed because
    // the name columns are found by position.
    const std::string line = Trim(raw).empty() ? "" : raw;
    // Only lines after this header are treated as entries.
    if (line.starts_with("Directory for ")) {
      in_dir = true;
      continue;
    }
    const std::string trimmed = Trim(line);
    // Blanks inside the number are removed before it is parsed.
    if (trimmed.find(" bytes free") != std::string::npos) {
      std::string bytes = trimmed.substr(0, trimmed.find(" bytes free"));
      std::erase(bytes, ' ');
      listing.free_bytes = std::stoull(bytes);
      continue;
    }
    if (!in_dir || line.empty() || trimmed == "No files") continue;
    // The totals line starts with the file count. For "3 files 1 234 bytes", stoull takes the
    // leading 3, and the digits after " file" up to " bytes" give 1234 once blanks are removed.
    if (std::isdigit(static_cast<unsigned char>(trimmed[0])) && trimmed.find(" file") != std::string::npos) {
      listing.files = std::stoull(trimmed);
      std::string bytes = trimmed.substr(trimmed.find(" file"));
      bytes = bytes.substr(bytes.find_first_of("0123456789"));
      bytes = bytes.substr(0, bytes.find(" bytes"));
      std::erase(bytes, ' ');
      listing.bytes = std::stoull(bytes);
      in_dir = false;  // what follows is the free space
      continue;
    }
    if (line.size() < 13) {
      ADD_FAILURE() << "unexpected mdir line \"" << line << "\"";
      continue;
    }
    MdirEntry e;
    // By position: base name in columns 0 to 7, extension in 9 to 11, then from 12 the size or
    // <DIR>, the date and the time, separated by blanks.
    const std::string base = Trim(line.substr(0, 8)), ext = Trim(line.substr(9, 3));
    e.name = Upper(ext.empty() ? base : base + "." + ext);
    std::istringstream fields(line.substr(12));
    std::string size, date, time;
    fields >> size >> date >> time;
    e.dir = size == "<DIR>";
    if (!e.dir) e.size = std::stoull(size);
    e.stamp = date + " " + PadTime(time);
    // Two blanks after the time, then the long name if there is one.
    const std::streamoff after = fields.tellg();
    if (after >= 0 && line.size() > 12 + static_cast<std::size_t>(after) + 2)
      e.long_name = Trim(line.substr(12 + static_cast<std::size_t>(after) + 2));
    listing.entries.push_back(e);
  }
  // The attribute letters: mattrib lists every entry but "." and "..",
  // by its long name where it has one.
  const bool any = std::any_of(listing.entries.begin(), listing.entries.end(),
                               [](const MdirEntry& e) { return e.name != "." && e.name != ".."; });
  // A listing of only "." and ".." needs no mattrib run.
  if (!any) return listing;
  std::string dir(dos_dir);
  if (!dir.ends_with("/")) dir += "/";
  const RunResult a = RunTool("mattrib", {"-i", MtoolsImage(), dir + "*"});
  if (!ToolOk(a, "mattrib")) return listing;
  std::map<std::string, std::string> letters;  // upper-case shown name -> letters
  for (const std::string& line : Lines(a.out)) {
    // mattrib prints the letters before "::" and the path after it. The name after the last '/' is
    // upper-cased so lookups ignore case, and only A, S, H and R are kept, in that order, so a
    // read-only hidden file gives "HR".
    std::string& attrs = letters[Upper(line.substr(line.rfind('/') + 1))];
    const std::string shown = line.substr(0, line.find("::"));
    for (char c : std::string("ASHR"))
      if (shown.find(c) != std::string::npos) attrs += c;
  }
  for (MdirEntry& e : listing.entries) {
    if (e.name == "." || e.name == "..") continue;
    // mattrib shows the long name where there is one, so that is the key; otherwise the short name
    // is.
    auto it = letters.find(Upper(e.long_name.empty() ? e.name : e.long_name));
    if (it == letters.end()) {
      ADD_FAILURE() << "mattrib does not show " << e.name << ":\n" << a.out;
      continue;
    }
    e.attrs = it->second;
  }
  return listing;
}

std::string FatVolume::Attribs(std::string_view dos_path) const {
  const RunResult r = RunTool("mattrib", {"-i", MtoolsImage(), std::string(dos_path)});
  // "?" marks a failed run or output without "::". Otherwise the result holds whichever of A, S, H
  // and R appear before it, in that order, and may be empty.
  if (r.exit_code != 0 || r.out.find("::") == std::string::npos) return "?";
  const std::string letters = r.out.substr(0, r.out.find("::"));
  std::string attrs;
  for (char c : std::string("ASHR"))
    if (letters.find(c) != std::string::npos) attrs += c;
  return attrs;
}

std::optional<std::string> FatVolume::Type(std::string_view dos_path) const {
  const RunResult r = RunTool("mtype", {"-i", MtoolsImage(), std::string(dos_path)});
  // nullopt on failure, so a missing file is told apart from an empty one.
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

std::string FatVolume::VolumeLabel() const {
  const RunResult r = RunTool("mlabel", {"-s", "-i", MtoolsImage(), "::"});
  const std::size_t is = r.out.find(" is ");
  // The label is the rest of the line after " is ", trimmed, or "" when no such text appears.
  return is == std::string::npos ? "" : Trim(r.out.substr(is + 4, r.out.find('\n', is) - is - 4));
}

// Runs fsck.fat read-only (-n) and fails the test on a non-zero exit or on any line that is not
// blank, does not start with "fsck.fat " and is not the summary. The when text names the moment in
// the message.
void FatVolume::ExpectClean(std::string_view when) const {
  std::string image = path_;
  if (partition_ != 0) {
    // fsck.fat checks whole files only: the partition goes to one of its own.
    image = path_ + ".part";
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string bytes = Bytes();
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  const RunResult r = RunTool("fsck.fat", {"-n", image});
  std::vector<std::string> extra;
  for (const std::string& line : Lines(r.out + r.err)) {
    if (Trim(line).empty() || line.starts_with("fsck.fat ")) continue;
    // The summary: "<image>: 12 files, 34/2847 clusters".
    const std::string summary = image + ": ";
    if (line.starts_with(summary) && line.find(" files, ") != std::string::npos &&
        line.ends_with(" clusters"))
      continue;
    extra.push_back(line);
  }
  EXPECT_TRUE(extra.empty() && r.exit_code == 0)
      << "fsck.fat -n " << Target() << " " << when << " (exit " << r.exit_code << "):\n" << r.out << r.err;
  // The partition copy serves only the check and is removed; the image itself is not touched.
  if (partition_ != 0) unlink(image.c_str());
}

std::string FatVolume::Bytes(std::uint64_t from, std::uint64_t count) const {
  // Offsets are relative to the volume. A start at or past its end gives "", and count is clipped
  // at the end, so a read near the end returns fewer bytes.
  if (from >= size_) return {};
  return ReadRange(path_, offset_ + from, std::min(count, size_ - from));
}

void FatVolume::Patch(std::uint64_t volume_offset, std::string_view bytes) const {
  WriteAt(path_, offset_ + volume_offset, bytes);
}

// Each byte in [from, from + count) is xored into the running value, which is then multiplied by a
// fixed constant. The result is printed as 16 lowercase hex digits, so ranges can be compared
// without holding them. "<unreadable>" comes back when the file cannot be opened.
std::string FileHash(const std::string& path, std::uint64_t from, std::uint64_t count) {
  std::uint64_t hash = 14695981039346656037ULL;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<unreadable>";
  char buf[65536];
  while (count > 0) {
    const ssize_t n = pread(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof buf)),
                            static_cast<off_t>(from));
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(buf[i])) * 1099511628211ULL;
    from += static_cast<std::uint64_t>(n);
    count -= static_cast<std::uint64_t>(n);
  }
  close(fd);
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  // A file that cannot be stat'ed counts as size 0.
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// ---- Making images -----------------------------------------------------------

namespace {

std::vector<std::string> MkfsArgs(const VolumeSpec& spec) {
  // --invariant makes mkfs.fat use fixed values instead of random or time-based ones, so repeated
  // builds give the same image.
  const char* bits = spec.type == FatType::kFat12 ? "12" : spec.type == FatType::kFat16 ? "16" : "32";
  std::vector<std::string> args = {"-F", bits, "-s", std::to_string(spec.sectors_per_cluster),
                                   "--invariant"};
  // FAT32 keeps its root directory in clusters, so the root entry count applies only to FAT12 and
  // FAT16.
  if (spec.type != FatType::kFat32) {
    args.emplace_back("-r");
    args.push_back(std::to_string(spec.root_entries));
  }
  if (!spec.label.empty()) {
    args.emplace_back("-n");
    args.push_back(spec.label);
  }
  return args;
}

}  // namespace

// -C makes mkfs.fat create the file itself, spec.kib KiB long. The volume spans the whole file
// from offset 0, and partition number 0 marks it as unpartitioned for Target and ExpectClean.
FatVolume MakeVolume(const std::string& path, const VolumeSpec& spec) {
  std::vector<std::string> args = {"-C"};
  for (std::string& arg : MkfsArgs(spec)) args.push_back(std::move(arg));
  args.push_back(path);
  args.push_back(std::to_string(spec.kib));
  ToolOk(RunTool("mkfs.fat", args), "mkfs.fat");
  return FatVolume(path, 0, std::uint64_t{spec.kib} * 1024, 0);
}

std::vector<FatVolume> MakeMbrDisk(const std::string& path, std::uint32_t total_sectors,
                                   const std::vector<PartitionSpec>& partitions) {
  std::vector<FatVolume> volumes;
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      ADD_FAILURE() << "cannot create " << path;
      return volumes;
    }
    // The whole disk is first filled with 0xa5 bytes in 1 MiB writes, so areas no file system
    // covers do not read as zeros. A short write stops the filling.
    const std::string filler(1 << 20, '\xa5');
    for (std::uint64_t left = std::uint64_t{total_sectors} * 512; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size()));
      if (write(fd, filler.data(), n) != static_cast<ssize_t>(n)) break;
      left -= n;
    }
    close(fd);
  }
  std::string mbr(512, '\0');
  // The MBR table holds at most four 16-byte entries from offset 446. Each starts with a zero boot
  // flag, has its type as the fifth byte and ends with a little-endian start sector and sector
  // count.
  for (std::size_t i = 0; i < partitions.size() && i < 4; ++i) {
    const PartitionSpec& p = partitions[i];
    // CHS fields say "use the LBA ones", as for any disk above 8 GB.
    const std::string entry = std::string("\x00\xfe\xff\xff", 4) + static_cast<char>(p.type) +
                              std::string("\xfe\xff\xff", 3) + LeBytes(p.start, 4) + LeBytes(p.sectors, 4);
    mbr.replace(446 + 16 * i, 16, entry);
  }
  // The two signature bytes at 510 and 511 end the sector.
  mbr[510] = '\x55';
  mbr[511] = '\xaa';
  WriteAt(path, 0, mbr);
  int number = 0;
  // Partitions are numbered from 1 in table order, and every one yields a FatVolume, formatted or
  // not.
  for (const PartitionSpec& p : partitions) {
    ++number;
    if (p.format) {
      std::vector<std::string> args = MkfsArgs(*p.format);
      // --offset gives the start in sectors and -h the hidden sector count. The size is in KiB,
      // half the number of 512-byte sectors: 32768 sectors give 16384.
      for (const std::string& arg : {"--offset=" + std::to_string(p.start), std::string("-h"), std::to_string(p.start),
                                     path, std::to_string(p.sectors / 2)})
        args.push_back(arg);
      ToolOk(RunTool("mkfs.fat", args), "mkfs.fat");
    }
    volumes.emplace_back(path, std::uint64_t{p.start} * 512, std::uint64_t{p.sectors} * 512, number);
  }
  return volumes;
}

// ---- The reference images ------------------------------------------------------

const char* const kRefDescriptions =
    "readme.txt Read me first\r\n"
    "notes.txt Notes in lower case\r\n"
    "alongf~1.tex The long-named one\r\n"
    "ro.txt Read-only\r\n"
    "hidden.dat Hidden data\r\n"
    "tree A directory\r\n";

// These names also become the image file names in BuildReference.
std::string RefName(RefImage kind) {
  switch (kind) {
    case RefImage::kFloppy12: return "Floppy12";
    case RefImage::kFat16: return "Fat16";
    case RefImage::kFat32: return "Fat32";
    case RefImage::kPartitioned: return "Partitioned";
  }
  return "?";
}

// An unformatted partition, then a FAT16 volume with 2 sectors per cluster, then a FAT12 volume
// labelled SMALL. Starts and lengths are 512-byte sectors, and each partition starts where the one
// before it ends.
std::vector<PartitionSpec> RefDiskPartitions() {
  VolumeSpec fat16 = Fat16Spec();
  fat16.sectors_per_cluster = 2;
  VolumeSpec fat12 = Floppy144();
  fat12.label = "SMALL";
  return {{.type = 0x83, .start = 2048, .sectors = 2048},
          {.type = 0x06, .start = 4096, .sectors = 32768, .format = fat16},
          {.type = 0x01, .start = 36864, .sectors = 4096, .format = fat12}};
}

FatVolume RefDiskPartition(const FatVolume& v, int n) {
  // n counts from 1 as in the table; at() throws for a number outside 1 to 3.
  const PartitionSpec p = RefDiskPartitions().at(static_cast<std::size_t>(n - 1));
  return FatVolume(v.path(), std::uint64_t{p.start} * 512, std::uint64_t{p.sectors} * 512, n);
}

FatVolume BuildReference(const Fixture& dir, RefImage kind, bool with_many) {
  FatVolume v;
  const std::string path = dir.Path(RefName(kind) + ".img");
  switch (kind) {
    case RefImage::kFloppy12: v = MakeVolume(path, Floppy144()); break;
    case RefImage::kFat16: v = MakeVolume(path, Fat16Spec()); break;
    case RefImage::kFat32: v = MakeVolume(path, Fat32Spec()); break;
    // The partitioned reference is the second partition, the FAT16 one.
    case RefImage::kPartitioned: v = MakeMbrDisk(path, kRefDiskSectors, RefDiskPartitions()).at(1); break;
  }
  std::string big;
  // Numbered CR LF lines, cut at exactly 5000 bytes, so the last line ends partway.
  for (int i = 0; big.size() < 5000; ++i) big += "block " + std::to_string(i) + "\r\n";
  big.resize(5000);
  // Files are staged on the host with their times and copied in afterwards. Directories get their
  // own times, which the fixture applies after their contents exist.
  Fixture staging({
      File("README.TXT", std::string(1234, 'r')).MTime(kRefOld),
      File("notes.txt", "notes\r\n").MTime(kRefTen),
      File("A long file name.text", "long").MTime(kRefEve),
      File("RO.TXT", "ro").MTime(kRefTen),
      File("ROZ.TXT", "roz\x1a").MTime(kRefTen),
      File("SYSTEM.SYS", "system").MTime(kRefTen),
      File("HIDDEN.DAT", "hidden").MTime(kRefTen),
      File("CTRLZ.TXT", "line\r\n\x1a").MTime(kRefEve),
      File("HIDZ.TXT", "hid\r\n\x1a").MTime(kRefEve),
      File("ONLYZ.TXT", "\x1a\x1a\x1a").MTime(kRefEve),
      File("BOUND.TXT", std::string(2048, 'b') + "\x1a").MTime(kRefEve),
      File("BIG.DAT", big).MTime(kRefOld),
      File("DESCRIPT.ION", kRefDescriptions).MTime(kRefTen),
      File("TREE/A.TXT", "a\x1a").MTime(kRefTen),
      File("TREE/L2/B.TXT", "bb").MTime(kRefTen),
      File("TREE/L2/L3/C.TXT", "ccc\x1a").MTime(kRefTen),
      File("TREE/M2/D.TXT", "dddd").MTime(kRefTen),
      Dir("TREE/L2/L3").MTime(kRefEve),
      Dir("TREE/L2").MTime(kRefEve),
      Dir("TREE/M2").MTime(kRefEve),
      Dir("TREE").MTime(kRefEve),
      File("SOLO/ONLY.TXT", "only").MTime(kRefTen),
      File("SOLO/DESCRIPT.ION", "only.txt The only one\r\n").MTime(kRefTen),
      Dir("SOLO").MTime(kRefEve),
  });
  std::vector<std::string> sources;
  for (const char* name : {"README.TXT", "notes.txt", "A long file name.text", "RO.TXT", "ROZ.TXT", "SYSTEM.SYS", "HIDDEN.DAT",
                           "CTRLZ.TXT", "HIDZ.TXT", "ONLYZ.TXT", "BOUND.TXT", "BIG.DAT", "DESCRIPT.ION", "TREE", "SOLO"})
    sources.push_back(staging.Path(name));
  if (with_many) {
    // 3000 files, F0001.DAT to F3000.DAT; every seventh holds "seven" and the rest are empty.
    std::vector<Node> many;
    for (int i = 1; i <= 3000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "MANY/F%04d.DAT", i);
      many.push_back(File(name, i % 7 == 0 ? "seven" : "").MTime(kRefTen));
    }
    many.push_back(Dir("MANY").MTime(kRefTen));
    staging.Add(many);
    sources.push_back(staging.Path("MANY"));
  }
  v.CopyIn(sources);
  // Runs after the copy, so 64 of the clusters left free hold filler instead of zeros.
  FillFreeClusters(v, 64);
  v.Attrib("+r", "::/RO.TXT");
  v.Attrib("+r", "::/ROZ.TXT");
  v.Attrib("+s", "::/SYSTEM.SYS");
  for (const char* hidden : {"::/HIDDEN.DAT", "::/HIDZ.TXT", "::/DESCRIPT.ION", "::/SOLO/DESCRIPT.ION"})
    v.Attrib("+h", hidden);
  return v;
}

// ---- Raw layout --------------------------------------------------------------------

std::uint64_t FatLayout::FatOffset(unsigned copy) const {
  // FAT copy number copy follows the reserved sectors and the copies before it; copy 0 is the
  // first FAT.
  return (std::uint64_t{reserved} + std::uint64_t{copy} * fat_sectors) * bytes_per_sector;
}

// The fixed root directory of FAT12 and FAT16 starts right after the last FAT.
std::uint64_t FatLayout::RootOffset() const { return FatOffset(fats); }

// Data clusters are numbered from 2 and follow the reserved sectors, all FATs and the root area
// rounded up to whole sectors. With 512-byte sectors, 1 reserved sector, 2 FATs of 9 sectors and
// 224 root entries, the root takes 14 sectors, so cluster 2 starts at sector 33, byte 16896. FAT32
// has root_entries 0, so no root area is counted.
std::uint64_t FatLayout::ClusterOffset(std::uint32_t cluster) const {
  const std::uint64_t root_sectors = (std::uint64_t{root_entries} * 32 + bytes_per_sector - 1) / bytes_per_sector;
  const std::uint64_t data = std::uint64_t{reserved} + std::uint64_t{fats} * fat_sectors + root_sectors;
  return (data + std::uint64_t{cluster - 2} * sectors_per_cluster) * bytes_per_sector;
}

// Fields come from the boot sector at their standard FAT offsets. A short read or a zero sector or
// cluster size returns the default layout instead of dividing by zero.
FatLayout ReadLayout(const FatVolume& v) {
  const std::string b = v.Bytes(0, 512);
  FatLayout l;
  if (b.size() < 512) return l;
  l.bytes_per_sector = Le(b, 11, 2);
  l.sectors_per_cluster = Le(b, 13, 1);
  l.reserved = Le(b, 14, 2);
  l.fats = Le(b, 16, 1);
  l.root_entries = Le(b, 17, 2);
  // A zero 16-bit count means the 32-bit field holds the value. A zero 16-bit FAT size marks
  // FAT32, whose root starts at the cluster stored at byte 44.
  l.total_sectors = Le(b, 19, 2) != 0 ? Le(b, 19, 2) : Le(b, 32, 4);
  l.fat_sectors = Le(b, 22, 2) != 0 ? Le(b, 22, 2) : Le(b, 36, 4);
  l.root_cluster = Le(b, 22, 2) != 0 ? 0 : Le(b, 44, 4);
  if (l.bytes_per_sector == 0 || l.sectors_per_cluster == 0) return l;
  const std::uint32_t root_sectors = (l.root_entries * 32 + l.bytes_per_sector - 1) / l.bytes_per_sector;
  const std::uint32_t data = l.reserved + l.fats * l.fat_sectors + root_sectors;
  l.clusters = (l.total_sectors - data) / l.sectors_per_cluster;
  // The type follows from the number of data clusters, as FAT defines it: below 4085 is FAT12,
  // below 65525 is FAT16, and anything above is FAT32.
  l.type = l.clusters < 4085 ? FatType::kFat12 : l.clusters < 65525 ? FatType::kFat16 : FatType::kFat32;
  return l;
}

// Reads the first FAT copy only.
std::uint32_t FatEntry(const FatVolume& v, std::uint32_t cluster) {
  const FatLayout l = ReadLayout(v);
  switch (l.type) {
    case FatType::kFat12: {
      // FAT12 packs two 12-bit entries into three bytes, so cluster n starts at byte n + n/2. Even
      // clusters take the low 12 bits of the 16-bit value there and odd ones the high 12: cluster
      // 3 reads bytes 4 and 5 and shifts right by 4.
      const std::uint32_t pair = Le(v.Bytes(l.FatOffset(0) + cluster + cluster / 2, 2), 0, 2);
      return cluster % 2 ? pair >> 4 : pair & 0xfff;
    }
    case FatType::kFat16: return Le(v.Bytes(l.FatOffset(0) + 2 * std::uint64_t{cluster}, 2), 0, 2);
    // The top 4 bits of a FAT32 entry are masked off.
    case FatType::kFat32: return Le(v.Bytes(l.FatOffset(0) + 4 * std::uint64_t{cluster}, 4), 0, 4) & 0x0fffffff;
  }
  return 0;
}

// Writes the value into every FAT copy. FAT12 rewrites only this cluster's 12 bits of the shared
// 16 and keeps the neighbour's nibble; FAT32 keeps the top 4 bits already there.
void SetFatEntry(const FatVolume& v, std::uint32_t cluster, std::uint32_t value) {
  const FatLayout l = ReadLayout(v);
  for (unsigned copy = 0; copy < l.fats; ++copy) {
    switch (l.type) {
      case FatType::kFat12: {
        const std::uint64_t at = l.FatOffset(copy) + cluster + cluster / 2;
        std::uint32_t pair = Le(v.Bytes(at, 2), 0, 2);
        pair = cluster % 2 ? (pair & 0x000f) | (value << 4) : (pair & 0xf000) | (value & 0xfff);
        v.Patch(at, LeBytes(pair, 2));
        break;
      }
      case FatType::kFat16: v.Patch(l.FatOffset(copy) + 2 * std::uint64_t{cluster}, LeBytes(value, 2)); break;
      case FatType::kFat32: {
        const std::uint64_t at = l.FatOffset(copy) + 4 * std::uint64_t{cluster};
        v.Patch(at, LeBytes((Le(v.Bytes(at, 4), 0, 4) & 0xf0000000) | value, 4));
        break;
      }
    }
  }
}

// Follows the FAT from first and stops at a value below 2 or past the last cluster, which covers
// free entries and end markers. It also stops at a cluster already seen, so a looped chain ends. A
// first of 0 gives an empty chain.
std::vector<std::uint32_t> RawChain(const FatVolume& v, std::uint32_t first) {
  const FatLayout l = ReadLayout(v);
  std::vector<std::uint32_t> chain;
  std::set<std::uint32_t> seen;
  for (std::uint32_t c = first; c >= 2 && c < l.clusters + 2 && seen.insert(c).second; c = FatEntry(v, c))
    chain.push_back(c);
  return chain;
}

namespace {

struct PlacedEntry {
  std::uint64_t offset;
  std::string bytes;
};

// Cluster 0 means the root directory: the fixed area on FAT12 and FAT16, and the chain from
// root_cluster on FAT32. Each 32-byte slot carries its offset in the volume, so a caller can patch
// it in place.
std::vector<PlacedEntry> PlacedEntries(const FatVolume& v, std::uint32_t cluster) {
  const FatLayout l = ReadLayout(v);
  std::vector<PlacedEntry> entries;
  auto add = [&](std::uint64_t at, std::uint64_t count) {
    const std::string data = v.Bytes(at, count);
    for (std::size_t i = 0; i + 32 <= data.size(); i += 32) entries.push_back({at + i, data.substr(i, 32)});
  };
  if (cluster == 0 && l.type != FatType::kFat32) {
    add(l.RootOffset(), std::uint64_t{l.root_entries} * 32);
    return entries;
  }
  for (std::uint32_t c : RawChain(v, cluster == 0 ? l.root_cluster : cluster)) add(l.ClusterOffset(c), l.ClusterBytes());
  return entries;
}

}  // namespace

std::vector<std::string> RawDirEntries(const FatVolume& v, std::uint32_t cluster) {
  std::vector<std::string> entries;
  for (PlacedEntry& e : PlacedEntries(v, cluster)) entries.push_back(std::move(e.bytes));
  return entries;
}

// Writes 0xa5 bytes over the lowest-numbered clusters whose FAT entry is 0, up to count of them.
// The FAT is left unchanged, so these clusters stay free. Fewer are filled when fewer are free.
void FillFreeClusters(const FatVolume& v, std::uint32_t count) {
  const FatLayout l = ReadLayout(v);
  const std::string filler(l.ClusterBytes(), '\xa5');
  for (std::uint32_t c = 2; c < l.clusters + 2 && count > 0; ++c) {
    if (FatEntry(v, c) != 0) continue;
    v.Patch(l.ClusterOffset(c), filler);
    --count;
  }
}

// path is relative to the root with '\' separators, as in "TREE\L2\B.TXT". Each component becomes
// its 11-byte short name and is matched only against short names in the directory found so far. A
// missing component gives nullopt, and so does an empty path.
std::optional<RawEntry> FindRawEntry(const FatVolume& v, std::string_view path) {
  const FatLayout l = ReadLayout(v);
  std::uint32_t dir = 0;
  std::optional<RawEntry> found;
  while (!path.empty()) {
    const std::size_t slash = path.find('\\');
    const std::string wanted = ShortName11(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    found.reset();
    for (const PlacedEntry& e : PlacedEntries(v, dir)) {
      // A first byte of 0 ends the directory, and the slots after it are not read.
      if (e.bytes[0] == '\0') break;
      const auto attr = static_cast<unsigned char>(e.bytes[11]);
      // Skips deleted entries (first byte 0xe5), long-name slots (attribute 0x0f) and volume
      // labels (bit 0x08).
      if (e.bytes[0] == '\xe5' || attr == 0x0f || (attr & 0x08)) continue;
      if (e.bytes.substr(0, 11) != wanted) continue;
      // The high 16 bits of the start cluster, at byte 20, count only on FAT32. The size is the
      // 32-bit value at byte 28.
      found = RawEntry{.offset = e.offset,
                       .bytes = e.bytes,
                       .cluster = Le(e.bytes, 26, 2) | (l.type == FatType::kFat32 ? Le(e.bytes, 20, 2) << 16 : 0),
                       .size = Le(e.bytes, 28, 4)};
      break;
    }
    if (!found) return found;
    // The next component is searched in this entry's cluster. A ".." entry holding 0 leads back to
    // the root, since PlacedEntries takes 0 to mean the root.
    dir = found->cluster;
  }
  return found;
}

}  // namespace zepho::e2e
