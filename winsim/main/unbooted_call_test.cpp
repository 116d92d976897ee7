// A program that never went through winsim's entry learns why its calls fail: once, on
// standard error. Each case runs in a process of its own (a re-executed death test), since the
// message is said once a process and other tests boot machines.
#include "winsim_testing.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string message(const char* function) {
    return std::string("winsim: ") + function +
           " failed with error 1008 \\(ERROR_NO_TOKEN\\) because no machine has booted: the program "
           "was not started through winsim's entry \\(define wmain, not main, and link winsim_main; "
           "a test creates a winsim::testing::Machine first\\)\n";
}

// Each fails with ERROR_NO_TOKEN when no machine runs, and writes its result after the message.
void open_own_token() {
    HANDLE token = nullptr;
    const BOOL opened = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    std::fprintf(stderr, "opened %d error %lu\n", opened, static_cast<unsigned long>(GetLastError()));
    if (opened) CloseHandle(token);
}

void read_own_process_owner() {
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD status = GetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                         nullptr, nullptr, nullptr, nullptr, &sd);
    std::fprintf(stderr, "status %lu\n", static_cast<unsigned long>(status));
    if (status == ERROR_SUCCESS) LocalFree(sd);
}

struct UnbootedCase {
    const char* function;
    void (*call)();
    const char* result;
};

// A function that sets the last error and one that answers with its code.
const UnbootedCase kCases[] = {
    {"OpenProcessToken", open_own_token, "opened 0 error 1008\n"},
    {"GetSecurityInfo", read_own_process_owner, "status 1008\n"},
};

class UnbootedCall : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(UnbootedCall, SaysOnceThatTheProgramWasNotStartedThroughTheEntry) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.function);
        EXPECT_EXIT(
            {
                c.call();
                c.call();
                open_own_token();
                std::fflush(stderr);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0),
            "^" + message(c.function) + c.result + c.result + "opened 0 error 1008\n$");
    }
}

TEST_F(UnbootedCall, CallsThatNeedNoMachineOrFailOtherwiseSayNothing) {
    EXPECT_EXIT(
        {
            PSID sid = nullptr;
            const BOOL converted = ConvertStringSidToSidW(L"S-1-5-18", &sid);
            if (converted) LocalFree(sid);
            const BOOL closed = CloseHandle(reinterpret_cast<HANDLE>(0x1234));
            std::fprintf(stderr, "converted %d closed %d error %lu\n", converted, closed,
                         static_cast<unsigned long>(GetLastError()));
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^converted 1 closed 0 error 6\n$");
}

TEST_F(UnbootedCall, SaysNothingOnceAMachineHasBooted) {
    EXPECT_EXIT(
        {
            { winsim::testing::Machine machine(winsim::testing::workstation_profile()); }
            open_own_token();
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^opened 0 error 1008\n$");
}

}  // namespace
