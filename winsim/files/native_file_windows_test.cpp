// NtCreateFile and NtOpenFile through the Windows API alone, in a folder of the test's own below
// the temporary folder: dispositions, folders, NT names, relative opens, and handles that the
// Win32 file functions take.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Values of the native layer that not every SDK's winternl.h carries.
#ifndef STATUS_OBJECT_NAME_INVALID
#define STATUS_OBJECT_NAME_INVALID ((NTSTATUS)0xC0000033L)
#endif
#ifndef STATUS_OBJECT_NAME_NOT_FOUND
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#endif
#ifndef STATUS_OBJECT_NAME_COLLISION
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#endif
#ifndef STATUS_OBJECT_PATH_NOT_FOUND
#define STATUS_OBJECT_PATH_NOT_FOUND ((NTSTATUS)0xC000003AL)
#endif
#ifndef STATUS_OBJECT_PATH_SYNTAX_BAD
#define STATUS_OBJECT_PATH_SYNTAX_BAD ((NTSTATUS)0xC000003BL)
#endif
#ifndef STATUS_SHARING_VIOLATION
#define STATUS_SHARING_VIOLATION ((NTSTATUS)0xC0000043L)
#endif
#ifndef STATUS_FILE_IS_A_DIRECTORY
#define STATUS_FILE_IS_A_DIRECTORY ((NTSTATUS)0xC00000BAL)
#endif
#ifndef STATUS_NOT_A_DIRECTORY
#define STATUS_NOT_A_DIRECTORY ((NTSTATUS)0xC0000103L)
#endif
#ifndef STATUS_INVALID_PARAMETER
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#endif
#ifndef STATUS_ACCESS_DENIED
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#endif
#ifndef STATUS_OBJECT_TYPE_MISMATCH
#define STATUS_OBJECT_TYPE_MISMATCH ((NTSTATUS)0xC0000024L)
#endif
#ifndef STATUS_INVALID_HANDLE
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#endif
#ifndef STATUS_SUCCESS
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#endif

namespace {
// Windows' own headers give this one as a DWORD.
constexpr NTSTATUS kInvalidParameter = NTSTATUS(STATUS_INVALID_PARAMETER);

HANDLE const kUntouched = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x5A5A));

class NativeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        WCHAR temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        ASSERT_GT(length, 3u);
        std::wstring path = temp;
        // The temporary folder may be missing on a fresh emulated machine; its parents as well.
        for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
            CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        folder_ = path + L"native-test-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)) << GetLastError();
    }
    void TearDown() override {
        for (const wchar_t* name : {L"a.txt", L"b.txt", L"sub\\c.txt", L"locked.txt"}) DeleteFileW(win32(name).c_str());
        RemoveDirectoryW(win32(L"sub").c_str());
        EXPECT_TRUE(RemoveDirectoryW(folder_.c_str())) << GetLastError();
    }

    std::wstring win32(const std::wstring& name) const { return folder_ + L"\\" + name; }
    std::wstring nt(const std::wstring& name) const { return L"\\??\\" + win32(name); }

    // NtCreateFile of `name` (below `root` when one is given), the handle in `handle`.
    NTSTATUS create(const std::wstring& name, ULONG disposition, ULONG options, HANDLE* handle,
                    ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE,
                    ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE, HANDLE root = nullptr,
                    PVOID descriptor = nullptr) {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, name.c_str());
        OBJECT_ATTRIBUTES object;
        InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, root, descriptor);
        IO_STATUS_BLOCK io{};
        io.Information = 0x77;
        *handle = kUntouched;
        const NTSTATUS status = NtCreateFile(handle, access, &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                             disposition, options, nullptr, 0);
        information_ = io.Information;
        if (status == STATUS_SUCCESS) {
            EXPECT_EQ(io.Status, STATUS_SUCCESS);
        }
        return status;
    }

    void make(const std::wstring& name, const std::string& content) {
        HANDLE file = CreateFileW(win32(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
        CloseHandle(file);
    }

    // The file's size, or -1 when it is missing.
    LONGLONG size_of(const std::wstring& name) {
        HANDLE file = CreateFileW(win32(name).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return -1;
        LARGE_INTEGER size{};
        EXPECT_TRUE(GetFileSizeEx(file, &size));
        CloseHandle(file);
        return size.QuadPart;
    }

    std::wstring folder_;
    ULONG_PTR information_ = 0;
};

TEST_F(NativeFiles, EachDispositionOverAnExistingAndAMissingFile) {
    const struct {
        ULONG disposition;
        bool exists;
        NTSTATUS status;
        ULONG_PTR information;
        LONGLONG size_after;  // -1: still missing
    } cases[] = {
        {FILE_SUPERSEDE, true, STATUS_SUCCESS, FILE_SUPERSEDED, 0},
        {FILE_SUPERSEDE, false, STATUS_SUCCESS, FILE_CREATED, 0},
        {FILE_OPEN, true, STATUS_SUCCESS, FILE_OPENED, 3},
        {FILE_OPEN, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, -1},
        {FILE_CREATE, true, STATUS_OBJECT_NAME_COLLISION, 0, 3},
        {FILE_CREATE, false, STATUS_SUCCESS, FILE_CREATED, 0},
        {FILE_OPEN_IF, true, STATUS_SUCCESS, FILE_OPENED, 3},
        {FILE_OPEN_IF, false, STATUS_SUCCESS, FILE_CREATED, 0},
        {FILE_OVERWRITE, true, STATUS_SUCCESS, FILE_OVERWRITTEN, 0},
        {FILE_OVERWRITE, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, -1},
        {FILE_OVERWRITE_IF, true, STATUS_SUCCESS, FILE_OVERWRITTEN, 0},
        {FILE_OVERWRITE_IF, false, STATUS_SUCCESS, FILE_CREATED, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.exists ? " existing" : " missing"));
        if (c.exists) make(L"a.txt", "old");
        HANDLE file = nullptr;
        EXPECT_EQ(create(nt(L"a.txt"), c.disposition, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, &file),
                  c.status);
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(information_, c.information);
            EXPECT_EQ(NtClose(file), STATUS_SUCCESS);
        } else {
            EXPECT_EQ(file, kUntouched);
        }
        EXPECT_EQ(size_of(L"a.txt"), c.size_after);
        DeleteFileW(win32(L"a.txt").c_str());
    }
}

TEST_F(NativeFiles, FoldersAreMadeAndOpenedOnlyAsAsked) {
    HANDLE folder = nullptr;
    ASSERT_EQ(create(nt(L"sub"), FILE_CREATE, FILE_DIRECTORY_FILE, &folder, FILE_LIST_DIRECTORY | SYNCHRONIZE),
              STATUS_SUCCESS);
    EXPECT_EQ(information_, static_cast<ULONG_PTR>(FILE_CREATED));
    EXPECT_NE(GetFileAttributesW(win32(L"sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(NtClose(folder), STATUS_SUCCESS);
    make(L"a.txt", "x");

    const struct {
        const wchar_t* name;
        ULONG disposition;
        ULONG options;
        NTSTATUS status;
    } cases[] = {
        {L"sub", FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_SUCCESS},
        {L"sub", FILE_OPEN, 0, STATUS_SUCCESS},
        {L"sub", FILE_OPEN_IF, FILE_DIRECTORY_FILE, STATUS_SUCCESS},
        {L"sub", FILE_CREATE, FILE_DIRECTORY_FILE, STATUS_OBJECT_NAME_COLLISION},
        {L"sub", FILE_OPEN, FILE_NON_DIRECTORY_FILE, STATUS_FILE_IS_A_DIRECTORY},
        {L"a.txt", FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_NOT_A_DIRECTORY},
        {L"sub", FILE_OVERWRITE_IF, FILE_DIRECTORY_FILE, kInvalidParameter},
        {L"sub", FILE_OPEN, FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE, kInvalidParameter},
        {L"gone", FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " disposition " << c.disposition << " options " << c.options);
        HANDLE handle = nullptr;
        EXPECT_EQ(create(nt(c.name), c.disposition, c.options, &handle, FILE_READ_ATTRIBUTES | SYNCHRONIZE), c.status);
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(NtClose(handle), STATUS_SUCCESS);
        }
    }
    EXPECT_EQ(GetFileAttributesW(win32(L"gone").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(win32(L"a.txt").c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(NativeFiles, NamesOfTheObjectNamespaceReachTheSameFile) {
    make(L"a.txt", "abc");
    const std::wstring below_drive = win32(L"a.txt").substr(2);  // "\…\a.txt"
    const std::wstring drive(1, folder_[0]);
    const struct {
        std::wstring name;
        NTSTATUS status;
    } cases[] = {
        {L"\\??\\" + drive + L":" + below_drive, STATUS_SUCCESS},
        {L"\\DosDevices\\" + drive + L":" + below_drive, STATUS_SUCCESS},
        {L"\\GLOBAL??\\" + drive + L":" + below_drive, STATUS_SUCCESS},
        {L"\\??\\" + std::wstring(1, static_cast<wchar_t>(folder_[0] | 0x20)) + L":" + below_drive, STATUS_SUCCESS},
        {win32(L"a.txt"), STATUS_OBJECT_PATH_SYNTAX_BAD},
        {nt(L"missing\\a.txt"), STATUS_OBJECT_PATH_NOT_FOUND},
        {nt(L"missing.txt"), STATUS_OBJECT_NAME_NOT_FOUND},
        {nt(L"a.txt\\x"), STATUS_OBJECT_PATH_NOT_FOUND},
        {nt(L"sub\\..\\a.txt"), STATUS_OBJECT_NAME_INVALID},
        {nt(L"a?.txt"), STATUS_OBJECT_NAME_INVALID},
        {L"\\Device\\NoSuchDevice\\a.txt", STATUS_OBJECT_PATH_NOT_FOUND},
        {L"\\NoSuchObject", STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "name: " << std::string(c.name.begin(), c.name.end()));
        HANDLE file = nullptr;
        EXPECT_EQ(create(c.name, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, &file,
                         GENERIC_READ | SYNCHRONIZE),
                  c.status);
        if (c.status != STATUS_SUCCESS) continue;
        char text[8] = {};
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(file, text, sizeof text, &read, nullptr));
        EXPECT_EQ(std::string(text, read), "abc");
        EXPECT_EQ(NtClose(file), STATUS_SUCCESS);
    }
}

TEST_F(NativeFiles, NamesBelowAFolderHandle) {
    ASSERT_TRUE(CreateDirectoryW(win32(L"sub").c_str(), nullptr));
    const std::wstring name = nt(L"sub");
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name.c_str());
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE folder = nullptr;
    ASSERT_EQ(NtOpenFile(&folder, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, &object, &io,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT),
              STATUS_SUCCESS);
    EXPECT_EQ(io.Information, static_cast<ULONG_PTR>(FILE_OPENED));

    HANDLE file = nullptr;
    ASSERT_EQ(create(L"c.txt", FILE_CREATE, FILE_NON_DIRECTORY_FILE, &file, GENERIC_WRITE | SYNCHRONIZE,
                     FILE_SHARE_READ, folder),
              STATUS_SUCCESS);
    EXPECT_EQ(information_, static_cast<ULONG_PTR>(FILE_CREATED));
    EXPECT_EQ(NtClose(file), STATUS_SUCCESS);
    EXPECT_EQ(size_of(L"sub\\c.txt"), 0);

    HANDLE again = nullptr;
    EXPECT_EQ(create(L"C.TXT", FILE_OPEN, 0, &again, FILE_READ_ATTRIBUTES, FILE_SHARE_READ, folder), STATUS_SUCCESS);
    EXPECT_EQ(NtClose(again), STATUS_SUCCESS);
    EXPECT_EQ(create(L"\\c.txt", FILE_OPEN, 0, &again, FILE_READ_ATTRIBUTES, FILE_SHARE_READ, folder),
              STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(create(L"missing.txt", FILE_OPEN, 0, &again, FILE_READ_ATTRIBUTES, FILE_SHARE_READ, folder),
              STATUS_OBJECT_NAME_NOT_FOUND);

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(create(L"c.txt", FILE_OPEN, 0, &again, FILE_READ_ATTRIBUTES, FILE_SHARE_READ, event),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_EQ(NtClose(folder), STATUS_SUCCESS);
    EXPECT_EQ(NtClose(folder), STATUS_INVALID_HANDLE);
}

TEST_F(NativeFiles, HandlesServeTheWin32FunctionsAndTheCallersDescriptor) {
    // Everyone may read, no one else is named: the creator's own handle still writes.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FR;;;WD)", SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    HANDLE file = nullptr;
    ASSERT_EQ(create(nt(L"a.txt"), FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, &file,
                     GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, 0, nullptr, descriptor),
              STATUS_SUCCESS);
    LocalFree(descriptor);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "data", 4, &written, nullptr));
    EXPECT_EQ(written, 4u);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR held = nullptr;
    ASSERT_EQ(GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &held),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    LocalFree(held);

    ULONG needed_type = 0;
    std::vector<BYTE> type(256);
    ASSERT_EQ(NtQueryObject(file, ObjectTypeInformation, type.data(), static_cast<ULONG>(type.size()), &needed_type),
              STATUS_SUCCESS);
    const auto* name = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(type.data());
    EXPECT_EQ(std::wstring(name->TypeName.Buffer, name->TypeName.Length / sizeof(WCHAR)), L"File");

    // Shared with no one: a second open is refused, and so is writing by the descriptor.
    HANDLE second = nullptr;
    EXPECT_EQ(create(nt(L"a.txt"), FILE_OPEN, 0, &second, GENERIC_READ | SYNCHRONIZE), STATUS_SHARING_VIOLATION);
    EXPECT_EQ(second, kUntouched);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(create(nt(L"a.txt"), FILE_OPEN, 0, &second, GENERIC_WRITE | SYNCHRONIZE), STATUS_ACCESS_DENIED);

    DWORD needed = 0;
    GetFileSecurityW(win32(L"a.txt").c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_GT(needed, 0u);

    ASSERT_EQ(create(nt(L"a.txt"), FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, &second, GENERIC_READ | SYNCHRONIZE),
              STATUS_SUCCESS);
    char text[8] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(second, text, sizeof text, &read, nullptr));
    EXPECT_EQ(std::string(text, read), "data");
    EXPECT_EQ(NtClose(second), STATUS_SUCCESS);

    // The creator's descriptor stands alone, so the file is removed by its folder's rights.
    EXPECT_TRUE(DeleteFileW(win32(L"a.txt").c_str())) << GetLastError();
}

TEST_F(NativeFiles, DeleteOnCloseRemovesTheFileWithItsLastHandle) {
    HANDLE file = nullptr;
    ASSERT_EQ(create(nt(L"b.txt"), FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, &file,
                     GENERIC_WRITE | DELETE | SYNCHRONIZE),
              STATUS_SUCCESS);
    EXPECT_EQ(size_of(L"b.txt"), 0);
    EXPECT_EQ(NtClose(file), STATUS_SUCCESS);
    EXPECT_EQ(size_of(L"b.txt"), -1);
}

TEST_F(NativeFiles, RefusedArgumentsMakeNothing) {
    const std::wstring name = nt(L"b.txt");
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name.c_str());
    const struct {
        const char* what;
        ULONG length;           // OBJECT_ATTRIBUTES.Length
        ULONG disposition;
        ULONG options;
        ACCESS_MASK access;
        NTSTATUS status;
    } cases[] = {
        {"attributes of a wrong size", sizeof(OBJECT_ATTRIBUTES) - 1, FILE_CREATE, 0, GENERIC_WRITE,
         kInvalidParameter},
        {"a disposition past FILE_OVERWRITE_IF", sizeof(OBJECT_ATTRIBUTES), FILE_OVERWRITE_IF + 1, 0,
         GENERIC_WRITE, kInvalidParameter},
        {"both synchronous modes", sizeof(OBJECT_ATTRIBUTES), FILE_CREATE,
         FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT, GENERIC_WRITE | SYNCHRONIZE,
         kInvalidParameter},
        {"synchronous without SYNCHRONIZE", sizeof(OBJECT_ATTRIBUTES), FILE_CREATE, FILE_SYNCHRONOUS_IO_NONALERT,
         FILE_WRITE_DATA, kInvalidParameter},
        {"a folder to overwrite", sizeof(OBJECT_ATTRIBUTES), FILE_SUPERSEDE, FILE_DIRECTORY_FILE, GENERIC_WRITE,
         kInvalidParameter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OBJECT_ATTRIBUTES object;
        InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        object.Length = c.length;
        IO_STATUS_BLOCK io{};
        HANDLE file = kUntouched;
        EXPECT_EQ(NtCreateFile(&file, c.access, &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0, c.disposition,
                               c.options, nullptr, 0),
                  c.status);
        EXPECT_EQ(file, kUntouched);
        EXPECT_EQ(size_of(L"b.txt"), -1);
    }

    // Half a character, and lengths that do not hold together.
    std::vector<UNICODE_STRING> strings(3, text);
    strings[0].Length = static_cast<USHORT>(text.Length - 1);
    strings[1].Length = static_cast<USHORT>(text.MaximumLength + 2);
    strings[2].Buffer = nullptr;
    for (auto& bad : strings) {
        OBJECT_ATTRIBUTES object;
        InitializeObjectAttributes(&object, &bad, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        IO_STATUS_BLOCK io{};
        HANDLE file = kUntouched;
        EXPECT_LT(NtCreateFile(&file, GENERIC_WRITE, &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0, FILE_CREATE, 0,
                               nullptr, 0),
                  0);
        EXPECT_EQ(file, kUntouched);
        EXPECT_EQ(size_of(L"b.txt"), -1);
    }
}

TEST(NativeStrings, InitUnicodeStringCountsBytesAndTheTerminator) {
    UNICODE_STRING text{1, 1, nullptr};
    RtlInitUnicodeString(&text, L"abc");
    EXPECT_EQ(text.Length, 3 * sizeof(WCHAR));
    EXPECT_EQ(text.MaximumLength, 4 * sizeof(WCHAR));
    EXPECT_EQ(std::wstring(text.Buffer, text.Length / sizeof(WCHAR)), L"abc");
    RtlInitUnicodeString(&text, nullptr);
    EXPECT_EQ(text.Length, 0);
    EXPECT_EQ(text.MaximumLength, 0);
    EXPECT_EQ(text.Buffer, nullptr);
}

}  // namespace
