#include "winsim/kernel/sections.h"

#include "winsim/kernel/resources.h"

#include <winsim/api/kernel.h>

#include <cerrno>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winsim::kernel {

namespace {

struct View {
    std::shared_ptr<Section> section;  // a view keeps its section, as on Windows
    std::size_t length = 0;
    bool copy = false;
};

// The host files that this process's sections are made of, each marked by its section while it lives.
struct MappedFiles {
    std::mutex lock;
    std::multimap<std::pair<dev_t, ino_t>, std::weak_ptr<const void>> files;
};

// Never destroyed: a file opened by a thread still running as the process exits finds it whole.
MappedFiles& mapped_files() {
    static MappedFiles* const m = new MappedFiles;
    return *m;
}

struct Views {
    std::mutex lock;
    std::map<const void*, View> views;
};

Views& views() {
    static Views v;
    return v;
}

}  // namespace

DWORD make_section_memory(Section& section, ULONGLONG size) {
    const int fd = ::memfd_create("winsim-section", MFD_CLOEXEC);
    if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
    if (size > static_cast<ULONGLONG>(INT64_MAX) || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return ERROR_COMMITMENT_LIMIT;
    }
    section.fd = fd;
    section.size = size;
    return ERROR_SUCCESS;
}

DWORD make_file_section_memory(Section& section, int fd, ULONGLONG size, bool may_extend) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
    const auto length = static_cast<ULONGLONG>(st.st_size);
    if (size == 0) {
        if (length == 0) return ERROR_FILE_INVALID;
        size = length;
    }
    if (size > static_cast<ULONGLONG>(INT64_MAX)) return ERROR_NOT_ENOUGH_MEMORY;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return ERROR_NOT_ENOUGH_MEMORY;
    if (size > length) {
        // A section that can be written takes the file up to its size; any other would map
        // bytes the file does not have.
        if (!may_extend) {
            ::close(own);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        if (::ftruncate(own, static_cast<off_t>(size)) != 0) {
            const int error = errno;
            ::close(own);
            return error == ENOSPC || error == EFBIG ? DWORD{ERROR_DISK_FULL}
                                                     : DWORD{ERROR_NOT_ENOUGH_MEMORY};
        }
    }
    auto mark = std::make_shared<int>(0);
    {
        auto& m = mapped_files();
        std::lock_guard guard(m.lock);
        for (auto it = m.files.begin(); it != m.files.end();)
            it = it->second.expired() ? m.files.erase(it) : ++it;
        m.files.emplace(std::pair{st.st_dev, st.st_ino}, mark);
    }
    section.fd = own;
    section.size = size;
    section.file_mark = std::move(mark);
    return ERROR_SUCCESS;
}

bool maps_file(dev_t device, ino_t inode) {
    auto& m = mapped_files();
    std::lock_guard guard(m.lock);
    const auto [first, last] = m.files.equal_range({device, inode});
    for (auto it = first; it != last; ++it)
        if (!it->second.expired()) return true;
    return false;
}

DWORD map_view(const std::shared_ptr<Section>& section, const ViewRequest& request, void*& address) {
    if (request.offset % kAllocationGranularity) return ERROR_MAPPED_ALIGNMENT;
    if (request.offset >= section->size) return ERROR_ACCESS_DENIED;
    const ULONGLONG left = section->size - request.offset;
    const ULONGLONG bytes = request.bytes ? request.bytes : left;
    if (bytes > left) return ERROR_ACCESS_DENIED;
    int protection = PROT_READ;
    if (request.write || request.copy) protection |= PROT_WRITE;
    if (request.execute) protection |= PROT_EXEC;
    void* mapped =
        ::mmap(nullptr, static_cast<std::size_t>(bytes), protection, request.copy ? MAP_PRIVATE : MAP_SHARED,
               section->fd, static_cast<off_t>(request.offset));
    if (mapped == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
    auto& v = views();
    std::lock_guard guard(v.lock);
    v.views[mapped] = {section, static_cast<std::size_t>(bytes), request.copy};
    resources::acquire_bytes(resources::Kind::MappedView, reinterpret_cast<resources::Id>(mapped),
                             static_cast<std::size_t>(bytes));
    address = mapped;
    return ERROR_SUCCESS;
}

bool unmap_view(const void* address) {
    View view;
    {
        auto& v = views();
        std::lock_guard guard(v.lock);
        // Any address inside a view names it, as on Windows.
        auto it = v.views.upper_bound(address);
        if (it == v.views.begin()) return false;
        --it;
        const auto* base = static_cast<const BYTE*>(it->first);
        if (static_cast<const BYTE*>(address) >= base + it->second.length) return false;
        address = it->first;
        view = std::move(it->second);
        v.views.erase(it);
        resources::release(resources::Kind::MappedView, reinterpret_cast<resources::Id>(address));
    }
    ::munmap(const_cast<void*>(address), view.length);
    return true;
}

DWORD flush_view(const void* address, SIZE_T bytes) {
    auto& v = views();
    std::lock_guard guard(v.lock);  // the view stays mapped while it is written out
    auto it = v.views.upper_bound(address);
    if (it == v.views.begin()) return ERROR_INVALID_ADDRESS;
    --it;
    const auto* base = static_cast<const BYTE*>(it->first);
    const auto* at = static_cast<const BYTE*>(address);
    const auto* end = base + it->second.length;
    if (at >= end) return ERROR_INVALID_ADDRESS;
    if (it->second.copy) return ERROR_SUCCESS;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const BYTE* from = base + (static_cast<std::size_t>(at - base) / page) * page;
    const BYTE* to = bytes == 0 || bytes > static_cast<SIZE_T>(end - at) ? end : at + bytes;
    if (::msync(const_cast<BYTE*>(from), static_cast<std::size_t>(to - from), MS_SYNC) != 0)
        return ERROR_WRITE_FAULT;
    return ERROR_SUCCESS;
}

}  // namespace winsim::kernel
