// The winsim command: looks at and changes the emulated machine as its logon user would from
// one of its consoles, with Windows' own tools' syntax.
#include "winsim/tool/commands.h"

#include <iostream>
#include <map>

namespace {

// Picks a subcommand by its first argument and runs it with the rest, passing its exit status back
// as the program's own. Names are looked up in a table of function pointers, and a missing or
// unknown name ends in 2. The entry point wraps this so that standard exceptions become a message
// and status 1, and it checks at the end that the output was really written.
const wchar_t kHelp[] =
    L"Usage: winsim COMMAND [ARGUMENTS...]\n"
    L"\n"
    L"Works on the machine in $WINSIM_MACHINE, or the default one, as its logon user.\n"
    L"\n"
    L"  whoami [/user|/groups|/priv|/all]   the logon's token\n"
    L"  icacls PATH [options]               a file's access entries, shown or changed\n"
    L"  sddl PATH [SDDL]                    a file's descriptor as SDDL, shown or set\n"
    L"  show                                the machine at a glance\n"
    L"  log [processes|audit]               a log of the machine as a table\n"
    L"  reset [--yes]                       the machine back to its profile\n"
    L"\n"
    L"\"winsim COMMAND --help\" tells more of each.\n";

using Command = int (*)(const tool::Arguments&);

// Lookup goes through tool::lower, so keys here must be lowercase. A new command also needs its
// line in the help text above.
const std::map<std::wstring, Command> kCommands = {
    {L"whoami", tool::whoami}, {L"icacls", tool::icacls}, {L"sddl", tool::sddl},
    {L"show", tool::show},     {L"log", tool::log},       {L"reset", tool::reset},
};

int run(int argc, wchar_t** argv) {
    if (argc < 2) {
        tool::err(kHelp);
        return 2;
    }
    const std::wstring name = argv[1];
    if (tool::is_help(name) || name == L"help") {
        tool::out(kHelp);
        return 0;
    }
    const auto command = kCommands.find(tool::lower(name));
    if (command == kCommands.end()) {
        tool::err(L"winsim: unknown command \"" + name + L"\"\nType \"winsim --help\" for the commands.\n");
        return 2;
    }
    // Drops the program and command names: "winsim log audit" passes just "audit", and "winsim
    // log" passes an empty list.
    return command->second(tool::Arguments(argv + 2, argv + argc));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int status;
    try {
        status = run(argc, argv);
    } catch (const std::exception& error) {
        // Flushed first so that output already produced comes before the error message.
        std::wcout.flush();
        std::wcerr << L"winsim: " << error.what() << L"\n";
        status = 1;
    }
    std::wcout.flush();
    if (!std::wcout) return status == 0 ? 1 : status;  // output that could not be written is a failure
    return status;
}
