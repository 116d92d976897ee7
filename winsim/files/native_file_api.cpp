// Exported native file calls: NtCreateFile and NtOpenFile over CreateFileW's own open (one
// path: its access checks, share modes, inheritance and store), answering NTSTATUS, and
// RtlInitUnicodeString for their names.
#include "winsim/files/file_api_support.h"
#include "winsim/files/path.h"
#include "winsim/files/volume.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/native_call.h"
#include "winsim/kernel/ntstatus.h"
#include "winsim/kernel/objects.h"

#include <windows.h>
#include <winternl.h>

#include <cwchar>
#include <optional>
#include <string_view>

using namespace winsim;

namespace {

NTSTATUS status_of(DWORD error) { return kernel::status_of_error(error); }

// The options that change what is opened; those that only tune the I/O are taken and not applied.
constexpr ULONG kValidOptions = 0x00FFFFFF;
// The attributes a create may give (FILE_ATTRIBUTE_VALID_FLAGS).
constexpr ULONG kValidAttributes = 0x00007FB7;
constexpr ULONG kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
// Of the valid object attributes, these a user-mode caller may not ask of a file: a permanent
// object, an exclusive one, a kernel handle. The others change nothing for a file here.
constexpr ULONG kRefusedObjectAttributes = OBJ_PERMANENT | OBJ_EXCLUSIVE | OBJ_KERNEL_HANDLE;

// The name's characters: STATUS_OBJECT_NAME_INVALID for half a character (an odd length,
// also what a name too long for the string leaves), STATUS_INVALID_PARAMETER for lengths that
// do not hold together.
NTSTATUS read_name(const UNICODE_STRING* name, std::wstring_view& out) {
    out = {};
    if (!name) return STATUS_SUCCESS;
    if (name->Length % sizeof(WCHAR)) return STATUS_OBJECT_NAME_INVALID;
    if (name->Length > name->MaximumLength || (!name->Buffer && name->Length)) return STATUS_INVALID_PARAMETER;
    if (name->Length) out = std::wstring_view(name->Buffer, name->Length / sizeof(WCHAR));
    return STATUS_SUCCESS;
}

// CreateFileW's disposition for a native one.
DWORD win32_disposition(ULONG disposition) {
    switch (disposition) {
    case FILE_SUPERSEDE:
    case FILE_OVERWRITE_IF: return CREATE_ALWAYS;
    case FILE_OPEN: return OPEN_EXISTING;
    case FILE_CREATE: return CREATE_NEW;
    case FILE_OPEN_IF: return OPEN_ALWAYS;
    default: return TRUNCATE_EXISTING;  // FILE_OVERWRITE
    }
}

// The refusals of arguments that need no look at the machine.
NTSTATUS check_request(ACCESS_MASK access, ULONG attributes, ULONG disposition, ULONG options, PVOID ea,
                       ULONG ea_length) {
    if (disposition > FILE_OVERWRITE_IF) return STATUS_INVALID_PARAMETER;
    if (options & ~kValidOptions) return STATUS_INVALID_PARAMETER;
    if (attributes & ~kValidAttributes) return STATUS_INVALID_PARAMETER;
    if ((options & FILE_DIRECTORY_FILE) && (options & FILE_NON_DIRECTORY_FILE)) return STATUS_INVALID_PARAMETER;
    if ((options & FILE_DIRECTORY_FILE) && disposition != FILE_CREATE && disposition != FILE_OPEN &&
        disposition != FILE_OPEN_IF)
        return STATUS_INVALID_PARAMETER;
    constexpr ULONG kSynchronous = FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT;
    if ((options & kSynchronous) == kSynchronous) return STATUS_INVALID_PARAMETER;
    if ((options & kSynchronous) && !(access & SYNCHRONIZE)) return STATUS_INVALID_PARAMETER;
    if ((options & FILE_NO_INTERMEDIATE_BUFFERING) && (access & FILE_APPEND_DATA)) return STATUS_INVALID_PARAMETER;
    if ((options & FILE_DELETE_ON_CLOSE) && !(access & (DELETE | GENERIC_ALL | MAXIMUM_ALLOWED)))
        return STATUS_INVALID_PARAMETER;
    if (options & FILE_OPEN_BY_FILE_ID) return STATUS_NOT_SUPPORTED;  // file ids are not modelled
    if (ea || ea_length) return STATUS_EAS_NOT_SUPPORTED;             // nor extended attributes
    return STATUS_SUCCESS;
}

NTSTATUS create(PHANDLE handle_out, ACCESS_MASK access, const OBJECT_ATTRIBUTES* object, PIO_STATUS_BLOCK io,
                ULONG attributes, ULONG share, ULONG disposition, ULONG options, PVOID ea, ULONG ea_length) {
    if (!handle_out || !object || !io) return STATUS_ACCESS_VIOLATION;
    if (object->Length != sizeof(OBJECT_ATTRIBUTES)) return STATUS_INVALID_PARAMETER;
    if ((object->Attributes & ~OBJ_VALID_ATTRIBUTES) || (object->Attributes & kRefusedObjectAttributes))
        return STATUS_INVALID_PARAMETER;
    if (NTSTATUS status = check_request(access, attributes, disposition, options, ea, ea_length)) return status;
    std::wstring_view name;
    if (NTSTATUS status = read_name(object->ObjectName, name)) return status;
    if (!object->ObjectName && !object->RootDirectory) return STATUS_OBJECT_NAME_INVALID;

    std::optional<files::WindowsPath> root;
    if (object->RootDirectory) {
        if (!kernel::lookup(object->RootDirectory)) return STATUS_INVALID_HANDLE;
        const auto folder = kernel::lookup_as<files::OpenFile>(object->RootDirectory);
        if (!folder) return STATUS_OBJECT_TYPE_MISMATCH;
        // A file is a root only for itself.
        if (!folder->is_folder && !name.empty()) return STATUS_INVALID_PARAMETER;
        root = files::path_of(*folder);
    }
    const auto path = files::parse_nt_path(name, root ? &*root : nullptr);
    if (!path) return status_of(path.error());

    SECURITY_ATTRIBUTES given{sizeof given, object->SecurityDescriptor, FALSE};
    const auto creator = files::creator_descriptor(&given);
    if (!creator) return status_of(creator.error());
    auto token = files::caller_token();
    if (!token) return status_of(token.error);

    const files::NativeKind kind = (options & FILE_DIRECTORY_FILE)       ? files::NativeKind::folder
                                   : (options & FILE_NON_DIRECTORY_FILE) ? files::NativeKind::file
                                                                         : files::NativeKind::any;
    const DWORD flags = (attributes & kSettableAttributes) | ((options & FILE_DELETE_ON_CLOSE) ? FILE_FLAG_DELETE_ON_CLOSE : 0);
    auto opened = files::create_file(*path, access, share, *creator ? &**creator : nullptr,
                                     win32_disposition(disposition), flags, *token, kind);
    if (!opened) return status_of(opened.error());

    ULONG_PTR information = FILE_OPENED;
    if (opened->made)
        information = FILE_CREATED;
    else if (disposition == FILE_SUPERSEDE)
        information = FILE_SUPERSEDED;
    else if (disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF)
        information = FILE_OVERWRITTEN;
    const ACCESS_MASK granted = opened->file->access;
    *handle_out = kernel::insert(std::move(opened->file), granted);
    io->Status = STATUS_SUCCESS;
    io->Information = information;
    return STATUS_SUCCESS;
}

}  // namespace

WINSIM_FAULTABLE("NtCreateFile");
WINSIM_API NTSTATUS NTAPI NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                                       POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                                       PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                                       ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                                       ULONG EaLength) {
    (void)AllocationSize;  // a file's room on the disk is not modelled
    return kernel::native_call("NtCreateFile", [&]() -> NTSTATUS {
        return create(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, FileAttributes, ShareAccess,
                      CreateDisposition, CreateOptions, EaBuffer, EaLength);
    });
}

WINSIM_FAULTABLE("NtOpenFile");
WINSIM_API NTSTATUS NTAPI NtOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                                     POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                                     ULONG ShareAccess, ULONG OpenOptions) {
    return kernel::native_call("NtOpenFile", [&]() -> NTSTATUS {
        return create(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, 0, ShareAccess, FILE_OPEN,
                      OpenOptions, nullptr, 0);
    });
}

WINSIM_CANNOT_FAIL("RtlInitUnicodeString");
WINSIM_API VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
    winsim::api_call("RtlInitUnicodeString", [&]() -> int {
        if (!DestinationString) return 0;
        // The longest a UNICODE_STRING holds with its terminator; longer is made odd, so
        // every native call refuses it rather than open a shortened name.
        constexpr std::size_t kMostCharacters = 0xFFFC / sizeof(WCHAR);
        const std::size_t characters = SourceString ? std::wcslen(SourceString) : 0;
        DestinationString->Buffer = const_cast<PWSTR>(SourceString);
        if (characters > kMostCharacters) {
            DestinationString->Length = DestinationString->MaximumLength = 0xFFFF;
            return 0;
        }
        DestinationString->Length = static_cast<USHORT>(characters * sizeof(WCHAR));
        DestinationString->MaximumLength =
            SourceString ? static_cast<USHORT>(DestinationString->Length + sizeof(WCHAR)) : 0;
        return 0;
    });
}
