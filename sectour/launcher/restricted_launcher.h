// Starts programs under a restricted token that Software Restriction Policies compute from a
// Safer level.
#pragma once

#include <windows.h>
#include <winsafer.h>

#include <string>

class RestrictedLauncher {
public:
    // Opens the user-scope level `levelId` and computes its token from the caller's. Throws
    // std::logic_error "Could not create software restriction policy" when the level cannot
    // be opened, and "Error occurred creating restricted policy" (having closed the level)
    // when the token cannot be computed.
    explicit RestrictedLauncher(DWORD levelId);
    RestrictedLauncher(const RestrictedLauncher&) = delete;

    // Starts one process with the launcher's token and returns its information with both
    // handles closed; all zero when the process could not be created, which is not an error.
    // Empty names are passed as none; a given startup structure gets its size set and its
    // desktop cleared.
    virtual PROCESS_INFORMATION Launch(const std::wstring& commandLine, STARTUPINFOW* startupInfo,
                                       DWORD creationFlags, const std::wstring& applicationName,
                                       const std::wstring& currentDirectory, LPVOID environment,
                                       BOOL inheritHandles, LPSECURITY_ATTRIBUTES processAttributes,
                                       LPSECURITY_ATTRIBUTES threadAttributes);
    virtual ~RestrictedLauncher();
    // Releases this launcher's token and level, then opens this launcher's own level again and
    // computes a fresh token; throws as the constructor does, holding nothing after a failure.
    virtual RestrictedLauncher& operator=(const RestrictedLauncher& source);

protected:
    // CreateProcessAsUserW with these arguments, then the handles closed and cleared.
    virtual BOOL StartProcess(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                              LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                              BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                              LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                              LPPROCESS_INFORMATION processInformation);

private:
    void Acquire();
    void Release();

    HANDLE token;
    SAFER_LEVEL_HANDLE level;
    DWORD levelId;
};
