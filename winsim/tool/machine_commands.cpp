// `winsim reset`, `winsim show` and `winsim log`: the machine's own operations, through
// winsim's extension functions.
#include "winsim/tool/commands.h"

#include <winsim/api/machine.h>

#include <unistd.h>

#include <iostream>

namespace tool {

namespace {

// Parses the arguments of three subcommands and hands the work to the extension functions, turning
// the outcome into an exit status. Usage errors end in 2 before the machine is touched, and an
// error code from the machine ends in 1. The two viewing commands share one helper that fetches a
// text and prints it, while the destructive one must first get past an option or a typed answer.
const wchar_t kResetHelp[] =
    L"Usage: winsim reset [--yes]\n"
    L"\n"
    L"Puts the machine back to its profile (machine.toml): its drives are laid out anew with\n"
    L"the profile's files and descriptors, and its logs emptied. What the drives held is lost.\n"
    L"On a terminal it asks first; otherwise it needs --yes.\n"
    L"\n"
    L"Exit status: 0 reset, 1 not reset (declined, refused or failed), 2 a usage error.\n";

const wchar_t kShowHelp[] =
    L"Usage: winsim show\n"
    L"\n"
    L"The machine at a glance: its computer and domain, accounts and groups, the logon and its\n"
    L"token, services, and the profile's files with their owners.\n";

const wchar_t kLogHelp[] =
    L"Usage: winsim log [processes | audit]\n"
    L"\n"
    L"A log of the machine as a table: the processes created (the default) or the audit\n"
    L"events of access checks.\n";

// The extension function hands back its error as the return value, so GetLastError is not
// consulted. Text goes to the output only after success; a failure leaves a message and status 1.
int describe(DWORD part) {
    Local<wchar_t> text;
    const DWORD error = WinsimDescribeMachine(part, text.put());
    if (error != ERROR_SUCCESS) {
        err(L"winsim: " + error_text(error) + L"\n");
        return 1;
    }
    out(text.get());
    return 0;
}

bool confirmed() {
    err(L"This puts the machine back to its profile: its drives, descriptors and logs are laid\n"
        L"out anew, and what the drives held is lost. Reset the machine? (y/N) ");
    std::wstring answer;
    // End of input counts as a no, as does an empty line, so a bare Enter keeps the machine as it
    // is.
    if (!std::getline(std::wcin, answer)) return false;
    return same(answer, L"y") || same(answer, L"yes");
}

}  // namespace

int reset(const Arguments& arguments) {
    bool yes = false;
    // All arguments are checked before anything is reset: "--yes --help" prints the help and
    // "--yes bogus" returns 2, both leaving the machine alone.
    for (const std::wstring& argument : arguments) {
        if (is_help(argument)) {
            out(kResetHelp);
            return 0;
        }
        if (argument == L"--yes" || argument == L"-y" || same(argument, L"/y")) {
            yes = true;
            continue;
        }
        err(L"winsim reset: unknown option " + argument + L"\nType \"winsim reset --help\" for usage.\n");
        return 2;
    }
    if (!yes) {
        // Without a terminal a question could swallow piped input as its answer, so the command
        // refuses with 1.
        if (!::isatty(STDIN_FILENO)) {
            err(L"winsim reset: standard input is not a terminal, so nothing was asked or reset; run\n"
                L"\"winsim reset --yes\" to reset without asking.\n");
            return 1;
        }
        if (!confirmed()) {
            err(L"The machine was not reset.\n");
            return 1;
        }
    }
    const DWORD error = WinsimResetMachine();
    if (error != ERROR_SUCCESS) {
        err(L"winsim reset: " + error_text(error) + L"\n");
        return 1;
    }
    out(L"The machine is back to its profile.\n");
    return 0;
}

int show(const Arguments& arguments) {
    if (!arguments.empty() && is_help(arguments[0])) {
        out(kShowHelp);
        return 0;
    }
    if (!arguments.empty()) {
        err(L"winsim show: unknown argument " + arguments[0] + L"\nType \"winsim show --help\" for usage.\n");
        return 2;
    }
    return describe(WINSIM_MACHINE_OVERVIEW);
}

int log(const Arguments& arguments) {
    if (!arguments.empty() && is_help(arguments[0])) {
        out(kLogHelp);
        return 0;
    }
    // The words are compared exactly, so "Audit" is a usage error.
    if (arguments.size() > 1 || (arguments.size() == 1 && arguments[0] != L"processes" && arguments[0] != L"audit")) {
        err(L"winsim log: give \"processes\" or \"audit\"\nType \"winsim log --help\" for usage.\n");
        return 2;
    }
    // After the check above, whatever is not "audit" is either "processes" or no argument, and
    // both mean the process log.
    const bool audit = arguments.size() == 1 && arguments[0] == L"audit";
    return describe(audit ? WINSIM_MACHINE_AUDIT_LOG : WINSIM_MACHINE_PROCESS_LOG);
}

}  // namespace tool
