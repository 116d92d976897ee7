#include "winsim/kernel/sections.h"

#include "winsim/kernel/resources.h"

#include <winsim/api/kernel.h>

#include <map>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace winsim::kernel {

namespace {

struct View {
    std::shared_ptr<Section> section;  // a view keeps its section, as on Windows
    std::size_t length = 0;
};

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
    v.views[mapped] = {section, static_cast<std::size_t>(bytes)};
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

}  // namespace winsim::kernel
