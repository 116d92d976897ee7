// Any text is either refused or converted; what is accepted writes back to text that reads
// as the same descriptor, and every block handed out is freed.
#include "winsim/kernel/resources.h"
#include "winsim/security/sddl.h"

#include <sddl.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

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
    // The model that the files and the profile keep is read by the same parser: it must agree
    // with the block handed out, or refuse with the same error.
    const auto model = winsim::security::sddl::parse(std::wstring_view(text.c_str()));
    const auto* model_sd = std::get_if<winsim::security::SecurityDescriptor>(&model);
    {
        Converted first;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &first.sd,
                                                                  &first.size)) {
            const DWORD error = GetLastError();
            const bool agrees = model_sd ? error == ERROR_INVALID_PARAMETER && !model_sd->fits_layout()
                                         : std::get<DWORD>(model) == error;
            if (!agrees) std::abort();
            return 0;
        }
        if (!model_sd ||
            model_sd->self_relative() != std::vector<BYTE>(static_cast<const BYTE*>(first.sd),
                                                           static_cast<const BYTE*>(first.sd) + first.size))
            std::abort();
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
