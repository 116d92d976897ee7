#include "winsim/files/share_locks.h"

#include <winsim/api/errors.h>
#include <winsim/api/files.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace winsim::files {

namespace fs = std::filesystem;

namespace {

// The rights Windows weighs against share modes, and the share flag each needs from others.
struct Kind {
    ACCESS_MASK rights;
    DWORD share;
};
constexpr Kind kKinds[] = {{FILE_READ_DATA | FILE_EXECUTE, FILE_SHARE_READ},
                           {FILE_WRITE_DATA | FILE_APPEND_DATA, FILE_SHARE_WRITE},
                           {DELETE, FILE_SHARE_DELETE}};
constexpr int kKindCount = 3;
// Per object: slot k held while some handle has kind k of access, slot 3 + k while one refuses
// to share it. Byte 0 is the machine-wide lock under which a check and its take are one step.
constexpr off_t kSlotsPerObject = 8;
constexpr off_t kFirstObject = kSlotsPerObject;

off_t object_base(const struct stat& st) {
    // Inode and device folded into 56 bits, so the offsets stay far below off_t's limit.
    const uint64_t key =
        (static_cast<uint64_t>(st.st_ino) ^ (static_cast<uint64_t>(st.st_dev) * 0x9E3779B97F4A7C15ull)) &
        ((uint64_t{1} << 56) - 1);
    return kFirstObject + static_cast<off_t>(key) * kSlotsPerObject;
}

bool lock(int fd, int command, short type, off_t at) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    for (;;) {
        if (fcntl(fd, command, &l) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Whether some other descriptor holds any lock on the slot.
Result<bool> slot_taken(int fd, off_t at) {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &l) != 0) return Refusal{ERROR_CANT_ACCESS_FILE};
    return l.l_type != F_UNLCK;
}

bool weighed(ACCESS_MASK access) {
    for (const Kind& kind : kKinds)
        if (access & kind.rights) return true;
    return false;
}

}  // namespace

ShareLocks::ShareLocks(fs::path machine_directory) : file_(machine_directory / kShareLockFile) {
    int error = 0;
    if (!kernel::open_regular_at(AT_FDCWD, file_.c_str(), O_RDWR | O_CREAT, 0644, error)) {
        if (error == EINVAL) throw std::runtime_error(file_.string() + " is not a regular file");
        throw std::runtime_error("cannot open " + file_.string());
    }
}

Result<ShareHold> ShareLocks::take(const fs::path& host, ACCESS_MASK access, DWORD share) const {
    return decide(host, access, share, true);
}

DWORD ShareLocks::check(const fs::path& host, ACCESS_MASK access, DWORD share) const {
    return decide(host, access, share, false).error();
}

Result<ShareHold> ShareLocks::decide(const fs::path& host, ACCESS_MASK access, DWORD share, bool keep) const {
    if (!weighed(access)) return ShareHold{};
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) return Refusal{ERROR_FILE_NOT_FOUND};
    int error = 0;
    ShareHold hold = kernel::open_regular_at(AT_FDCWD, file_.c_str(), O_RDWR, 0, error);
    if (!hold) return Refusal{ERROR_CANT_ACCESS_FILE};
    const int fd = hold.get();

    if (!lock(fd, F_OFD_SETLKW, F_WRLCK, 0)) return Refusal{ERROR_CANT_ACCESS_FILE};
    const off_t base = object_base(st);
    DWORD answer = ERROR_SUCCESS;
    for (int k = 0; k < kKindCount && !answer; ++k) {
        const Kind& kind = kKinds[k];
        // What this open does must be shared by every handle, and what it refuses to share
        // must be done by none.
        const bool refused_by_others = access & kind.rights;
        const bool refused_to_others = !(share & kind.share);
        for (const auto& [applies, slot] :
             {std::pair{refused_by_others, base + kKindCount + k}, std::pair{refused_to_others, base + k}}) {
            if (!applies) continue;
            auto taken = slot_taken(fd, slot);
            if (!taken) {
                answer = taken.error();
                break;
            }
            if (*taken) {
                answer = ERROR_SHARING_VIOLATION;
                break;
            }
        }
    }
    for (int k = 0; k < kKindCount && !answer && keep; ++k) {
        if ((access & kKinds[k].rights) && !lock(fd, F_OFD_SETLK, F_RDLCK, base + k))
            answer = ERROR_CANT_ACCESS_FILE;
        if (!(share & kKinds[k].share) && !lock(fd, F_OFD_SETLK, F_RDLCK, base + kKindCount + k))
            answer = ERROR_CANT_ACCESS_FILE;
    }
    lock(fd, F_OFD_SETLK, F_UNLCK, 0);
    if (answer) return Refusal{answer};
    if (!keep) return ShareHold{};
    return hold;
}

}  // namespace winsim::files
