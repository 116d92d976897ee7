// GetSecurityInfo on a token's handle answers the token's own descriptor.
#include "winsim/files/test_files.h"
#include "winsim_testing.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace winsim::files::test;

// The SDDL text of what GetSecurityInfo answers for `handle`, or "<error>".
std::wstring kernel_text(HANDLE handle, SECURITY_INFORMATION information) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PSID owner = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_KERNEL_OBJECT, information, &owner, nullptr, nullptr, nullptr, &sd);
    if (error) return L"<" + std::to_wstring(error) + L">";
    EXPECT_EQ(owner != nullptr, (information & OWNER_SECURITY_INFORMATION) != 0);
    LPWSTR text = nullptr;
    std::wstring out = L"<unconvertible>";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, information, &text, nullptr)) {
        out = text;
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

TEST(KernelObjectSecurity, ATokensHandleWithReadControlReadsItsOwnDescriptor) {
    winsim::testing::Machine machine{profile("alice")};
    HANDLE readable = nullptr, query_only = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | READ_CONTROL, &readable));
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query_only));
    // Owned by its user, who with LocalSystem may do all with it.
    const std::wstring text = kernel_text(readable, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    EXPECT_EQ(text.rfind(L"O:S-1-5-21-", 0), 0u) << text;
    EXPECT_NE(text.find(L"SY)"), std::wstring::npos) << text;

    const struct {
        HANDLE handle;
        SECURITY_INFORMATION information;
        const wchar_t* answer;
    } refused[] = {
        {query_only, DACL_SECURITY_INFORMATION, L"<5>"},
        {readable, SACL_SECURITY_INFORMATION, L"<5>"},
        {GetCurrentProcess(), DACL_SECURITY_INFORMATION, L"<87>"},  // a process carries none here
        {nullptr, DACL_SECURITY_INFORMATION, L"<6>"},
    };
    for (const auto& r : refused) EXPECT_EQ(kernel_text(r.handle, r.information), r.answer);
    CloseHandle(readable);
    CloseHandle(query_only);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

}  // namespace
