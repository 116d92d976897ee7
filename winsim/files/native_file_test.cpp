// NtCreateFile and NtOpenFile on a machine of the test's own: the access check and inheritance
// CreateFileW's open gives, the refusals where Windows' documentation leaves the status open,
// faults, and the handles counted as resources.
#include "winsim/files/test_files.h"
#include "winsim/security/test_api.h"
#include "winsim_testing.h"

#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace winsim::files::test;
using winsim::security::test::Sddl;

// One NtCreateFile, its name given as text.
struct Request {
    std::wstring name;
    ACCESS_MASK access = GENERIC_READ | SYNCHRONIZE;
    ULONG disposition = FILE_OPEN;
    ULONG options = 0;
    HANDLE root = nullptr;
    PVOID descriptor = nullptr;
    ULONG attributes = OBJ_CASE_INSENSITIVE;

    NTSTATUS run(HANDLE* handle, ULONG_PTR* information = nullptr) const {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, name.c_str());
        OBJECT_ATTRIBUTES object;
        InitializeObjectAttributes(&object, &text, attributes, root, descriptor);
        IO_STATUS_BLOCK io{};
        const NTSTATUS status = NtCreateFile(handle, access, &object, &io, nullptr, 0,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, options, nullptr, 0);
        if (information) *information = io.Information;
        return status;
    }
};

class NativeFileOpen : public ::testing::Test {
protected:
    explicit NativeFileOpen(const std::string& user = "admin", const std::string& rest = "")
        : machine_(profile(user) + rest) {}
    ~NativeFileOpen() override { EXPECT_TRUE(winsim::testing::live_resources().empty()); }

    winsim::testing::Machine machine_;
};

TEST_F(NativeFileOpen, NewFilesAndFoldersInheritAsCreateFileWsDo) {
    HANDLE handle = nullptr;
    ASSERT_EQ((Request{.name = L"\\??\\G:\\Tree\\New.txt", .access = GENERIC_WRITE, .disposition = FILE_CREATE})
                  .run(&handle),
              STATUS_SUCCESS);
    EXPECT_EQ(NtClose(handle), STATUS_SUCCESS);
    ASSERT_EQ((Request{.name = L"\\??\\G:\\Tree\\NewSub",
                       .access = FILE_LIST_DIRECTORY,
                       .disposition = FILE_CREATE,
                       .options = FILE_DIRECTORY_FILE})
                  .run(&handle),
              STATUS_SUCCESS);
    EXPECT_EQ(NtClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(security_text(L"G:\\Tree\\New.txt", DACL_SECURITY_INFORMATION), L"D:AI(A;ID;FA;;;BA)");
    EXPECT_EQ(security_text(L"G:\\Tree\\NewSub", DACL_SECURITY_INFORMATION), L"D:AI(A;OICIID;FA;;;BA)");

    // The caller's descriptor in OBJECT_ATTRIBUTES composes as CreateFileW's SECURITY_ATTRIBUTES does.
    Sddl given(L"D:(A;;FR;;;WD)");
    ASSERT_EQ((Request{.name = L"\\??\\G:\\Tree\\Given.txt",
                       .access = GENERIC_WRITE,
                       .disposition = FILE_CREATE,
                       .descriptor = given.get()})
                  .run(&handle),
              STATUS_SUCCESS);
    EXPECT_EQ(NtClose(handle), STATUS_SUCCESS);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, given.get(), FALSE};
    HANDLE win32 = CreateFileW(L"G:\\Tree\\Win32.txt", GENERIC_WRITE, 0, &attributes, CREATE_NEW, 0, nullptr);
    ASSERT_NE(win32, INVALID_HANDLE_VALUE);
    CloseHandle(win32);
    EXPECT_EQ(security_text(L"G:\\Tree\\Given.txt"), security_text(L"G:\\Tree\\Win32.txt"));
    EXPECT_EQ(security_text(L"G:\\Tree\\Given.txt", DACL_SECURITY_INFORMATION), L"D:(A;;FR;;;WD)");
}

class NativeFileOpenAsAlice : public NativeFileOpen {
protected:
    NativeFileOpenAsAlice() : NativeFileOpen("alice") {}
};

TEST_F(NativeFileOpenAsAlice, TheAccessCheckRefusesWhatTheDescriptorsDeny) {
    HANDLE handle = nullptr;
    EXPECT_EQ((Request{.name = L"\\??\\G:\\Data\\Report.txt", .access = GENERIC_WRITE}).run(&handle),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ((Request{.name = L"\\??\\G:\\Tree\\Mine.txt", .access = GENERIC_WRITE, .disposition = FILE_OPEN_IF})
                  .run(&handle),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(GetFileAttributesW(L"G:\\Tree\\Mine.txt"), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ((Request{.name = L"\\??\\G:\\Data\\Report.txt"}).run(&handle), STATUS_SUCCESS);
    ACCESS_MASK granted = 0;
    PUBLIC_OBJECT_BASIC_INFORMATION basic{};
    ULONG length = 0;
    ASSERT_EQ(NtQueryObject(handle, ObjectBasicInformation, &basic, sizeof basic, &length), STATUS_SUCCESS);
    granted = basic.GrantedAccess;
    EXPECT_EQ(granted, static_cast<ACCESS_MASK>(FILE_GENERIC_READ));
    EXPECT_EQ(NtClose(handle), STATUS_SUCCESS);
}

TEST_F(NativeFileOpen, RefusalsWhereTheStatusIsOurs) {
    HANDLE file = nullptr;
    ASSERT_EQ((Request{.name = L"\\??\\G:\\Data\\Open.txt"}).run(&file), STATUS_SUCCESS);
    Sddl given(L"D:(A;;FR;;;WD)");
    std::vector<BYTE> broken(64, 0xFF);
    const struct {
        const char* what;
        Request request;
        NTSTATUS status;
    } cases[] = {
        {"a bad object attribute", {.name = L"\\??\\G:\\x.txt", .disposition = FILE_CREATE, .attributes = 0x1},
         STATUS_INVALID_PARAMETER},
        {"a kernel handle",
         {.name = L"\\??\\G:\\x.txt", .disposition = FILE_CREATE, .attributes = OBJ_KERNEL_HANDLE},
         STATUS_INVALID_PARAMETER},
        {"an unreadable descriptor",
         {.name = L"\\??\\G:\\x.txt", .disposition = FILE_CREATE, .descriptor = broken.data()},
         STATUS_INVALID_SECURITY_DESCR},
        {"the volume", {.name = L"\\??\\G:"}, STATUS_ACCESS_DENIED},
        {"the folder of drive links", {.name = L"\\??"}, STATUS_ACCESS_DENIED},
        {"a device", {.name = L"\\Device\\HarddiskVolume1\\x.txt"}, STATUS_OBJECT_PATH_NOT_FOUND},
        {"an empty name in the path", {.name = L"\\??\\G:\\Data\\\\Open.txt"}, STATUS_OBJECT_NAME_INVALID},
        {"a stream", {.name = L"\\??\\G:\\Data\\Open.txt:s"}, STATUS_OBJECT_NAME_INVALID},
        {"a name ending in a dot", {.name = L"\\??\\G:\\Data\\Open."}, STATUS_OBJECT_NAME_INVALID},
        {"a device name as a file", {.name = L"\\??\\G:\\Data\\NUL"}, STATUS_OBJECT_NAME_INVALID},
        {"a missing drive", {.name = L"\\??\\Q:\\x.txt"}, STATUS_OBJECT_PATH_NOT_FOUND},
        {"a file as a folder", {.name = L"x.txt", .disposition = FILE_CREATE, .root = file},
         STATUS_INVALID_PARAMETER},
        {"deleting at close without DELETE",
         {.name = L"\\??\\G:\\x.txt", .disposition = FILE_CREATE, .options = FILE_DELETE_ON_CLOSE},
         STATUS_INVALID_PARAMETER},
        {"opening by file id", {.name = L"\\??\\G:\\x.txt", .options = FILE_OPEN_BY_FILE_ID}, STATUS_NOT_SUPPORTED},
        {"overwriting a folder", {.name = L"\\??\\G:\\Tree", .disposition = FILE_OVERWRITE_IF},
         STATUS_FILE_IS_A_DIRECTORY},
        {"an invalid root", {.name = L"x.txt", .root = reinterpret_cast<HANDLE>(0x7770)}, STATUS_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE handle = reinterpret_cast<HANDLE>(0x5A5A);
        EXPECT_EQ(c.request.run(&handle), c.status);
        EXPECT_EQ(handle, reinterpret_cast<HANDLE>(0x5A5A));
    }
    EXPECT_EQ(GetFileAttributesW(L"G:\\x.txt"), INVALID_FILE_ATTRIBUTES);

    // A file as its own root, with no name, is the file again.
    HANDLE again = nullptr;
    EXPECT_EQ((Request{.name = L"", .root = file}).run(&again), STATUS_SUCCESS);
    EXPECT_EQ(NtClose(again), STATUS_SUCCESS);
    EXPECT_EQ(NtClose(file), STATUS_SUCCESS);

    // A drive's root opens as a folder, with no backup semantics asked.
    EXPECT_EQ((Request{.name = L"\\??\\G:\\", .access = FILE_LIST_DIRECTORY}).run(&again), STATUS_SUCCESS);
    EXPECT_EQ(NtClose(again), STATUS_SUCCESS);
}

TEST_F(NativeFileOpen, NamesAndPointersThatDoNotHoldTogether) {
    const std::wstring name = L"\\??\\G:\\x.txt";
    UNICODE_STRING good;
    RtlInitUnicodeString(&good, name.c_str());
    std::vector<UNICODE_STRING> odd(1, good), uneven(2, good);
    odd[0].Length = static_cast<USHORT>(good.Length - 1);
    uneven[0].Length = static_cast<USHORT>(good.MaximumLength + sizeof(WCHAR));
    uneven[1].Buffer = nullptr;
    const auto create = [](UNICODE_STRING* text, HANDLE* handle) {
        OBJECT_ATTRIBUTES object;
        InitializeObjectAttributes(&object, text, 0, nullptr, nullptr);
        IO_STATUS_BLOCK io{};
        return NtCreateFile(handle, GENERIC_WRITE, &object, &io, nullptr, 0, 0, FILE_CREATE, 0, nullptr, 0);
    };
    HANDLE handle = nullptr;
    for (auto& text : odd) EXPECT_EQ(create(&text, &handle), STATUS_OBJECT_NAME_INVALID);
    for (auto& text : uneven) EXPECT_EQ(create(&text, &handle), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(create(nullptr, &handle), STATUS_OBJECT_NAME_INVALID);

    // A source longer than a UNICODE_STRING holds is never shortened into another name.
    const std::wstring endless = L"\\??\\G:\\" + std::wstring(70000, L'a');
    UNICODE_STRING long_text;
    RtlInitUnicodeString(&long_text, endless.c_str());
    EXPECT_EQ(create(&long_text, &handle), STATUS_OBJECT_NAME_INVALID);

    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &good, 0, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    EXPECT_EQ(NtCreateFile(nullptr, GENERIC_WRITE, &object, &io, nullptr, 0, 0, FILE_CREATE, 0, nullptr, 0),
              STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(NtCreateFile(&handle, GENERIC_WRITE, &object, nullptr, nullptr, 0, 0, FILE_CREATE, 0, nullptr, 0),
              STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(NtCreateFile(&handle, GENERIC_WRITE, &object, &io, nullptr, 0, 0, FILE_CREATE, 0, &io, 8),
              STATUS_EAS_NOT_SUPPORTED);
    EXPECT_EQ(NtCreateFile(&handle, GENERIC_WRITE, &object, &io, nullptr, 0x40 /* a device */, 0, FILE_CREATE, 0,
                           nullptr, 0),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetFileAttributesW(L"G:\\x.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(NativeFileOpen, HandlesAreCountedResources) {
    HANDLE handle = nullptr;
    ASSERT_EQ((Request{.name = L"\\??\\G:\\Data\\Open.txt"}).run(&handle), STATUS_SUCCESS);
    const auto live = winsim::testing::live_resources();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_NE(live[0].find("file"), std::string::npos) << live[0];
    EXPECT_EQ(NtClose(handle), STATUS_SUCCESS);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
    EXPECT_EQ(NtClose(handle), STATUS_INVALID_HANDLE);
}

class NativeFileFaults : public NativeFileOpen {
protected:
    NativeFileFaults()
        : NativeFileOpen("admin",
                         "[[fault]]\nfunction = \"NtCreateFile\"\ncall = 1\nerror = 5\n"
                         "[[fault]]\nfunction = \"NtOpenFile\"\ncall = 1\nerror = 0xC0000043\n"
                         "[[fault]]\nfunction = \"NtClose\"\ncall = 1\nerror = 6\n") {}
};

TEST_F(NativeFileFaults, AFaultIsTheCallsStatusAndMakesNothing) {
    HANDLE handle = reinterpret_cast<HANDLE>(0x5A5A);
    const Request create{.name = L"\\??\\G:\\Made.txt", .access = GENERIC_WRITE, .disposition = FILE_CREATE};
    EXPECT_EQ(create.run(&handle), STATUS_ACCESS_DENIED);
    EXPECT_EQ(handle, reinterpret_cast<HANDLE>(0x5A5A));
    EXPECT_EQ(GetFileAttributesW(L"G:\\Made.txt"), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(create.run(&handle), STATUS_SUCCESS);

    const std::wstring name = L"\\??\\G:\\Made.txt";
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name.c_str());
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, 0, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE opened = nullptr;
    EXPECT_EQ(NtOpenFile(&opened, GENERIC_READ, &object, &io, FILE_SHARE_READ | FILE_SHARE_WRITE, 0),
              STATUS_SHARING_VIOLATION);
    EXPECT_EQ(NtClose(handle), STATUS_INVALID_HANDLE);  // the fault; the handle stays open
    EXPECT_EQ(NtClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(winsim::testing::program_calls("NtCreateFile"), 2u);
}

}  // namespace
