// A token's and a process's descriptors changed by some threads while others read them and
// open the token against them: each reader sees one whole descriptor, old or new.
#include "winsim/token/test_profiles.h"

#include <aclapi.h>
#include <sddl.h>
#include <winsim_testing.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace winsim {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 100;

struct Acl {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL acl = nullptr;
    explicit Acl(const wchar_t* sddl) {
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr);
        BOOL present = FALSE, defaulted = FALSE;
        GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted);
    }
    ~Acl() { LocalFree(sd); }
};

std::wstring dacl_text(HANDLE handle) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                        nullptr, &sd))
        return L"<error>";
    LPWSTR text = nullptr;
    std::wstring out = L"<unconvertible>";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        out = text;
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

TEST(KernelSecurityThreads, DescriptorsChangeWholeWhileOthersReadAndOpen) {
    testing::Machine machine{token::test::standard_user()};
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(),
                                 TOKEN_QUERY | TOKEN_DUPLICATE | READ_CONTROL | WRITE_DAC, &token));
    std::atomic<int> failures{0};
    {
        // Both let Everyone query the token and read and change its descriptor.
        const Acl first{L"D:(A;;0x60008;;;WD)"};
        const Acl second{L"D:(A;;0x60008;;;WD)(A;;0x60008;;;SY)"};
        const std::wstring texts[] = {L"D:(A;;SWRCWD;;;WD)", L"D:(A;;SWRCWD;;;WD)(A;;SWRCWD;;;SY)"};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    const Acl& acl = (t + round) % 2 ? first : second;
                    const HANDLE target = t % 4 == 0 ? GetCurrentProcess() : token;
                    if (SetSecurityInfo(target, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        acl.acl, nullptr))
                        ++failures;
                    if (target == token) {
                        const std::wstring now = dacl_text(token);
                        if (now != texts[0] && now != texts[1]) ++failures;
                    } else if (dacl_text(target).rfind(L"D:(A;;", 0) != 0) {
                        ++failures;
                    }
                    HANDLE opened = nullptr;
                    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) ++failures;
                    CloseHandle(opened);
                    HANDLE copy = nullptr;
                    if (!DuplicateHandle(GetCurrentProcess(), token, GetCurrentProcess(), &copy, TOKEN_QUERY,
                                         FALSE, 0))
                        ++failures;
                    CloseHandle(copy);
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    CloseHandle(token);
    EXPECT_TRUE(testing::live_resources().empty());
}

}  // namespace
}  // namespace winsim
