#include "launcher/restricted_launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/program_testing.h"

namespace {

using program_testing::WithFault;

const std::string kProfile = winsim::testing::workstation_profile(
    "member_of = [\"Administrators\", \"Users\"]", "[[file]]\npath = 'C:\\Windows\\Notepad.exe'\ncontent = \"MZ\"\n");

// The profile without Notepad.
std::string WithoutNotepad() {
    std::string text(kProfile);
    return text.substr(0, text.find("[[file]]"));
}

const std::wstring kNotepad = L"\"C:\\Windows\\Notepad.exe\"";

// What reached StartProcess, and, when asked, the real creation behind it.
class RecordingLauncher : public RestrictedLauncher {
public:
    using RestrictedLauncher::RestrictedLauncher;

    struct Call {
        HANDLE token;
        const wchar_t* applicationName;
        std::wstring applicationText;
        const wchar_t* commandLine;
        std::wstring commandText;
        const wchar_t* currentDirectory;
        std::wstring directoryText;
        STARTUPINFOW* startupInfo;
        STARTUPINFOW startup;
        DWORD creationFlags;
        BOOL inheritHandles;
        LPVOID environment;
    };
    std::vector<Call> calls;
    bool create = false;
    bool raise = false;

protected:
    BOOL StartProcess(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                      LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                      BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                      LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) override {
        calls.push_back({token, applicationName, applicationName ? applicationName : L"", commandLine,
                         commandLine, currentDirectory, currentDirectory ? currentDirectory : L"",
                         startupInfo, *startupInfo, creationFlags, inheritHandles, environment});
        if (raise) throw std::runtime_error("raised");
        BOOL created = FALSE;
        if (create) {
            created = RestrictedLauncher::StartProcess(
                token, applicationName, commandLine, processAttributes, threadAttributes, inheritHandles,
                creationFlags, environment, currentDirectory, startupInfo, processInformation);
        }
        // The buffer is the launcher's own: writing to it must not reach the caller.
        commandLine[0] = L'#';
        return created;
    }
};

std::vector<std::string> ProcessLog(const program_testing::Session& session) {
    std::istringstream text(
        winsim::testing::read_file(session.machine.directory() / "logs" / "processes.jsonl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

PROCESS_INFORMATION LaunchNotepad(RestrictedLauncher& launcher, STARTUPINFOW* startup = NULL) {
    return launcher.Launch(kNotepad, startup, CREATE_NEW_CONSOLE, L"", L"", NULL, FALSE, NULL, NULL);
}

TEST(RestrictedLauncher, PreparesWhatReachesStartProcess) {
    program_testing::Session session(kProfile);
    RecordingLauncher launcher(SAFER_LEVELID_UNTRUSTED);
    const std::wstring commandLine = kNotepad;
    wchar_t desktop[] = L"WinSta0\\Winlogon";
    STARTUPINFOW callers{};
    callers.cb = 3;
    callers.lpDesktop = desktop;
    callers.dwFlags = 0x1;
    callers.wShowWindow = 5;
    int environment = 0;

    launcher.Launch(commandLine, &callers, 0x14, L"C:\\Windows\\Notepad.exe", L"C:\\Temp", &environment, TRUE,
                    NULL, NULL);
    launcher.Launch(commandLine, NULL, CREATE_NEW_CONSOLE, L"", L"", NULL, FALSE, NULL, NULL);
    ASSERT_EQ(launcher.calls.size(), 2u);

    const auto& given = launcher.calls[0];
    EXPECT_EQ(given.startupInfo, &callers);
    EXPECT_EQ(callers.cb, sizeof(STARTUPINFOW));
    EXPECT_EQ(callers.lpDesktop, nullptr);
    EXPECT_EQ(callers.dwFlags, 0x1u) << "the caller's other members pass as they were";
    EXPECT_EQ(callers.wShowWindow, 5);
    EXPECT_EQ(given.applicationText, L"C:\\Windows\\Notepad.exe");
    EXPECT_EQ(given.directoryText, L"C:\\Temp");
    EXPECT_EQ(given.creationFlags, 0x14u);
    EXPECT_EQ(given.inheritHandles, TRUE);
    EXPECT_EQ(given.environment, &environment);

    const auto& internal = launcher.calls[1];
    EXPECT_NE(internal.startupInfo, &callers);
    STARTUPINFOW zero{};
    zero.cb = sizeof(STARTUPINFOW);
    EXPECT_EQ(std::memcmp(&internal.startup, &zero, sizeof zero), 0) << "all zero but its size";
    EXPECT_EQ(internal.applicationName, nullptr);
    EXPECT_EQ(internal.currentDirectory, nullptr);

    for (const auto& call : launcher.calls) {
        EXPECT_NE(call.commandLine, commandLine.c_str());
        EXPECT_EQ(call.commandText, kNotepad) << "a terminated copy";
        EXPECT_NE(call.token, nullptr);
    }
    EXPECT_EQ(launcher.calls[0].token, launcher.calls[1].token);
    EXPECT_EQ(commandLine, kNotepad) << "the caller's string is unchanged";
}

TEST(RestrictedLauncher, LaunchesWithHandlesClosedAndTwoProcessesShareTheToken) {
    program_testing::Session session(kProfile);
    {
        RecordingLauncher launcher(SAFER_LEVELID_UNTRUSTED);
        launcher.create = true;
        const PROCESS_INFORMATION first = LaunchNotepad(launcher);
        const PROCESS_INFORMATION second = LaunchNotepad(launcher);
        EXPECT_EQ(first.hProcess, nullptr);
        EXPECT_EQ(first.hThread, nullptr);
        EXPECT_NE(first.dwProcessId, 0u);
        EXPECT_NE(first.dwThreadId, 0u);
        EXPECT_NE(second.dwProcessId, first.dwProcessId);
        EXPECT_EQ(launcher.calls[0].token, launcher.calls[1].token);
    }
    const auto lines = ProcessLog(session);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"restricted\":true"), std::string::npos);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(RestrictedLauncher, FailedCreationIsAllZeroAndSilent) {
    program_testing::Session session(WithoutNotepad());
    RestrictedLauncher launcher(SAFER_LEVELID_UNTRUSTED);
    const PROCESS_INFORMATION information = LaunchNotepad(launcher);
    EXPECT_EQ(information.hProcess, nullptr);
    EXPECT_EQ(information.hThread, nullptr);
    EXPECT_EQ(information.dwProcessId, 0u);
    EXPECT_EQ(information.dwThreadId, 0u);
    EXPECT_EQ(session.console.text(), L"");
    EXPECT_TRUE(ProcessLog(session).empty());
}

TEST(RestrictedLauncher, AFailureInStartProcessPassesOn) {
    program_testing::Session session(kProfile);
    RecordingLauncher launcher(SAFER_LEVELID_UNTRUSTED);
    launcher.raise = true;
    EXPECT_THROW(LaunchNotepad(launcher), std::runtime_error);
}

void ExpectFailure(const std::string& profile, DWORD levelId, const char* message) {
    program_testing::Session session(profile);
    try {
        RestrictedLauncher launcher(levelId);
        ADD_FAILURE() << "no failure raised";
    } catch (const std::logic_error& failure) {
        EXPECT_STREQ(failure.what(), message);
    }
    EXPECT_TRUE(winsim::testing::live_resources().empty()) << "the opened level is closed again";
}

TEST(RestrictedLauncher, RefusedLevelAndFailedTokenRaiseTheirMessages) {
    ExpectFailure(std::string(kProfile), 0x1234, "Could not create software restriction policy");
    ExpectFailure(WithFault(kProfile, "SaferCreateLevel", 1), SAFER_LEVELID_UNTRUSTED,
                  "Could not create software restriction policy");
    ExpectFailure(WithFault(kProfile, "SaferComputeTokenFromLevel", 1), SAFER_LEVELID_UNTRUSTED,
                  "Error occurred creating restricted policy");
    // DISALLOWED opens but gives no token.
    ExpectFailure(std::string(kProfile), SAFER_LEVELID_DISALLOWED,
                  "Error occurred creating restricted policy");
}

TEST(RestrictedLauncher, SelfAssignmentMakesNoPlatformCall) {
    // Any second level or token would fail; self-assignment asks for neither.
    std::string profile =
        WithFault(WithFault(kProfile, "SaferCreateLevel", 2), "SaferComputeTokenFromLevel", 2);
    program_testing::Session session(profile);
    RestrictedLauncher launcher(SAFER_LEVELID_UNTRUSTED);
    const auto before = winsim::testing::live_resources();
    RestrictedLauncher& same = launcher;
    EXPECT_NO_THROW(launcher = same);
    EXPECT_EQ(winsim::testing::live_resources(), before);
}

TEST(RestrictedLauncher, AssignmentReplacesWhatItHeldAndHoldsNothingAfterAFailure) {
    program_testing::Session session(WithFault(kProfile, "SaferCreateLevel", 4));
    {
        RestrictedLauncher target(SAFER_LEVELID_UNTRUSTED);
        RestrictedLauncher source(SAFER_LEVELID_NORMALUSER);
        const auto before = winsim::testing::live_resources();
        ASSERT_EQ(before.size(), 4u);
        target = source;
        const auto after = winsim::testing::live_resources();
        ASSERT_EQ(after.size(), 4u) << "the old token and level are released";
        EXPECT_NE(after, before);
        // The target keeps its own level; the source's is not taken over.
        const auto holds = [&](const char* level) {
            return std::count_if(after.begin(), after.end(),
                                 [&](const std::string& r) { return r.find(level) != std::string::npos; });
        };
        EXPECT_EQ(holds("level 0x1000,"), 1);
        EXPECT_EQ(holds("level 0x20000,"), 1);

        // The fourth level fails: the target is left holding nothing, the source untouched.
        try {
            target = source;
            ADD_FAILURE() << "no failure raised";
        } catch (const std::logic_error& failure) {
            EXPECT_STREQ(failure.what(), "Could not create software restriction policy");
        }
        EXPECT_EQ(winsim::testing::live_resources().size(), 2u);
    }
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

}  // namespace
