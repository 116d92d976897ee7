#include "winsim/process/creation.h"

#include "winsim/kernel/objects.h"
#include "winsim/kernel/utf8.h"
#include "winsim/process/image_files.h"
#include "winsim/process/image_path.h"
#include "winsim/process/process_log.h"
#include "winsim/security/access_check.h"
#include "winsim/security/file_rights.h"
#include "winsim/token/kernel_security.h"

#include <winsim/api/files.h>

#include <cstring>
#include <cwchar>

namespace winsim::process {

namespace {

// "Read and execute access to the application", as the image is opened to be mapped and
// waited on: FILE_READ_DATA, FILE_EXECUTE and SYNCHRONIZE.
constexpr ACCESS_MASK kImageAccess = FILE_READ_DATA | FILE_EXECUTE | SYNCHRONIZE;
constexpr wchar_t kInteractiveDesktop[] = L"WinSta0\\Default";
constexpr std::size_t kMaxCommandLine = 32767;

bool is_not_found(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Windows ends an unquoted line at each blank in turn while it looks for the image, so the
// buffer must be writable; it is left as it was.
void terminate_in_turn(wchar_t* line) {
    if (!line || line[0] == L'"') return;
    for (wchar_t* c = line; *c; ++c) {
        if (*c != L' ' && *c != L'\t') continue;
        volatile wchar_t* blank = c;
        const wchar_t saved = *blank;
        *blank = L'\0';
        *blank = saved;
    }
}

DWORD check_candidate(const std::wstring& path, const token::Token& token) {
    const auto files = image_files();
    if (!files) return ERROR_FILE_NOT_FOUND;
    const auto file = files->find(path);
    if (!file) return file.error();
    if (!file->descriptor) return ERROR_SUCCESS;
    const auto check = security::check_access(*file->descriptor, token, kImageAccess, security::kFileMapping);
    if (check.error != ERROR_SUCCESS) return check.error;
    return check.granted ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

template <class Char>
std::vector<std::wstring> environment_entries(const Char* block) {
    std::vector<std::wstring> entries;
    for (const Char* entry = block; *entry;) {
        std::size_t length = 0;
        while (entry[length]) ++length;
        if constexpr (sizeof(Char) == 1) {
            entries.push_back(kernel::widen(std::string_view(reinterpret_cast<const char*>(entry), length)));
        } else {
            entries.emplace_back(entry, length);
        }
        entry += length + 1;
    }
    return entries;
}

std::optional<std::vector<std::wstring>> environment_of(const CreateRequest& request) {
    if (!request.environment) return std::nullopt;
    if (request.flags & CREATE_UNICODE_ENVIRONMENT)
        return environment_entries(static_cast<const wchar_t*>(request.environment));
    return environment_entries(static_cast<const char*>(request.environment));
}

std::optional<std::wstring> text_or_none(const wchar_t* text) {
    if (!text) return std::nullopt;
    return std::wstring(text);
}

}  // namespace

bool contradictory(DWORD flags) { return (flags & CREATE_NEW_CONSOLE) && (flags & DETACHED_PROCESS); }

bool is_assignable(const token::Token& token, const token::Token& caller) {
    return kernel::same_luid(token::lineage(token), token::lineage(caller)) &&
           kernel::same_luid(token.authentication_id, caller.authentication_id);
}

DWORD find_image(const CreateRequest& request, std::wstring& image) {
    terminate_in_turn(request.command_line);
    const std::wstring_view line = request.command_line ? request.command_line : L"";
    const auto files = image_files();
    const std::wstring current = files ? files->current_directory() : L"C:\\";
    const auto candidates = image_candidates(request.application_name, line, current);
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (const auto& candidate : candidates) {
        error = check_candidate(candidate, *request.token);
        if (error == ERROR_SUCCESS) {
            image = candidate;
            return ERROR_SUCCESS;
        }
        // A file that is there but may not run ends the search, as an invalid name does.
        if (!is_not_found(error)) return error;
    }
    return error;
}

DWORD create_process(const CreateRequest& request, PROCESS_INFORMATION& out) {
    // A command line holds at most 32,767 characters, its terminator included.
    if (request.command_line && std::wcslen(request.command_line) >= kMaxCommandLine)
        return ERROR_FILENAME_EXCED_RANGE;
    if (request.current_directory) {
        const auto files = image_files();
        if (!files) return ERROR_DIRECTORY;
        if (DWORD error = files->check_folder(request.current_directory)) return error;
    }
    std::wstring image;
    if (DWORD error = find_image(request, image)) return error;

    auto process = std::make_shared<kernel::Process>();
    process->id = kernel::new_client_id();
    // The new process gets its own copy of the token, as Windows gives it one.
    process->primary = token::duplicate(*request.token, TokenPrimary, SecurityAnonymous);
    auto thread = std::make_shared<kernel::Thread>();
    thread->id = kernel::new_client_id();
    // Nothing of an emulated process runs, so its main thread's count is all a suspended start
    // changes (ResumeThread brings it to 0).
    thread->suspend_count = (request.flags & CREATE_SUSPENDED) ? 1 : 0;
    // Windows makes both descriptors from the creator's primary token, not the new one's.
    auto creator = token::primary_token(*kernel::current_process());
    if (!creator) creator = request.token;
    token::set_security(process->security,
                        token::default_object_security(*creator, token::process_mapping()));
    token::set_security(thread->security, token::default_object_security(*creator, token::thread_mapping()));

    ProcessRecord record;
    record.process_id = process->id;
    record.thread_id = thread->id;
    record.parent_process_id = kernel::current_process()->id;
    record.image = image;
    record.application_name = text_or_none(request.application_name);
    // Without a command line the application name serves as one.
    record.command_line = request.command_line ? request.command_line : request.application_name;
    record.creation_flags = request.flags;
    const wchar_t* desktop = request.startup->lpDesktop;
    record.desktop = desktop ? desktop : kInteractiveDesktop;
    record.current_directory = text_or_none(request.current_directory);
    record.environment = environment_of(request);
    record.inherit_handles = request.inherit_handles;
    record.token = token::primary_token(*process);
    // A process that the log cannot show would be a process no one can see.
    if (!record_process(record)) return ERROR_WRITE_FAULT;

    out.dwProcessId = process->id;
    out.dwThreadId = thread->id;
    kernel::register_process(process);
    kernel::register_thread(thread);
    out.hProcess = kernel::insert(std::move(process), PROCESS_ALL_ACCESS);
    out.hThread = kernel::insert(std::move(thread), THREAD_ALL_ACCESS);
    return ERROR_SUCCESS;
}

}  // namespace winsim::process
