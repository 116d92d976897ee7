// A program of a project outside winsim: who runs it, by name and SID, and the version.
#include <sddl.h>
#include <windows.h>
#include <winsim/version.h>

#include <cstdio>

int wmain(int, wchar_t**) {
    WCHAR name[256];
    DWORD length = 256;
    if (!GetUserNameW(name, &length)) return 1;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 1;
    alignas(8) BYTE buffer[256];
    DWORD needed = 0;
    const BOOL got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed);
    CloseHandle(token);
    if (!got) return 1;
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return 1;
    std::printf("winsim %s: %ls %ls\n", WINSIM_VERSION, name, sid);
    LocalFree(sid);
    return 0;
}
