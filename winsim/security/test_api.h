// What the tests of the exported access-check, audit and private-security functions share: a
// machine logged on as LocalSystem, the objects' generic mapping, descriptors from SDDL text.
#pragma once

#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace winsim::security::test {

inline constexpr const char* kSystemProfile = "[logon]\nuser = \"SYSTEM\"\n";

// Not const: the functions take the mapping through a plain pointer.
inline GENERIC_MAPPING kMapping = {0x1, 0xA, 0x4, 0xF};

// A descriptor from SDDL text, freed with LocalFree.
class Sddl {
public:
    explicit Sddl(const std::wstring& text) {
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd_,
                                                                         nullptr))
            << GetLastError();
    }
    ~Sddl() { LocalFree(sd_); }
    Sddl(const Sddl&) = delete;
    Sddl& operator=(const Sddl&) = delete;
    PSECURITY_DESCRIPTOR get() const { return sd_; }

private:
    PSECURITY_DESCRIPTOR sd_ = nullptr;
};

}  // namespace winsim::security::test
