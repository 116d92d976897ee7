#include "winsim/files/descriptor_store.h"
#include "winsim/files/test_files.h"
#include "winsim/machine/machine.h"
#include "winsim/security/test_api.h"
#include "winsim_testing.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace winsim::files::test;
using winsim::security::test::Sddl;

constexpr int kChildren = 6;
constexpr int kRounds = 15;

std::string tree_profile() {
    std::string text =
        "[[account]]\nname = \"admin\"\nrid = 1002\ntype = \"user\"\nmember_of = [\"Administrators\"]\n"
        "[logon]\nuser = \"admin\"\n"
        "[[file]]\npath = 'G:\\Tree'\ndirectory = true\nsddl = \"O:BAG:SYD:PAI(A;OICI;FA;;;BA)\"\n";
    for (int i = 0; i < kChildren; ++i) {
        text += "[[file]]\npath = 'G:\\Tree\\Sub\\F" + std::to_string(i) +
                ".txt'\nsddl = \"O:BAG:SYD:AI(A;;FA;;;SY)\"\n";
    }
    return text;
}

// The two DACLs the processes set, and what each leaves on a child.
const wchar_t* const kDacls[] = {L"D:(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)",
                                 L"D:(A;OICI;FA;;;BA)(A;OICI;FA;;;AU)"};
const wchar_t* const kChildDacls[] = {L"D:AI(A;;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FR;;;BU)",
                                      L"D:AI(A;;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;AU)"};

// In a child process: its own machine on the shared directory, setting one DACL again and again.
[[noreturn]] void set_repeatedly(const std::filesystem::path& directory, int which) {
    int failures = 0;
    try {
        winsim::machine::boot(directory);
        Sddl change(kDacls[which]);
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        GetSecurityDescriptorDacl(change.get(), &present, &dacl, &defaulted);
        std::wstring path = L"G:\\Tree";
        for (int round = 0; round < kRounds; ++round) {
            if (SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, dacl, nullptr) != ERROR_SUCCESS)
                ++failures;
        }
    } catch (...) {
        ++failures;
    }
    _exit(failures ? 1 : 0);
}

TEST(FileStoreAcrossProcesses, TwoSettingOneFolderAtOnceLeaveEveryChildWholeWithOneOfThem) {
    winsim::testing::Machine machine(tree_profile());
    winsim::machine::shutdown();  // the store is opened afresh by each process

    pid_t children[2];
    for (int which = 0; which < 2; ++which) {
        children[which] = fork();
        ASSERT_GE(children[which], 0);
        if (children[which] == 0) set_repeatedly(machine.directory(), which);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    winsim::machine::boot(machine.directory());
    const std::wstring first = security_text(L"G:\\Tree\\Sub\\F0.txt", DACL_SECURITY_INFORMATION);
    EXPECT_TRUE(first == kChildDacls[0] || first == kChildDacls[1])
        << std::string(first.begin(), first.end());
    for (int i = 1; i < kChildren; ++i) {
        const std::wstring path = L"G:\\Tree\\Sub\\F" + std::to_wstring(i) + L".txt";
        EXPECT_EQ(security_text(path.c_str(), DACL_SECURITY_INFORMATION), first);
    }
}

// Switching a new database to its journal mode makes processes that open it at the same moment
// contend for it; each must wait its turn, never fail.
TEST(FileStoreAcrossProcesses, ManyOpeningANewStoreAtOnceAllOpenIt) {
    const winsim::testing::TemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    constexpr int kOpeners = 12;
    constexpr int kDatabases = 10;
    for (int round = 0; round < kDatabases; ++round) {
        const std::filesystem::path database = folder / ("volumes" + std::to_string(round) + ".db");
        std::vector<pid_t> openers;
        for (int i = 0; i < kOpeners; ++i) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                int status = 0;
                try {
                    winsim::files::DescriptorStore store(database);
                    store.put(L'C', "f" + std::to_string(i), {1, 2, 3});
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "opener failed: %s\n", error.what());
                    status = 1;
                }
                _exit(status);
            }
            openers.push_back(pid);
        }
        int failed = 0;
        for (pid_t pid : openers) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(failed, 0) << "round " << round;
    }
}

}  // namespace
