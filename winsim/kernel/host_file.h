// Host files the machine owns, opened relative to a folder it holds open and never through
// a link, so that what is put at a name after it was checked cannot lead out of the machine.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

namespace winsim::kernel {

// One host file descriptor, closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opens the folder `name` in `folder` (AT_FDCWD for the current one) without following a
// link; the errno in `error` when it fails (ELOOP for a link, ENOTDIR for anything else).
UniqueFd open_folder_at(int folder, const char* name, int& error);

// Opens the folder at `relative` (names joined by '/') below `folder` in one call, refusing a
// link anywhere on the way and any way out of `folder`. Nothing, with the errno in `error`,
// when it fails or the host cannot resolve paths so (ENOSYS): the caller then walks name by name.
UniqueFd open_folder_beneath(int folder, const char* relative, int& error);

// Opens `name` in `folder` as a regular file with `flags` (O_CREAT and O_APPEND as the
// caller asks), never through a link, and without blocking on a pipe or a device: anything
// but a regular file is refused with EINVAL (or the open's own errno).
UniqueFd open_regular_at(int folder, const char* name, int flags, mode_t mode, int& error);

// Why a name the machine keeps a folder (or a file) at cannot be used, from the errno of
// the open above, for a message "cannot use PATH: WHY".
std::string why_unusable(int error, bool folder);

}  // namespace winsim::kernel
