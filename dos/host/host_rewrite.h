// A rewrite of a host file through a temporary file of its directory,
// safe against other writers: the directory's lock among our programs,
// the check that the old file is unchanged, and lines appended meanwhile
// kept.
#pragma once

#include <memory>
#include <string>

#include "dos/drive.h"
#include "dos/host/dir_tree.h"

namespace zepho::dos::host {

// Starts the rewrite of the entry `old_host` of `node` (whose descriptor
// is open) through `temp_host`: takes the lock, opens the old file and
// creates the temporary one.  `out` is set only on success.
[[nodiscard]] ErrorCode StartHostRewrite(DirTree& tree, DirNode* node, std::string old_host,
                                         std::string temp_host, std::unique_ptr<Rewrite>& out);

}  // namespace zepho::dos::host
