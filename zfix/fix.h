// ZFIX's action: cutting the run of Ctrl-Z end markers off the end of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/dos.h"
#include "lib/action_driver.h"

namespace zepho::zfix {

inline constexpr char kEndMarker = 26;  // Ctrl-Z
// The backward search reads whole blocks of this size, aligned in the file,
// so a long run of markers costs few reads.
inline constexpr std::size_t kStripBlock = 4096;

// What the search and the cut need of an open file.
class MarkedFile {
 public:
  virtual ~MarkedFile() = default;
  [[nodiscard]] virtual dos::ErrorCode Seek(std::uint64_t position) = 0;
  // Up to `n` bytes from the current position; fewer only at the end.
  [[nodiscard]] virtual dos::ErrorCode Read(char* buf, std::size_t n, std::size_t& got) = 0;
  // Ends the file at the current position.
  [[nodiscard]] virtual dos::ErrorCode Truncate() = 0;
};

// An open ByteFile seen through MarkedFile.
class MarkedByteFile : public MarkedFile {
 public:
  explicit MarkedByteFile(dos::ByteFile& file) : file_(file) {}
  [[nodiscard]] dos::ErrorCode Seek(std::uint64_t position) override { return file_.Seek(position); }
  [[nodiscard]] dos::ErrorCode Read(char* buf, std::size_t n, std::size_t& got) override {
    return file_.Read(buf, n, got);
  }
  [[nodiscard]] dos::ErrorCode Truncate() override { return file_.Truncate(); }

 private:
  dos::ByteFile& file_;
};

// Where a file of `length` bytes is to end: just after its last byte that
// is not a Ctrl-Z (`length` itself when it ends in none, 0 when it is all
// markers).  False when a read fails or comes up short.
bool FindCut(MarkedFile& file, std::uint64_t length, std::uint64_t& cut);

// Examines one selected file, strips it if needed, reports it and counts it
// (totals.fixed_files, totals.checked_files).  A file that cannot be
// fixed sets stop_after_directory, which ends the run after the current
// file specification.
void ActOnFile(ActionRun& run, const std::string& full_name, const dos::FindRecord& entry);

// "   1 file fixed out of 7 checked"
std::string Summary(const ActionRun& run);

// ZFIX as the action driver runs it: help, question, action, summary.
const ActionProgram& Program();

}  // namespace zepho::zfix
