#include "launcher/restricted_launcher.h"

#include <stdexcept>
#include <vector>

namespace {

// Null for an empty text: the platform then uses its default (the command line's first item,
// the caller's current directory).
LPCWSTR NullIfEmpty(const std::wstring& text) { return text.empty() ? NULL : text.c_str(); }

}  // namespace

RestrictedLauncher::RestrictedLauncher(DWORD levelId) : token(NULL), level(NULL), levelId(levelId) {
    Acquire();
}

RestrictedLauncher::~RestrictedLauncher() { Release(); }

RestrictedLauncher& RestrictedLauncher::operator=(const RestrictedLauncher& source) {
    if (this == &source) return *this;
    // Released first, so that a failure below leaves nothing held twice or lost.
    Release();
    Acquire();
    return *this;
}

void RestrictedLauncher::Acquire() {
    if (!SaferCreateLevel(SAFER_SCOPEID_USER, levelId, SAFER_LEVEL_OPEN, &level, NULL)) {
        level = NULL;
        throw std::logic_error("Could not create software restriction policy");
    }
    if (!SaferComputeTokenFromLevel(level, NULL, &token, 0, NULL)) {
        token = NULL;
        SaferCloseLevel(level);
        level = NULL;
        throw std::logic_error("Error occurred creating restricted policy");
    }
}

void RestrictedLauncher::Release() {
    if (token != NULL) CloseHandle(token);
    token = NULL;
    if (level != NULL) SaferCloseLevel(level);
    level = NULL;
}

PROCESS_INFORMATION RestrictedLauncher::Launch(const std::wstring& commandLine, STARTUPINFOW* startupInfo,
                                               DWORD creationFlags, const std::wstring& applicationName,
                                               const std::wstring& currentDirectory, LPVOID environment,
                                               BOOL inheritHandles, LPSECURITY_ATTRIBUTES processAttributes,
                                               LPSECURITY_ATTRIBUTES threadAttributes) {
    PROCESS_INFORMATION processInformation = {};
    STARTUPINFOW internalStartupInfo = {};
    const std::wstring application = applicationName;
    const std::wstring directory = currentDirectory;

    // CreateProcessAsUserW may write into the command line, so it gets a copy of its own.
    std::vector<WCHAR> commandBuffer(commandLine.begin(), commandLine.end());
    commandBuffer.push_back(L'\0');

    STARTUPINFOW* startup = startupInfo != NULL ? startupInfo : &internalStartupInfo;
    // The record's size on the platform it is built for, which the 32-bit 68 is not.
    startup->cb = sizeof(STARTUPINFOW);
    startup->lpDesktop = NULL;

    StartProcess(token, NullIfEmpty(application), commandBuffer.data(), processAttributes, threadAttributes,
                 inheritHandles, creationFlags, environment, NullIfEmpty(directory), startup,
                 &processInformation);
    return processInformation;
}

BOOL RestrictedLauncher::StartProcess(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                                      LPSECURITY_ATTRIBUTES processAttributes,
                                      LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                                      DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                                      LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
    const BOOL created = CreateProcessAsUserW(token, applicationName, commandLine, processAttributes,
                                              threadAttributes, inheritHandles, creationFlags, environment,
                                              currentDirectory, startupInfo, processInformation);
    // The launcher keeps nothing of the program it started; after a failure both are null.
    if (processInformation->hProcess != NULL) CloseHandle(processInformation->hProcess);
    processInformation->hProcess = NULL;
    if (processInformation->hThread != NULL) CloseHandle(processInformation->hThread);
    processInformation->hThread = NULL;
    return created;
}
