#include "winsim/kernel/json_log.h"

#include "winsim/kernel/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>

namespace winsim::logs {

namespace {

struct Folder {
    std::mutex lock;
    std::optional<std::filesystem::path> path;
};

Folder& folder() {
    static Folder f;
    return f;
}

std::optional<std::filesystem::path> installed() {
    auto& f = folder();
    std::lock_guard guard(f.lock);
    return f.path;
}

// O_APPEND makes each write land at the end as one piece; a short write would tear the
// line, so it counts as a failure. A link planted at the log's name is not written through.
bool append_whole(const std::filesystem::path& file, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    ssize_t written;
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    const bool closed = ::close(fd) == 0;
    return closed && written == static_cast<ssize_t>(bytes.size());
}

}  // namespace

void install(std::filesystem::path path) {
    auto& f = folder();
    std::lock_guard guard(f.lock);
    f.path = std::move(path);
}

void uninstall() {
    auto& f = folder();
    std::lock_guard guard(f.lock);
    f.path.reset();
}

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
    const auto path = installed();
    if (!path) return true;
    return append_whole(*path / log, line(record) + '\n');
}

}  // namespace winsim::logs
