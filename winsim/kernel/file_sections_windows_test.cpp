// Sections made of files, through the Windows API alone: the file handle's access against the
// protection, the section's size against the file's, and what views of it read and write.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class FileSection : public ::testing::Test {
protected:
    void SetUp() override {
        WCHAR temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        ASSERT_GT(length, 3u);
        // The temporary folder may be missing on a fresh emulated machine; its parents as well.
        std::wstring path = temp;
        for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
            CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        path_ = path + L"section-test-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
        write_all("hello world");
    }
    void TearDown() override { EXPECT_TRUE(DeleteFileW(path_.c_str())) << GetLastError(); }

    void write_all(const std::string& content) {
        HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
        CloseHandle(file);
    }
    // What a handle of its own reads of the file now.
    std::string read_all() const {
        HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return std::string("error ").append(std::to_string(GetLastError()));
        char buffer[256];
        DWORD read = 0;
        ReadFile(file, buffer, sizeof buffer, &read, nullptr);
        CloseHandle(file);
        return std::string(buffer, read);
    }
    HANDLE open(DWORD access) const {
        return CreateFileW(path_.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    }

    std::wstring path_;
};

TEST_F(FileSection, TheProtectionNeedsTheFileHandlesAccess) {
    const struct {
        DWORD access;
        DWORD protection;
        bool made;
    } cases[] = {
        {GENERIC_READ, PAGE_READONLY, true},
        {GENERIC_READ, PAGE_WRITECOPY, true},
        {GENERIC_READ, PAGE_READWRITE, false},
        {GENERIC_READ, PAGE_EXECUTE_READ, false},
        {GENERIC_READ | GENERIC_WRITE, PAGE_READWRITE, true},
        {GENERIC_READ | GENERIC_WRITE, PAGE_READONLY, true},
        {GENERIC_WRITE, PAGE_READONLY, false},
        {GENERIC_READ | GENERIC_EXECUTE, PAGE_EXECUTE_READ, true},
        {GENERIC_READ | GENERIC_EXECUTE, PAGE_EXECUTE_READWRITE, false},
        {GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE, PAGE_EXECUTE_READWRITE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.access) + " " + std::to_string(c.protection));
        HANDLE file = open(c.access);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        SetLastError(0xDEAD);
        HANDLE section = CreateFileMappingW(file, nullptr, c.protection, 0, 0, nullptr);
        EXPECT_EQ(section != nullptr, c.made);
        EXPECT_EQ(GetLastError(), c.made ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_ACCESS_DENIED});
        if (section) CloseHandle(section);
        CloseHandle(file);
    }
    EXPECT_EQ(read_all(), "hello world");
}

TEST_F(FileSection, SizeZeroIsTheFilesAndALargerWritableOneExtendsIt) {
    HANDLE file = open(GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(section, nullptr) << GetLastError();
    // The section is as long as the file: a view past it is refused.
    EXPECT_EQ(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 12), nullptr);
    void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 11);
    ASSERT_NE(view, nullptr) << GetLastError();
    EXPECT_EQ(std::string(static_cast<const char*>(view), 11), "hello world");
    UnmapViewOfFile(view);
    CloseHandle(section);

    section = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 100000, nullptr);
    ASSERT_NE(section, nullptr) << GetLastError();
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 100000);
    CloseHandle(section);
    CloseHandle(file);

    write_all("");
    file = open(GENERIC_READ | GENERIC_WRITE);
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_INVALID});
    CloseHandle(file);
}

TEST_F(FileSection, WritesThroughAViewReachTheFileAndACopysNever) {
    HANDLE file = open(GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(section, nullptr) << GetLastError();
    CloseHandle(file);  // the section keeps the file

    auto* copy = static_cast<char*>(MapViewOfFile(section, FILE_MAP_COPY, 0, 0, 0));
    ASSERT_NE(copy, nullptr) << GetLastError();
    std::memcpy(copy, "HELLO", 5);
    EXPECT_TRUE(FlushViewOfFile(copy, 0));
    EXPECT_EQ(read_all(), "hello world");

    auto* view = static_cast<char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr) << GetLastError();
    EXPECT_EQ(std::string(view, 11), "hello world");  // not the copy's change
    std::memcpy(view + 6, "WORLD", 5);
    EXPECT_TRUE(FlushViewOfFile(view + 6, 5));
    EXPECT_EQ(read_all(), "hello WORLD");
    std::memcpy(view, "j", 1);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_EQ(read_all(), "jello WORLD");
    EXPECT_EQ(std::string(copy, 5), "HELLO");
    EXPECT_TRUE(UnmapViewOfFile(copy));
    CloseHandle(section);
    EXPECT_EQ(read_all(), "jello WORLD");
}

TEST_F(FileSection, AMappedFileIsNotTruncated) {
    HANDLE file = open(GENERIC_READ);
    HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(section, nullptr) << GetLastError();
    CloseHandle(file);
    void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    for (DWORD disposition : {DWORD{CREATE_ALWAYS}, DWORD{TRUNCATE_EXISTING}}) {
        SetLastError(0);
        EXPECT_EQ(
            CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, 0, nullptr),
            INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_USER_MAPPED_FILE});
    }
    EXPECT_EQ(std::string(static_cast<const char*>(view), 11), "hello world");
    UnmapViewOfFile(view);
    CloseHandle(section);
    write_all("gone");  // nothing maps it now
    EXPECT_EQ(read_all(), "gone");
}

}  // namespace
