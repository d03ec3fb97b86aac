// Lines on standard error where the DOS answer is silence or a bare word:
// what a typed path did not find, and why a change failed.  Standard output
// is never touched, and each cause is said once, not once per file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace zepho {

enum class Change { kDelete, kFix, kPassOver, kCreate };

// The directory of a typed path is missing, or its drive is not mapped:
// says which; true when it did (or had already said it).
bool SayMissingPath(std::string_view full);
// A typed name found nothing: the quoting advice where it looks like a
// path whose backslashes a Linux shell removed.  `local` is as typed.
void SayNothingFound(std::string_view local);
// A change to `full` (an expanded DOS path) failed with `error`: why, from
// the drive's note, else from the error.
void SayRefused(Change change, std::string_view full, dos::ErrorCode error,
                const dos::FailureNote& note = dos::LastFailure());
// The DESCRIPT.ION of `dir` could not be rid of the lines of the deleted
// files whose keys are `keys` (DescriptionKey): which stay, and why.
void SayDescriptionsOwed(std::string_view dir, const std::vector<std::string>& keys, dos::ErrorCode error);
// A search of `spec` ended on `error`: said when it is a failure, not the
// end of the entries, and no drive has said anything since `problems`
// (dos::ProblemCount() when the search began).
void SaySearchFailed(std::string_view spec, dos::ErrorCode error, std::size_t problems);

}  // namespace zepho
