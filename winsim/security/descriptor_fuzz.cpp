// Any bytes read as a self-relative descriptor are refused or fully usable: valid, convertible
// to the absolute layout by the two-call sizing and back, and to text, with nothing leaked.
// The functions get no size, so they must agree with a reading that knows none.
#include "winsim/kernel/resources.h"
#include "winsim/security/descriptor_view.h"

#include <sddl.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Only the self-relative layout can come from bytes: the absolute one holds pointers.
    std::vector<BYTE> relative(data, data + size);
    relative[3] |= SE_SELF_RELATIVE >> 8;
    // Inside the block first: a descriptor read without a size may not leave it either.
    if (!winsim::security::read_descriptor(relative.data(), relative.size())) return 0;
    const auto model = winsim::security::read_descriptor(relative.data());
    if ((IsValidSecurityDescriptor(relative.data()) != FALSE) != model.has_value()) std::abort();
    if (!model) return 0;
    if (GetSecurityDescriptorLength(relative.data()) != model->self_relative_size()) std::abort();

    DWORD sizes[5] = {};
    if (MakeAbsoluteSD(relative.data(), nullptr, &sizes[0], nullptr, &sizes[1], nullptr, &sizes[2], nullptr,
                       &sizes[3], nullptr, &sizes[4]) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        std::abort();
    std::vector<BYTE> parts[5];
    for (int i = 0; i < 5; ++i) parts[i].resize(sizes[i]);
    if (!MakeAbsoluteSD(relative.data(), parts[0].data(), &sizes[0], reinterpret_cast<PACL>(parts[1].data()),
                        &sizes[1], reinterpret_cast<PACL>(parts[2].data()), &sizes[2], parts[3].data(),
                        &sizes[3], parts[4].data(), &sizes[4]))
        std::abort();
    const auto absolute = winsim::security::read_descriptor(parts[0].data());
    if (!absolute || !(*absolute == *model)) std::abort();

    DWORD length = 0;
    MakeSelfRelativeSD(parts[0].data(), nullptr, &length);
    std::vector<BYTE> again(length);
    if (!MakeSelfRelativeSD(parts[0].data(), again.data(), &length) || again != model->self_relative())
        std::abort();

    LPWSTR text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(parts[0].data(), SDDL_REVISION_1, 0xFFFEFFFF,
                                                             &text, nullptr))
        LocalFree(text);
    if (winsim::resources::count(winsim::resources::Kind::LocalMemory) != 0) std::abort();
    return 0;
}
