// The memory of sections and the views mapped of it.
#pragma once

#include "winsim/kernel/waits.h"

#include <memory>

namespace winsim::kernel {

// Gives a new section `size` bytes of zeroed memory, taken from the host only as it is written.
DWORD make_section_memory(Section& section, ULONGLONG size);

struct ViewRequest {
    ULONGLONG offset = 0;
    SIZE_T bytes = 0;  // 0: to the end of the section
    bool write = false;
    bool copy = false;  // copy-on-write: changes stay in this view
    bool execute = false;
};

// A view of the section, accounted until unmap_view; ERROR_MAPPED_ALIGNMENT for an offset
// that is not a multiple of the allocation granularity, ERROR_ACCESS_DENIED for one past the end.
DWORD map_view(const std::shared_ptr<Section>& section, const ViewRequest& request, void*& address);
// False when `address` is in no view.
bool unmap_view(const void* address);

// Windows' allocation granularity: views begin at multiples of it.
inline constexpr ULONGLONG kAllocationGranularity = 0x10000;

}  // namespace winsim::kernel
