#include "winsim/kernel/host_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace winsim::kernel {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

UniqueFd open_folder_at(int folder, const char* name, int& error) {
    int fd;
    do {
        fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    return UniqueFd(fd);
}

UniqueFd open_folder_beneath(int folder, const char* relative, int& error) {
#ifdef SYS_openat2
    // Once refused as unknown, never asked again: the walk by names answers the same.
    static std::atomic<bool> unknown{false};
    if (!unknown.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        long fd;
        do {
            fd = ::syscall(SYS_openat2, folder, relative, &how, sizeof how);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            error = 0;
            return UniqueFd(static_cast<int>(fd));
        }
        error = errno;
        if (error == ENOSYS) unknown.store(true, std::memory_order_relaxed);
        return {};
    }
#endif
    (void)folder;
    (void)relative;
    error = ENOSYS;
    return {};
}

UniqueFd open_regular_at(int folder, const char* name, int flags, mode_t mode, int& error) {
    // O_NONBLOCK so that a pipe or a device at the name answers at once instead of waiting for
    // a reader; it is taken off again once the file is known to be a regular one.
    int fd;
    do {
        fd = ::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return {};
    }
    UniqueFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
        return {};
    }
    if (!(flags & O_NONBLOCK)) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
            error = errno;
            return {};
        }
    }
    error = 0;
    return file;
}

std::string why_unusable(int error, bool folder) {
    if (error == ELOOP) return "a link, which the machine does not follow";
    if (folder && error == ENOTDIR) return "not a folder";
    // A pipe, a socket or a device at a file's name, or a folder there.
    if (!folder && (error == EINVAL || error == ENXIO || error == EISDIR)) return "not a file";
    return std::strerror(error);
}

}  // namespace winsim::kernel
