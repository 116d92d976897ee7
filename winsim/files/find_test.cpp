// Listing a folder is checked as Windows checks it: FILE_LIST_DIRECTORY on the folder, and
// only that; the objects listed are not asked.
#include "winsim/files/test_files.h"
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(FindAccess, ListingNeedsListDirectoryOnTheFolderAlone) {
    winsim::testing::Machine machine(winsim::files::test::profile("alice") +
                                     "[[file]]\npath = 'G:\\Listed'\ndirectory = true\n"
                                     "sddl = \"O:BAG:SYD:P(A;;0x1;;;BU)\"\n"
                                     "[[file]]\npath = 'G:\\Listed\\Closed.txt'\n"
                                     "sddl = \"O:BAG:SYD:P(A;;FA;;;BA)\"\n");
    const struct {
        const wchar_t* pattern;
        DWORD error;
    } cases[] = {
        {L"G:\\Tree\\*", ERROR_ACCESS_DENIED},  // Administrators alone may list it
        {L"G:\\Listed\\*", ERROR_SUCCESS},      // FILE_LIST_DIRECTORY and nothing else
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern: " << c.pattern);
        WIN32_FIND_DATAW data;
        SetLastError(0);
        HANDLE search = FindFirstFileW(c.pattern, &data);
        if (c.error) {
            EXPECT_EQ(search, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        } else {
            ASSERT_NE(search, INVALID_HANDLE_VALUE) << GetLastError();
            EXPECT_TRUE(FindClose(search));
        }
    }
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(FindAccess, AFindHandleIsAccountedAndClosedOnlyByFindClose) {
    winsim::testing::Machine machine(winsim::files::test::profile("alice"));
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(L"G:\\Data\\*.txt", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(winsim::testing::live_resources().size(), 1u);
    HANDLE file = CreateFileW(L"G:\\Data\\Open.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_FALSE(FindClose(file));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindClose(search));
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

}  // namespace
