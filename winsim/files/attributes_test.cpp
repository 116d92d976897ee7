// Attributes given at creation or set later, what they refuse, and files deleted at close.
#include "winsim/files/test_files.h"
#include "winsim/machine/machine.h"
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace winsim::files::test;

class Attributes : public ::testing::Test {
protected:
    ~Attributes() override { EXPECT_TRUE(winsim::testing::live_resources().empty()); }

    // Makes `path` with `attributes` and closes it.
    static void make(const wchar_t* path, DWORD attributes) {
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(file);
    }

    // The error CreateFileW answers, or 0 when it opened (and the handle is closed again).
    static DWORD open_error(const wchar_t* path, ACCESS_MASK access, DWORD disposition, DWORD flags = 0,
                            DWORD share = 0) {
        SetLastError(0);
        HANDLE file = CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
        if (file == INVALID_HANDLE_VALUE) return GetLastError();
        CloseHandle(file);
        return 0;
    }

    bool on_host(const char* relative) const {
        return std::filesystem::exists(machine_.directory() / "drives" / "G" / relative);
    }

    winsim::testing::Machine machine_{profile("admin")};
};

TEST_F(Attributes, GivenAtCreationAreReadBack) {
    const struct {
        const wchar_t* path;
        DWORD given, read;
    } cases[] = {
        {L"G:\\Data\\Normal.txt", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE},
        {L"G:\\Data\\None.txt", 0, FILE_ATTRIBUTE_ARCHIVE},
        {L"G:\\Data\\ReadOnly.txt", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
        {L"G:\\Data\\Hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {L"G:\\Data\\System.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN,
         FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {L"G:\\Data\\Folderish.txt", FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const auto& c : cases) {
        make(c.path, c.given);
        EXPECT_EQ(GetFileAttributesW(c.path), c.read) << static_cast<const void*>(c.path);
    }
}

TEST_F(Attributes, SetAndReadBackOnFilesAndFolders) {
    const struct {
        const wchar_t* path;
        DWORD set, read;
    } cases[] = {
        {L"G:\\Data\\Open.txt", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
        {L"G:\\Data\\Open.txt", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
        {L"G:\\Data\\Open.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY,
         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        // The file system's own attributes cannot be set.
        {L"G:\\Data\\Open.txt", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM},
        {L"G:\\Tree", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
        {L"G:\\Tree", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_DIRECTORY},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(SetFileAttributesW(c.path, c.set)) << GetLastError();
        EXPECT_EQ(GetFileAttributesW(c.path), c.read) << std::hex << c.set;
    }
    SetLastError(0);
    EXPECT_FALSE(SetFileAttributesW(L"G:\\Data\\Missing.txt", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST_F(Attributes, SurviveTheMachinesNextBoot) {
    make(L"G:\\Data\\Kept.txt", FILE_ATTRIBUTE_HIDDEN);
    winsim::machine::boot(machine_.directory());
    EXPECT_EQ(GetFileAttributesW(L"G:\\Data\\Kept.txt"), DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE});
}

TEST_F(Attributes, AReadOnlyFileRefusesWritingAndDeletingButNotReading) {
    make(L"G:\\Data\\Locked.txt", FILE_ATTRIBUTE_READONLY);
    const struct {
        ACCESS_MASK access;
        DWORD disposition;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {GENERIC_READ, OPEN_EXISTING, 0, 0},
        {FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, 0, 0},
        {GENERIC_WRITE, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {FILE_APPEND_DATA, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {DELETE, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {GENERIC_ALL, OPEN_ALWAYS, 0, ERROR_ACCESS_DENIED},
        {GENERIC_WRITE, TRUNCATE_EXISTING, 0, ERROR_ACCESS_DENIED},
        {GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY, ERROR_ACCESS_DENIED},
        {GENERIC_READ, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open_error(L"G:\\Data\\Locked.txt", c.access, c.disposition, c.flags), c.error)
            << std::hex << c.access << " " << c.disposition;

    // What the caller may be granted leaves out what the attribute refuses.
    HANDLE most = CreateFileW(L"G:\\Data\\Locked.txt", MAXIMUM_ALLOWED, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(most, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(most, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    CloseHandle(most);

    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(L"G:\\Data\\Locked.txt"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_TRUE(on_host("Data/Locked.txt"));
    ASSERT_TRUE(SetFileAttributesW(L"G:\\Data\\Locked.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(open_error(L"G:\\Data\\Locked.txt", GENERIC_WRITE, OPEN_EXISTING), DWORD{0});
    EXPECT_TRUE(DeleteFileW(L"G:\\Data\\Locked.txt"));
}

TEST_F(Attributes, TheHandleThatMakesAReadOnlyFileWritesIt) {
    HANDLE file = CreateFileW(L"G:\\Data\\New.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "x", 1, &written, nullptr));
    CloseHandle(file);
}

TEST_F(Attributes, OverwritingAHiddenOrSystemFileMustNameThemAgain) {
    const struct {
        DWORD existing;
        DWORD disposition;
        DWORD given;
        DWORD error;
        DWORD after;  // when it succeeds
    } cases[] = {
        {FILE_ATTRIBUTE_HIDDEN, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, ERROR_ACCESS_DENIED, 0},
        {FILE_ATTRIBUTE_SYSTEM, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, ERROR_ACCESS_DENIED, 0},
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, ERROR_ACCESS_DENIED, 0},
        {FILE_ATTRIBUTE_HIDDEN, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, ERROR_ACCESS_DENIED, 0},
        {FILE_ATTRIBUTE_HIDDEN, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, 0,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {FILE_ATTRIBUTE_SYSTEM, CREATE_ALWAYS, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY, 0,
         FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
        {FILE_ATTRIBUTE_HIDDEN, TRUNCATE_EXISTING, FILE_ATTRIBUTE_HIDDEN, 0, FILE_ATTRIBUTE_HIDDEN},
        // Overwriting a plain file replaces its attributes.
        {FILE_ATTRIBUTE_TEMPORARY, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, 0,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetFileAttributesW(L"G:\\Data\\Open.txt", c.existing));
        EXPECT_EQ(open_error(L"G:\\Data\\Open.txt", GENERIC_WRITE, c.disposition, c.given), c.error)
            << std::hex << c.existing << " " << c.given;
        if (!c.error) {
            EXPECT_EQ(GetFileAttributesW(L"G:\\Data\\Open.txt"), c.after) << std::hex << c.given;
        }
    }
}

TEST_F(Attributes, TruncatingNeedsWriteAccess) {
    EXPECT_EQ(open_error(L"G:\\Data\\Open.txt", GENERIC_READ, TRUNCATE_EXISTING), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(winsim::testing::read_file(machine_.directory() / "drives" / "G" / "Data" / "Open.txt"), "open");
    EXPECT_EQ(open_error(L"G:\\Data\\Open.txt", GENERIC_WRITE, TRUNCATE_EXISTING), DWORD{0});
    EXPECT_EQ(winsim::testing::read_file(machine_.directory() / "drives" / "G" / "Data" / "Open.txt"), "");
}

TEST_F(Attributes, DeleteOnCloseRemovesTheFileWhenItsLastHandleCloses) {
    HANDLE file = CreateFileW(L"G:\\Data\\Temp.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    // A later open must share deleting with it.
    EXPECT_EQ(open_error(L"G:\\Data\\Temp.txt", GENERIC_READ, OPEN_EXISTING, 0, FILE_SHARE_READ | FILE_SHARE_WRITE),
              DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_EQ(open_error(L"G:\\Data\\Temp.txt", GENERIC_READ, OPEN_EXISTING, 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
              DWORD{0});
    CloseHandle(file);
    EXPECT_TRUE(on_host("Data/Temp.txt"));  // its copy still holds it
    CloseHandle(copy);
    EXPECT_FALSE(on_host("Data/Temp.txt"));
    EXPECT_EQ(GetFileAttributesW(L"G:\\Data\\Temp.txt"), INVALID_FILE_ATTRIBUTES);

    // An existing file, opened for reading only, goes too: deleting is asked for by the flag.
    EXPECT_EQ(open_error(L"G:\\Data\\Open.txt", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE), DWORD{0});
    EXPECT_FALSE(on_host("Data/Open.txt"));
}

TEST_F(Attributes, DeleteOnCloseLeavesWhatTookTheNameMeanwhile) {
    HANDLE file = CreateFileW(L"G:\\Data\\Temp.txt", GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DeleteFileW(L"G:\\Data\\Temp.txt"));
    make(L"G:\\Data\\Temp.txt", FILE_ATTRIBUTE_NORMAL);
    CloseHandle(file);
    EXPECT_TRUE(on_host("Data/Temp.txt"));
}

TEST(AttributesAccess, NeedTheirRights) {
    winsim::testing::Machine machine{profile("alice")};
    // Report.txt grants the users reading only.
    SetLastError(0);
    EXPECT_FALSE(SetFileAttributesW(L"G:\\Data\\Report.txt", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(GetFileAttributesW(L"G:\\Data\\Report.txt"), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    SetLastError(0);
    EXPECT_EQ(CreateFileW(L"G:\\Data\\Report.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_DELETE_ON_CLOSE, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
}

}  // namespace
