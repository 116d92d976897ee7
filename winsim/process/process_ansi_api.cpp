// The ANSI forms of process creation: the names, command line, directory and the start-up
// information's text become wide copies for the wide forms. The wide forms may write into the
// command line, so they are handed a copy and the caller's ANSI buffer is never touched.
#include "winsim/kernel/ansi.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"

#include <windows.h>

#include <optional>

using winsim::fail;

namespace {

// The caller's text arguments as the wide forms take them; `error` is set when one is not
// well-formed text.
struct WideArguments {
    // Converts the text arguments first, through the member initializers, and then judges them in
    // the body. A null startup hands null to the three start-up texts, so the structure is never
    // dereferenced before it is known to exist.
    WideArguments(LPCSTR application, LPSTR command_line, LPCSTR directory, const STARTUPINFOA* startup)
        : application(application), command_line(command_line), directory(directory),
          reserved(startup ? startup->lpReserved : nullptr), desktop(startup ? startup->lpDesktop : nullptr),
          title(startup ? startup->lpTitle : nullptr) {
        // The order decides which error the caller sees. If both the directory and the window
        // title are malformed, the first branch wins and the answer is ERROR_INVALID_NAME; a
        // malformed title alone gives ERROR_INVALID_PARAMETER.
        if (!this->application.ok() || !this->command_line.ok() || !this->directory.ok())
            error = ERROR_INVALID_NAME;
        else if (!reserved.ok() || !desktop.ok() || !title.ok())
            error = ERROR_INVALID_PARAMETER;
        // Leaving here keeps wide_startup empty, so startup() answers null. A null start-up
        // structure is no error at this point: it goes on as null, and the shared checks behind
        // the wide form refuse it.
        if (!startup || error) return;
        // The same layout but for its text; cb says which form of the structure it is.
        wide_startup = STARTUPINFOW{};
        wide_startup->cb = sizeof(STARTUPINFOW);
        // These three pointers refer to text held by the Arg members, not to copies of their own,
        // so the structure is usable only while this object lives.
        wide_startup->lpReserved = reserved.get();
        wide_startup->lpDesktop = desktop.get();
        wide_startup->lpTitle = title.get();
        wide_startup->dwX = startup->dwX;
        wide_startup->dwY = startup->dwY;
        wide_startup->dwXSize = startup->dwXSize;
        wide_startup->dwYSize = startup->dwYSize;
        wide_startup->dwXCountChars = startup->dwXCountChars;
        wide_startup->dwYCountChars = startup->dwYCountChars;
        wide_startup->dwFillAttribute = startup->dwFillAttribute;
        wide_startup->dwFlags = startup->dwFlags;
        wide_startup->wShowWindow = startup->wShowWindow;
        // The count and the pointer below it describe a block of bytes, not text. Both pass over
        // unchanged, and the wide structure shares the caller's block.
        wide_startup->cbReserved2 = startup->cbReserved2;
        wide_startup->lpReserved2 = startup->lpReserved2;
        wide_startup->hStdInput = startup->hStdInput;
        wide_startup->hStdOutput = startup->hStdOutput;
        wide_startup->hStdError = startup->hStdError;
    }
    // The pointer leads into this object, so the object has to outlive the call that receives it.
    LPSTARTUPINFOW startup() { return wide_startup ? &*wide_startup : nullptr; }

    // The Arg members own the converted text that the wide structure points to. Being declared
    // before wide_startup, they are destroyed after it.
    winsim::ansi::Arg application, command_line, directory, reserved, desktop, title;
    std::optional<STARTUPINFOW> wide_startup;
    // The initializer runs before the constructor's body, so a value set there stays. Zero means
    // every text converted.
    DWORD error = ERROR_SUCCESS;
};

}  // namespace

WINSIM_FAULTABLE("CreateProcessA");
WINSIM_API BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                      LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                      DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                      LPSTARTUPINFOA lpStartupInfo,
                                      LPPROCESS_INFORMATION lpProcessInformation) {
    return winsim::api_call("CreateProcessA", FALSE, [&]() -> BOOL {
        WideArguments wide(lpApplicationName, lpCommandLine, lpCurrentDirectory, lpStartupInfo);
        // Malformed text ends the call before the wide form runs, so it is reported ahead of
        // anything that form checks, such as a null lpProcessInformation.
        if (wide.error) return fail(wide.error);
        // The environment block is passed on unconverted, together with the unchanged flags,
        // because CREATE_UNICODE_ENVIRONMENT in them tells which kind of text the block holds. One
        // ANSI call thus enters two api_call wrappers, its own and that of the wide form.
        return CreateProcessW(wide.application, wide.command_line.get(), lpProcessAttributes, lpThreadAttributes,
                              bInheritHandles, dwCreationFlags, lpEnvironment, wide.directory, wide.startup(),
                              lpProcessInformation);
    });
}

WINSIM_FAULTABLE("CreateProcessAsUserA");
WINSIM_API BOOL WINAPI CreateProcessAsUserA(HANDLE hToken, LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                            LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                            LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                            DWORD dwCreationFlags, LPVOID lpEnvironment,
                                            LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                                            LPPROCESS_INFORMATION lpProcessInformation) {
    return winsim::api_call("CreateProcessAsUserA", FALSE, [&]() -> BOOL {
        WideArguments wide(lpApplicationName, lpCommandLine, lpCurrentDirectory, lpStartupInfo);
        if (wide.error) return fail(wide.error);
        // The token handle goes through untouched; its access, its type and the needed privilege
        // are checked in the wide form. `wide` is a local of this lambda, so its buffers last
        // until that call has returned.
        return CreateProcessAsUserW(hToken, wide.application, wide.command_line.get(), lpProcessAttributes,
                                    lpThreadAttributes, bInheritHandles, dwCreationFlags, lpEnvironment,
                                    wide.directory, wide.startup(), lpProcessInformation);
    });
}
