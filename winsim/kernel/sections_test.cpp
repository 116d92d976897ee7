// Sections made of files where winsim chose the answer (docs/kernel-objects.md), and their
// accounting: a handle that is no file's, a folder's, a read-only section past the file's end,
// an address in no view.
#include "winsim/files/test_files.h"
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FileSections, RefusalsOfWhatNoFileCanBackChangeNothing) {
    winsim::testing::Machine machine(winsim::files::test::profile("admin"));
    HANDLE report = CreateFileW(L"G:\\Data\\Report.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(report, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE folder = CreateFileW(L"G:\\Data", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const struct {
        const char* what;
        HANDLE file;
        DWORD protection, size;
        DWORD error;
    } cases[] = {
        {"an event", event, PAGE_READONLY, 0, ERROR_INVALID_HANDLE},
        {"no handle", nullptr, PAGE_READONLY, 0, ERROR_INVALID_HANDLE},
        {"a folder", folder, PAGE_READONLY, 0, ERROR_ACCESS_DENIED},
        {"read-only past the file's end", report, PAGE_READONLY, 7, ERROR_NOT_ENOUGH_MEMORY},
        {"copy-on-write past the file's end", report, PAGE_WRITECOPY, 4096, ERROR_NOT_ENOUGH_MEMORY},
        {"an image", report, PAGE_READONLY | SEC_IMAGE, 0, ERROR_NOT_SUPPORTED},
        {"no protection", report, 0, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(CreateFileMappingW(c.file, nullptr, c.protection, 0, c.size, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(report, &size));
    EXPECT_EQ(size.QuadPart, 6);
    // SEC_RESERVE means nothing for a file's section, which is taken as committed.
    HANDLE section = CreateFileMappingW(report, nullptr, PAGE_READONLY | SEC_RESERVE, 0, 0, nullptr);
    ASSERT_NE(section, nullptr) << GetLastError();
    for (HANDLE h : {report, folder, event}) CloseHandle(h);
    EXPECT_TRUE(winsim::testing::live_resources().size() == 1u);  // the section's handle
    CloseHandle(section);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(FileSections, ViewsAreAccountedAndFlushingAnAddressInNoneIsRefused) {
    winsim::testing::Machine machine(winsim::files::test::profile("admin"));
    HANDLE file = CreateFileW(L"G:\\Data\\Open.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, L"Local\\OpenTxt");
    ASSERT_NE(section, nullptr) << GetLastError();
    // The name opens the same section; the other arguments are ignored, as for a paging file's.
    HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, L"Local\\OpenTxt");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
    auto* view = static_cast<char*>(MapViewOfFile(again, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr) << GetLastError();
    view[0] = 'O';
    CloseHandle(again);
    CloseHandle(section);
    EXPECT_FALSE(winsim::testing::live_resources().empty());  // the view and the file
    int local = 0;
    SetLastError(0);
    EXPECT_FALSE(FlushViewOfFile(&local, 1));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_ADDRESS});
    EXPECT_TRUE(FlushViewOfFile(view + 2, 0));
    EXPECT_TRUE(UnmapViewOfFile(view));
    char read[8] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(file, read, sizeof read, &got, nullptr));
    EXPECT_EQ(std::string(read, got), "Open");
    CloseHandle(file);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

}  // namespace
