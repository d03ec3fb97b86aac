#include "lib/problems.h"

#include <set>
#include <string>
#include <utility>

namespace zepho {

namespace {

// What has been said, so that a cause is said once.
std::set<std::string>& SaidTexts() {
  static std::set<std::string> said;
  return said;
}

bool SayOnce(const std::string& text) {
  if (!SaidTexts().insert(text).second) return false;
  dos::ReportProblem(text);
  return true;
}

const char* Failed(Change change) {
  switch (change) {
    case Change::kDelete:
      return " could not be deleted: ";
    case Change::kFix:
      return " could not be ZFixed: ";
    case Change::kPassOver:
      return " was passed over: ";
    case Change::kCreate:
      return " could not be created: ";
  }
  return ": ";
}

// The reason a DOS error gives where the drive noted none.
std::string ReasonOf(dos::ErrorCode error, std::string_view full) {
  switch (error) {
    case dos::kFileNotFound:
    case dos::kPathNotFound:
    case dos::kInvalidDrive: {
      if (full.size() > dos::kMaxPath) return "the path is longer than 255 characters";
      std::string missing = dos::MissingPathReason(full);
      if (!missing.empty()) return missing;
      return error == dos::kFileNotFound ? "it is no longer there" : "the path was not found";
    }
    case dos::kWriteProtected:
      return "the disk is write-protected";
    case dos::kSharingViolation:
      return "another program changed it meanwhile";
    case dos::kLockViolation:
      return "another program holds its directory's lock";
    case dos::kWriteFault:
      return "a write to the disk failed";
    case dos::kReadFault:
      return "a read from the disk failed";
    case dos::kDriveNotReady:
      return "the drive is not ready";
    case dos::kTooManyOpenFiles:
      return "too many files are open";
    default:
      return "access was denied";
  }
}

}  // namespace

bool SayMissingPath(std::string_view full) {
  const std::string reason = dos::MissingPathReason(full);
  if (reason.empty()) return false;
  SayOnce(dos::InLocale(full) + ": " + reason);
  return true;
}

void SayNothingFound(std::string_view local) {
  const std::string hint = dos::ShellQuotingHint(local);
  if (!hint.empty()) SayOnce(hint);
}

void SayRefused(Change change, std::string_view full, dos::ErrorCode error, const dos::FailureNote& note) {
  // A drive that is not ready has said why when it was first used.
  if (note.cause == dos::Refusal::kNone && error == dos::kDriveNotReady) return;
  // Once per kind of change and cause: the first file names it for all.
  // Without a note the reason itself is the cause.
  static std::set<std::pair<int, std::string>> causes;
  std::string reason = note.cause == dos::Refusal::kNone ? ReasonOf(error, full) : note.text;
  const std::string cause =
      note.cause == dos::Refusal::kNone ? reason : std::to_string(static_cast<int>(note.cause));
  if (!causes.emplace(static_cast<int>(change), cause).second) return;
  if (note.cause == dos::Refusal::kReadOnlyAttribute && change == Change::kDelete)
    reason += " (/H deletes it too)";
  dos::ReportProblem(dos::InLocale(full) + Failed(change) + reason);
}

void SayDescriptionsOwed(std::string_view dir, const std::vector<std::string>& keys, dos::ErrorCode error) {
  std::string names;
  for (std::size_t i = 0; i < keys.size() && i < 3; ++i) {
    if (i > 0) names += ", ";
    names += keys[i].substr(0, keys[i].size() - 1);  // without the key's blank
  }
  if (keys.size() > 3) names += ", ...";
  const dos::FailureNote& note = dos::LastFailure();
  const std::string path = std::string(dir) + "DESCRIPT.ION";
  SayOnce(dos::InLocale(path) + " still describes " + std::to_string(keys.size()) +
          (keys.size() == 1 ? " deleted file (" : " deleted files (") + dos::InLocale(names) +
          "): " + (note.cause == dos::Refusal::kNone ? ReasonOf(error, path) : note.text));
}

void SaySearchFailed(std::string_view spec, dos::ErrorCode error, std::size_t problems) {
  // A drive that is not ready has said why when it was first used.
  if (error == dos::kOk || error == dos::kNoMoreFiles || error == dos::kFileNotFound ||
      error == dos::kPathNotFound || error == dos::kDriveNotReady || dos::ProblemCount() != problems)
    return;
  SayOnce("the search for " + dos::InLocale(spec) + " ended early: " + ReasonOf(error, spec));
}

}  // namespace zepho
