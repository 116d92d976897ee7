// Share modes between every process of one machine. Each handle that reads, writes or deletes
// holds shared locks on byte slots of one lock file in the machine directory, keyed by the host
// object's inode: what it may do and what it refuses others. The locks belong to a descriptor
// of that file that only the handle holds (open file description locks), so they go when the
// handle closes or its process dies, and never stand after a crash.
#pragma once

#include "winsim/kernel/host_file.h"
#include "winsim/kernel/result.h"

#include <winsim/api/security.h>

#include <filesystem>
#include <string_view>

namespace winsim::files {

// The lock file's name in the machine directory.
inline constexpr std::string_view kShareLockFile = "shares.lock";

// The descriptor whose locks are one handle's share modes; closing it releases them.
using ShareHold = kernel::UniqueFd;

class ShareLocks {
public:
    // Makes the lock file when missing; throws std::runtime_error when it cannot be opened or
    // is not a regular file.
    explicit ShareLocks(std::filesystem::path machine_directory);

    // An open of the object at `host` (never followed) asking `access` with `share`, against
    // every handle of every process: its hold, or ERROR_SHARING_VIOLATION. An open that neither
    // reads, writes nor deletes is never refused and refuses nobody, as on Windows.
    Result<ShareHold> take(const std::filesystem::path& host, ACCESS_MASK access, DWORD share) const;
    // Whether such an open could be taken now, holding nothing (deleting by name).
    DWORD check(const std::filesystem::path& host, ACCESS_MASK access, DWORD share) const;

private:
    Result<ShareHold> decide(const std::filesystem::path& host, ACCESS_MASK access, DWORD share,
                             bool keep) const;
    std::filesystem::path file_;
};

}  // namespace winsim::files
