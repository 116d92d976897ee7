#include "winsim/kernel/json_log.h"

#include "winsim/kernel/host_file.h"
#include "winsim/kernel/utf8.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace winsim::logs {

namespace {

struct Folder {
    std::mutex lock;
    // Shared, so that an append under way keeps the folder open while another thread uninstalls it.
    std::shared_ptr<const kernel::UniqueFd> fd;
};

Folder& folder() {
    static Folder f;
    return f;
}

std::shared_ptr<const kernel::UniqueFd> installed() {
    auto& f = folder();
    std::lock_guard guard(f.lock);
    return f.fd;
}

std::atomic<WriteFunction> chosen_write{nullptr};

ssize_t write_some(int fd, const void* data, std::size_t size) {
    const WriteFunction write = chosen_write.load();
    return write ? write(fd, data, size) : ::write(fd, data, size);
}

// Writes all of `bytes`, going on after a short write; false at the first failure.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write_some(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The advisory lock every winsim process takes on a log while it appends: the length read
// under it is where this line starts, so cutting back to it cannot cut another's line.
class AppendLock {
public:
    explicit AppendLock(int fd) : fd_(fd) {
        int result;
        do {
            result = ::flock(fd_, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        held_ = result == 0;
    }
    ~AppendLock() {
        if (held_) ::flock(fd_, LOCK_UN);
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;
    bool held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

// A line lands whole or not at all: a short or failed write is cut back to the length the
// log had before it. A last line left without its end (a run that died while writing) is
// ended first, so that this line starts on a line of its own.
bool append_whole(int folder_fd, std::string_view log, const std::string& line) {
    int error = 0;
    const std::string name(log);
    kernel::UniqueFd file =
        kernel::open_regular_at(folder_fd, name.c_str(), O_RDWR | O_APPEND | O_CREAT, 0644, error);
    if (!file) return false;
    AppendLock lock(file.get());
    if (!lock.held()) return false;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return false;
    const off_t before = st.st_size;
    std::string bytes;
    if (before > 0) {
        char last = '\n';
        if (::pread(file.get(), &last, 1, before - 1) != 1) return false;
        if (last != '\n') bytes = '\n';
    }
    bytes += line;
    if (!write_all(file.get(), bytes)) {
        // Nothing of this line may stay; the errno of the write is what the caller reports.
        const int saved = errno;
        int result;
        do {
            result = ::ftruncate(file.get(), before);
        } while (result != 0 && errno == EINTR);
        errno = saved;
        return false;
    }
    return true;
}

}  // namespace

void install(const std::filesystem::path& path) {
    int error = 0;
    auto opened = std::make_shared<kernel::UniqueFd>(kernel::open_folder_at(AT_FDCWD, path.c_str(), error));
    if (!*opened) {
        throw std::runtime_error("cannot use " + path.string() + ": " +
                                 kernel::why_unusable(error, true));
    }
    auto& f = folder();
    std::lock_guard guard(f.lock);
    f.fd = std::move(opened);
}

void uninstall() {
    std::shared_ptr<const kernel::UniqueFd> old;  // closed outside the lock
    auto& f = folder();
    std::lock_guard guard(f.lock);
    old.swap(f.fd);
}

void set_write_for_testing(WriteFunction write) { chosen_write.store(write); }

std::string text(std::wstring_view wide) { return kernel::narrow(wide); }

std::string hex(uint32_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "0x%x", static_cast<unsigned>(value));
    return digits;
}

std::string line(const Record& record) {
    return record.dump(-1, ' ', false, Record::error_handler_t::replace);
}

bool append(std::string_view log, const Record& record) {
    const auto fd = installed();
    if (!fd) return true;
    return append_whole(fd->get(), log, line(record) + '\n');
}

}  // namespace winsim::logs
