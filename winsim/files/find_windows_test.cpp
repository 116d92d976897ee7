// Listing a folder, a file's size and full paths through the Windows API alone, in a folder of
// the test's own below the temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        WCHAR temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        ASSERT_GT(length, 3u);
        ASSERT_EQ(temp[length - 1], L'\\');
        // The temporary folder may be missing on a fresh emulated machine; its parents as well.
        std::wstring path = temp;
        for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
            CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        folder_ = path + L"listing-test-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)) << GetLastError();
        make(L"a.txt", "12345");
        make(L"B.TXT", "");
        make(L"notes.md", "x");
        ASSERT_TRUE(CreateDirectoryW((folder_ + L"\\sub").c_str(), nullptr));
    }
    void TearDown() override {
        for (const wchar_t* name : {L"a.txt", L"B.TXT", L"notes.md"}) DeleteFileW((folder_ + L"\\" + name).c_str());
        RemoveDirectoryW((folder_ + L"\\sub").c_str());
        EXPECT_TRUE(RemoveDirectoryW(folder_.c_str())) << GetLastError();
    }

    void make(const wchar_t* name, const std::string& content) {
        HANDLE file = CreateFileW((folder_ + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD written = 0;
        if (!content.empty()) {
            ASSERT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
        }
        CloseHandle(file);
    }

    // Every name the pattern finds, with the error that ended the search.
    std::set<std::wstring> find(const std::wstring& pattern, DWORD* ended = nullptr) {
        std::set<std::wstring> names;
        WIN32_FIND_DATAW data;
        HANDLE search = FindFirstFileW((folder_ + L"\\" + pattern).c_str(), &data);
        if (search == INVALID_HANDLE_VALUE) {
            if (ended) *ended = GetLastError();
            return names;
        }
        do names.insert(data.cFileName);
        while (FindNextFileW(search, &data));
        if (ended) *ended = GetLastError();
        EXPECT_TRUE(FindClose(search));
        return names;
    }

    std::wstring folder_;
};

TEST_F(Listing, FindsWhatThePatternMatchesWithoutRegardToCase) {
    const struct {
        const wchar_t* pattern;
        std::set<std::wstring> names;
    } cases[] = {
        {L"*", {L".", L"..", L"a.txt", L"B.TXT", L"notes.md", L"sub"}},
        {L"*.*", {L".", L"..", L"a.txt", L"B.TXT", L"notes.md", L"sub"}},
        {L"*.txt", {L"a.txt", L"B.TXT"}},
        {L"?.TxT", {L"a.txt", L"B.TXT"}},
        {L"NOTES.MD", {L"notes.md"}},
        {L"n*s.m?", {L"notes.md"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern: " << c.pattern);
        DWORD ended = 0;
        EXPECT_EQ(find(c.pattern, &ended), c.names);
        EXPECT_EQ(ended, static_cast<DWORD>(ERROR_NO_MORE_FILES));
    }
}

TEST_F(Listing, ReportsEachEntrysKindAndSize) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((folder_ + L"\\a.txt").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_TRUE(FindClose(search));
    search = FindFirstFileW((folder_ + L"\\sub").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_TRUE(FindClose(search));
}

TEST_F(Listing, NothingFoundIsAnErrorAndNoHandle) {
    const struct {
        std::wstring path;
        DWORD error;
    } cases[] = {
        {folder_ + L"\\*.none", ERROR_FILE_NOT_FOUND},
        {folder_ + L"\\missing\\*", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATAW data;
        SetLastError(0);
        EXPECT_EQ(FindFirstFileW(c.path.c_str(), &data), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(Listing, FileSizeThroughAHandle) {
    HANDLE file = CreateFileW((folder_ + L"\\a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD high = 77;
    EXPECT_EQ(GetFileSize(file, &high), 5u);
    EXPECT_EQ(high, 0u);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 5);
    CloseHandle(file);
}

TEST_F(Listing, FullPathsResolveAgainstTheCurrentFolder) {
    WCHAR saved[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
    WCHAR full[MAX_PATH];
    LPWSTR part = nullptr;
    const DWORD length = GetFullPathNameW(L"sub\\..\\a.txt", MAX_PATH, full, &part);
    EXPECT_EQ(std::wstring(full, length), folder_ + L"\\a.txt");
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, L"a.txt");
    // Too small: the size needed, the terminator counted.
    EXPECT_EQ(GetFullPathNameW(L"a.txt", 3, full, nullptr), length + 1);
    EXPECT_TRUE(SetCurrentDirectoryW(saved));
}

}  // namespace
