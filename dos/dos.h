// The DOS services the programs use, provided on a POSIX system.  Programs
// call only these; a drive table routes every path to the backend of its
// drive.  Failures come back as DOS error codes, never as exceptions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dos/shorttext.h"

namespace zepho::dos {

class FileHandle;  // an open file of some drive's backend
class Rewrite;     // a rewrite in progress on some drive's backend

using ErrorCode = std::uint16_t;
inline constexpr ErrorCode kOk = 0;
inline constexpr ErrorCode kFileNotFound = 2;
inline constexpr ErrorCode kPathNotFound = 3;
inline constexpr ErrorCode kTooManyOpenFiles = 4;
inline constexpr ErrorCode kAccessDenied = 5;
inline constexpr ErrorCode kInvalidHandle = 6;
inline constexpr ErrorCode kInvalidDrive = 15;
inline constexpr ErrorCode kNotSameDevice = 17;
inline constexpr ErrorCode kNoMoreFiles = 18;
inline constexpr ErrorCode kSharingViolation = 32;  // another program changed the file meanwhile
inline constexpr ErrorCode kLockViolation = 33;     // another program holds the directory's lock
inline constexpr ErrorCode kCriticalBase = 150;     // 150 + critical-error number
inline constexpr ErrorCode kWriteProtected = kCriticalBase + 0;
inline constexpr ErrorCode kDriveNotReady = kCriticalBase + 2;
inline constexpr ErrorCode kWriteFault = kCriticalBase + 10;
inline constexpr ErrorCode kReadFault = kCriticalBase + 11;

namespace attr {
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolume = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;
// What /H reaches, and a search mask that finds every directory.
inline constexpr std::uint8_t kSpecial = kReadOnly | kHidden | kSystem;
inline constexpr std::uint8_t kAnyDirectory = kSpecial | kDirectory;
// The bits a program may set on a file, and all six DOS attribute bits.
inline constexpr std::uint8_t kSettable = kSpecial | kArchive;
inline constexpr std::uint8_t kAll = kSettable | kVolume | kDirectory;
}  // namespace attr

// Longest full path the layer acts on; longer ones are refused, never cut.
inline constexpr std::size_t kMaxPath = 255;

// DOS file stamp: date in the high 16 bits, time in the low 16 bits.
using PackedDateTime = std::uint32_t;
PackedDateTime PackDateTime(int year, int month, int day, int hour, int minute, int second);
// Local time of a POSIX time, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58,
// seconds rounded down to even.
PackedDateTime PackedFromUnixTime(std::int64_t seconds);
struct DateTime {
  int year, month, day, hour, minute, second;
};
DateTime UnpackDateTime(PackedDateTime stamp);

struct FindRecord {
  std::uint8_t attr = 0;
  PackedDateTime stamp = 0;
  std::uint64_t size = 0;
  ShortText name{12};     // upper case, dot before a non-empty extension
  bool via_link = false;  // reached through a symbolic link: never walked into
  // With long names on (SetLongNames): the entry's own name where it is
  // not simply `name` as shown (InLocale); else empty.  The host name as
  // it is, or the VFAT long name on an image in UTF-8.
  std::string long_name;
};

// Whether long names are shown: searches then fill FindRecord::long_name.
// Off unless a program asks.
void SetLongNames(bool on);
bool LongNamesOn();
// Whether searches fill FindRecord::long_name to match names with, shown
// or not (exceptions are matched against long names too).
void SetLongNamesForMatching(bool on);
bool LongNamesFilled();

// Names typed the Linux way.  A typed name or pattern in the code page
// that is one of 8.3 matches 8.3 names; any other (too long, two dots, a
// character only long names allow: one the code page lacks or cannot
// upper-case) matches long names instead and is never cut.
bool IsShortPattern(std::string_view name);
// A long name against a typed pattern in the same encoding: case ignored,
// "*" any run of characters, "?" exactly one.  As in 8.3 patterns, a
// final "." stands for no extension ("NAME." is "NAME") and a final ".*"
// for any extension or none.
bool MatchLongName(std::string_view pattern, std::string_view long_name);

// State of one directory search; the backend keeps its own cursor in it.
class SearchCursor {
 public:
  virtual ~SearchCursor() = default;
  [[nodiscard]] virtual ErrorCode Next(FindRecord& out) = 0;
};
struct SearchState {
  std::unique_ptr<SearchCursor> cursor;
};

// Any error means no more entries.  `typed_name`, when given, is the
// last component of `spec` as the user typed it, in the locale's
// encoding: a name without wildcards then first names the entry whose
// long name is exactly that, and a long pattern is matched as typed.
// Without it the last component is matched as `spec` has it.
[[nodiscard]] ErrorCode FindFirstEntry(std::string_view spec, std::uint16_t mask, SearchState& state,
                                       FindRecord& out, std::string_view typed_name = {});
[[nodiscard]] ErrorCode FindNextEntry(SearchState& state, FindRecord& out);

[[nodiscard]] ErrorCode GetFileAttr(std::string_view path, std::uint8_t& attr);
[[nodiscard]] ErrorCode SetFileAttr(std::string_view path, std::uint8_t attr);
[[nodiscard]] ErrorCode EraseFile(std::string_view path);
// Erases a file also when it is read-only, hidden or system (/H).  A host
// file's mode and stored attributes are never changed for it: another
// name of the same file (a hard link) keeps them.
[[nodiscard]] ErrorCode EraseSpecialFile(std::string_view path);
[[nodiscard]] ErrorCode MakeDir(std::string_view path);

// Text files, line by line.
class TextReader {
 public:
  TextReader();
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  [[nodiscard]] ErrorCode Open(std::string_view path);
  // Next line without its end; false at the end of the data (Ctrl-Z or end
  // of file) or after a read error (see error()).  A line ends at CR LF, a
  // lone CR or a lone LF.  Lines are cut at 255 bytes, the rest skipped.
  bool ReadLine(ShortText& line);
  [[nodiscard]] ErrorCode error() const { return error_; }
  void Close();

 private:
  bool Fill();
  std::unique_ptr<FileHandle> file_;
  ErrorCode error_ = kOk;
  bool ended_ = false;
  std::size_t pos_ = 0, len_ = 0;
  std::unique_ptr<char[]> buf_;
};

class TextWriter {
 public:
  TextWriter();
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  // Creates or empties the file (attribute 0).  Never follows a link in the
  // last component.
  [[nodiscard]] ErrorCode Create(std::string_view path);
  void Write(std::string_view bytes);
  void WriteLine(std::string_view line);  // ends with CR LF
  // Flushes and closes; the first write or close error, or kOk.
  [[nodiscard]] ErrorCode Close();

 private:
  void FlushBuffer();
  std::unique_ptr<FileHandle> file_;
  ErrorCode error_ = kOk;
  std::string buf_;
};

// Rewrites a file in one step: the new content is written to a temporary
// file of the same directory, created new (never through a link of that
// name), which then takes the old file's place with its mode, owner and
// group.  The old file is never read or replaced through a symbolic link
// (kAccessDenied), rewrites of one directory by these programs wait for
// each other, and a file that changed since it was opened is not replaced
// (Commit gives kSharingViolation: start again from the new content),
// except that lines another program appended meanwhile can be taken over.
// Dropped unfinished, the old file stays as it was.
class FileRewrite {
 public:
  FileRewrite();
  ~FileRewrite();
  FileRewrite(const FileRewrite&) = delete;
  FileRewrite& operator=(const FileRewrite&) = delete;
  [[nodiscard]] ErrorCode Begin(std::string_view path, std::string_view temp_path);
  // Up to `n` bytes of the old file; got 0 at its end.
  [[nodiscard]] ErrorCode Read(char* buf, std::size_t n, std::size_t& got);
  void Write(std::string_view bytes);
  // The new content takes the old file's place with the attributes `attr`;
  // with `remove` both files go instead.  With `take_appended`, what was
  // appended to the old file since it was read is copied to the end of the
  // new content as it is (and the file is then never removed).
  [[nodiscard]] ErrorCode Commit(std::uint8_t attr, bool remove, bool take_appended);
  void Abandon();

 private:
  std::unique_ptr<Rewrite> rewrite_;
  ErrorCode error_ = kOk;
  std::string buf_;
};

// A file of bytes: length, position, one-byte reads, truncation.
class ByteFile {
 public:
  ByteFile();
  ~ByteFile();
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;
  [[nodiscard]] ErrorCode Open(std::string_view path, bool writable);
  [[nodiscard]] ErrorCode Length(std::uint64_t& length);
  [[nodiscard]] ErrorCode Seek(std::uint64_t position);
  [[nodiscard]] ErrorCode ReadByte(std::uint8_t& byte);
  // Up to `n` bytes from the current position; fewer only at the end.
  [[nodiscard]] ErrorCode Read(char* buf, std::size_t n, std::size_t& got);
  // Ends the file at the current position.
  [[nodiscard]] ErrorCode Truncate();
  [[nodiscard]] ErrorCode Close();

 private:
  std::unique_ptr<FileHandle> file_;
};

// Keyboard.
enum class KeyFunction {
  kReadCheckBreak,  // 08h: waits, Ctrl-C ends the program with 255
  kRead,            // 07h: waits, Ctrl-C returned as 3
  kDirect,          // 06h: does not wait
};
inline constexpr int kNoKey = -1;       // 06h: nothing typed
inline constexpr int kEndOfInput = -2;  // standard input is exhausted
// One byte without echo; an extended key gives 0, then its code.
int ReadKey(KeyFunction fn);
// Waits up to `timeout_ms` (negative: no limit) for a key or the end of
// input; true when ReadKey would not wait.
bool WaitForKeyOrTimeout(int timeout_ms);
// Keeps a terminal on standard input in raw mode across several key reads
// (a wait made of many short polls); restored when it goes, and on every
// way out of the program.
class RawKeyboard {
 public:
  RawKeyboard();
  ~RawKeyboard();
  RawKeyboard(const RawKeyboard&) = delete;
  RawKeyboard& operator=(const RawKeyboard&) = delete;

 private:
  bool mine_ = false;
};
// ZPICK's Ctrl-Break: SIGINT drops the type-ahead and hands byte 3 to the
// next key read instead of ending the program.
void SetBreakDeliversKey(bool on);

// Clock and system.
struct DosTime {
  int hour, minute, second, hundredths;
};
DosTime GetTime();
struct CountryInfo {
  int date_order;  // 0 month-day-year, 1 day-month-year, 2 year-month-day
  char date_separator;
  char time_separator;
};
CountryInfo GetCountryInfo();
struct ScreenInfo {
  bool answered;  // an adapter that reports its rows
  int rows;
};
ScreenInfo ProbeScreen();

// A path as typed, made ready to act on: expanded as ExpandPath does,
// with every directory on the way that exists named by its 8.3 name,
// found by the rules for typed names (an exact long name first, then the
// 8.3 name, then a long name of any case that only one directory has);
// from the first one that is not found the rest stays as ExpandPath
// gives it.  `typed` is in the code page, `local` the same text as typed
// in the locale's encoding.
struct TypedPath {
  std::string full;        // expanded; its last component as ExpandPath gives it
  std::string local_name;  // the last component as typed, case kept
};
TypedPath ResolveTypedPath(std::string_view typed, std::string_view local);
// The last component of the expansion of `local` (as typed, in the
// locale's encoding), case kept: what ExpandPath's last component is.
std::string TypedLastComponent(std::string_view local);

// Drives and directories.
int CurrentDrive();  // 0 = A:
// 1 = A:, 0 the current drive; false for an invalid drive, and for the
// current drive when the working directory gives it no current directory.
bool CurrentDir(int drive_number, std::string& dir);
// Whether that is why CurrentDir says false, and the reason in words (empty
// when the current drive has its current directory).
bool HasNoCurrentDir(int drive_number);
std::string NoCurrentDirReason();
// Whether an expanded DOS directory (C:\, C:\LINK\) is the host's root
// directory / itself: the root of a drive mapped to it, or a directory
// reached through a link to it.
bool IsHostRootDir(std::string_view dos_dir);

// Command line and environment.
int ArgCount();
std::string ArgText(int index);  // 1-based; empty out of range; never cut
// The same argument as typed, in the locale's encoding: nothing of it is
// lost where the code page lacks a character.
std::string ArgLocalText(int index);
std::string CommandTail();  // the arguments joined by single blanks
ShortText GetEnvVar(std::string_view name);

// Console output: CR LF line ends; flushed at once on a terminal, buffered
// into files and pipes (flushed before every key read and at exit).
void Write(std::string_view text);
void Write(char c);
void WriteLine(std::string_view text = {});
void Flush();
// A name, path or label read from disk as it may be shown: in the
// locale's encoding (InLocale), and at a terminal with every control byte
// (0-31, 127, and the C1 controls: 128-159 outside a UTF-8 locale, U+0080
// to U+009F in one) as "?", so that no file can drive the terminal; into
// a file or pipe no byte is replaced.
std::string Shown(std::string_view from_disk);
// Other text from disk the same way, but taken as it is (a description,
// a host name): its bytes are not converted.
std::string ShownLocal(std::string_view text);

// Names on drives are bytes of an OEM code page (ZEPHO_CODEPAGE, 437 when
// unset).  In a UTF-8 locale the layer converts them where they meet Linux:
// the command line, the terminal, host file names.  In any other locale
// bytes pass unchanged.
bool CodePageActive();
// Code-page text in the locale's encoding (as it is when inactive).
std::string InLocale(std::string_view oem);
// Text in the locale's encoding as code-page bytes; false when it is not
// valid UTF-8 or has a character the code page lacks (as it is when
// inactive).
bool FromLocale(std::string_view text, std::string& oem);
// The upper case of a name's byte: 'a' to 'z', and with a code page active
// the pairs of the code page's own case table.
unsigned char UpperNameByte(unsigned char c);

// A problem DOS could not have had: one line on standard error after the
// output so far ("zlist: text"); standard output is left as it is.  At a
// terminal its control bytes show as "?", as in Shown.
void ReportProblem(std::string_view text);
// How many problems have been said so far.
std::size_t ProblemCount();
// Why the last failed service failed, where more is known than its DOS
// error code.  Every service that names a path starts without a note; the
// backend notes the first refusal it meets.
enum class Refusal : std::uint8_t {
  kNone,
  kReadOnlyAttribute,
  kReadOnlyDisk,  // an image opened read-only, or a read-only medium
  kPermission,    // the Linux file permissions
  kImmutable,     // chattr +i or +a
  kReadOnlyFileSystem,
  kExists,
  kRootDirectoryFull,
  kDiskFull,
  kNotShortName,
  kOther,
};
struct FailureNote {
  Refusal cause = Refusal::kNone;
  std::string text;  // the reason in words, host paths as they are
};
const FailureNote& LastFailure();
// Why a path finds nothing where the drive table can tell: its drive letter
// is not mapped (and which are), or a directory on the way does not exist
// (the first one missing).  Empty when neither holds.  `full` is an
// expanded DOS path; its last component is not looked at.
std::string MissingPathReason(std::string_view full);
// A typed name that found nothing and looks like a DOS path whose
// backslashes a Linux shell removed (C:TMPDOS): the advice to quote, with
// the quoted form meant where the directories on the drive show it.  Empty
// when it does not look like one.  `local` is as typed, in the locale's
// encoding.
std::string ShellQuotingHint(std::string_view local);

// Runs `hook` once when the program ends normally (ExitProgram with code
// 0), before the last output is written: for closing lines on standard error.
void AtExit(std::function<void()> hook);

// Start-up: arguments, drive table, signal handling.  Refuses a malformed
// drive table with one line and exit code 255.
void Startup(int argc, char** argv, std::string_view program_name);
[[noreturn]] void ExitProgram(int code);

}  // namespace zepho::dos
