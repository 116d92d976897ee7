// Any text is either refused or converted; what is accepted writes back to text that reads
// as the same descriptor, and every block handed out is freed.
#include "winsim/kernel/resources.h"

#include <sddl.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Converted {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    ~Converted() { LocalFree(sd); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One character per byte: the language is ASCII, so the fuzzer reaches its structure at once.
    const std::wstring text(data, data + size);
    {
        Converted first;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &first.sd,
                                                                  &first.size))
            return 0;
        if (!IsValidSecurityDescriptor(first.sd) || GetSecurityDescriptorLength(first.sd) != first.size)
            std::abort();
        LPWSTR back = nullptr;
        if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(first.sd, SDDL_REVISION_1, 0xFFFEFFFF,
                                                                  &back, nullptr))
            std::abort();
        Converted second;
        const bool reread = ConvertStringSecurityDescriptorToSecurityDescriptorW(back, SDDL_REVISION_1,
                                                                                 &second.sd, &second.size);
        LocalFree(back);
        if (!reread || second.size != first.size || std::memcmp(first.sd, second.sd, first.size) != 0)
            std::abort();
    }
    if (winsim::resources::count(winsim::resources::Kind::LocalMemory) != 0) std::abort();
    return 0;
}
