// Copies and moves keep the descriptor rules Windows documents: a copy is a new file of its
// target folder, a move keeps the descriptor it had; each is checked as the caller.
#include "winsim/files/test_files.h"
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using winsim::files::test::security_text;

std::string content_of(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<" + std::to_string(GetLastError()) + ">";
    char buffer[64];
    DWORD read = 0;
    ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(file);
    return std::string(buffer, read);
}

TEST(MoveCopy, ACopyTakesItsFoldersDescriptorAndAMoveKeepsItsOwn) {
    winsim::testing::Machine machine(winsim::files::test::profile("admin"));
    const std::wstring report = security_text(L"G:\\Data\\Report.txt");
    const std::wstring open = security_text(L"G:\\Data\\Open.txt");

    ASSERT_TRUE(CopyFileW(L"G:\\Data\\Report.txt", L"G:\\Tree\\Copy.txt", TRUE)) << GetLastError();
    EXPECT_EQ(content_of(L"G:\\Tree\\Copy.txt"), "report");
    EXPECT_EQ(security_text(L"G:\\Tree\\Copy.txt", DACL_SECURITY_INFORMATION), L"D:AI(A;ID;FA;;;BA)");
    EXPECT_EQ(security_text(L"G:\\Data\\Report.txt"), report);

    SetLastError(0);
    EXPECT_FALSE(CopyFileW(L"G:\\Data\\Report.txt", L"G:\\Tree\\Copy.txt", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

    ASSERT_TRUE(MoveFileExW(L"G:\\Data\\Open.txt", L"G:\\Tree\\Moved.txt", 0)) << GetLastError();
    EXPECT_EQ(GetFileAttributesW(L"G:\\Data\\Open.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(content_of(L"G:\\Tree\\Moved.txt"), "open");
    EXPECT_EQ(security_text(L"G:\\Tree\\Moved.txt"), open);

    SetLastError(0);
    EXPECT_FALSE(MoveFileExW(L"G:\\Tree\\Moved.txt", L"G:\\Tree\\Copy.txt", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(MoveFileExW(L"G:\\Tree\\Moved.txt", L"G:\\Tree\\Copy.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(content_of(L"G:\\Tree\\Copy.txt"), "open");
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(MoveCopy, RefusalsChangeNothing) {
    winsim::testing::Machine machine(winsim::files::test::profile("alice"));
    const struct {
        const char* what;
        BOOL (*call)();
        DWORD error;
    } cases[] = {
        // alice may read the report but not add files to the Tree, which only Administrators may.
        {"copy into a folder she may not add to",
         [] { return CopyFileW(L"G:\\Data\\Report.txt", L"G:\\Tree\\Mine.txt", TRUE); }, ERROR_ACCESS_DENIED},
        {"move of a file she may not delete",
         [] { return MoveFileExW(L"G:\\Data\\Report.txt", L"G:\\Data\\Moved.txt", 0); }, ERROR_ACCESS_DENIED},
        {"move to another drive", [] { return MoveFileExW(L"G:\\Data\\Open.txt", L"C:\\Open.txt", 0); },
         ERROR_NOT_SAME_DEVICE},
        {"missing source", [] { return CopyFileW(L"G:\\Data\\None.txt", L"G:\\Data\\Two.txt", TRUE); },
         ERROR_FILE_NOT_FOUND},
        {"unknown flag", [] { return MoveFileExW(L"G:\\Data\\Open.txt", L"G:\\Data\\Two.txt", 0x100); },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(content_of(L"G:\\Data\\Report.txt"), "report");
    EXPECT_EQ(content_of(L"G:\\Data\\Open.txt"), "open");
    for (const wchar_t* absent : {L"G:\\Tree\\Mine.txt", L"G:\\Data\\Moved.txt", L"C:\\Open.txt", L"G:\\Data\\Two.txt"})
        EXPECT_EQ(GetFileAttributesW(absent), INVALID_FILE_ATTRIBUTES);
}

TEST(MoveCopy, TempFileNamesAreMadeUniqueOrFormedAsAsked) {
    winsim::testing::Machine machine(winsim::files::test::profile("admin"));
    WCHAR name[MAX_PATH];
    EXPECT_EQ(GetTempFileNameW(L"G:\\Tree", L"abcdef", 0x1A2B, name), 0x1A2Bu);
    EXPECT_STREQ(name, L"G:\\Tree\\abc1A2B.TMP");
    EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);  // only formed

    WCHAR first[MAX_PATH], second[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(L"G:\\Tree\\", L"t", 0, first), 0u);
    ASSERT_NE(GetTempFileNameW(L"G:\\Tree\\", L"t", 0, second), 0u);
    EXPECT_STRNE(first, second);
    EXPECT_NE(GetFileAttributesW(first), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(second), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

}  // namespace
