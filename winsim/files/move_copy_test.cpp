// Copies and moves keep the descriptor rules Windows documents: a copy is a new file of its
// target folder, a move keeps the descriptor it had; each is checked as the caller.
#include "winsim/files/test_files.h"
#include "winsim/files/volume.h"
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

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

// A machine for folder moves: alice may do as each folder's name says.
std::string folders_profile(const std::string& user) {
    std::string text = winsim::files::test::profile(user);
    const auto folder = [&](const char* path, const char* sddl) {
        text += std::string("[[file]]\npath = '") + path + "'\ndirectory = true\n" +
                (sddl ? std::string("sddl = \"") + sddl + "\"\n" : "");
    };
    const auto file = [&](const char* path, const char* sddl) {
        text += std::string("[[file]]\npath = '") + path + "'\ncontent = \"x\"\n" +
                (sddl ? std::string("sddl = \"") + sddl + "\"\n" : "");
    };
    folder("G:\\Mine", "O:BAG:SYD:AI(A;OICI;FA;;;BU)");
    folder("G:\\Mine\\Inner", "O:BUG:SYD:AI(A;;FA;;;SY)(A;OICIID;FA;;;BU)");
    file("G:\\Mine\\Inner\\Own.txt", "O:BAG:SYD:PAI(A;;FR;;;WD)");
    file("G:\\Mine\\Inner\\Plain.txt", nullptr);
    folder("G:\\Shut", "O:BAG:SYD:P(A;OICI;FR;;;BU)(A;OICI;FA;;;BA)");
    folder("G:\\FilesOnly", "O:BAG:SYD:P(A;;0x120003;;;BU)(A;OICI;FA;;;BA)");  // read, FILE_ADD_FILE
    folder("G:\\Folders", "O:BAG:SYD:P(A;;0x120005;;;BU)(A;OICI;FA;;;BA)");    // read, FILE_ADD_SUBDIRECTORY
    folder("G:\\Parent", "O:BAG:SYD:P(A;;0x120049;;;BU)(A;OICI;FA;;;BA)");     // read, FILE_DELETE_CHILD
    folder("G:\\Parent\\Child", "O:BAG:SYD:P(A;;FR;;;BU)(A;OICI;FA;;;BA)");
    folder("G:\\Parent\\Fixed", "O:BAG:SYD:P(A;;FR;;;BU)(A;OICI;FA;;;BA)");
    folder("G:\\Closed", "O:BAG:SYD:P(A;;FR;;;BU)(A;OICI;FA;;;BA)");
    folder("G:\\Closed\\Child", "O:BAG:SYD:P(A;;FR;;;BU)(A;OICI;FA;;;BA)");
    return text;
}

// Every object of the folder, its descriptor and attributes, as a text to compare whole.
std::wstring tree_text(const std::wstring& folder) {
    std::wstring out;
    for (const wchar_t* below : {L"", L"\\Inner", L"\\Inner\\Own.txt", L"\\Inner\\Plain.txt"}) {
        const std::wstring path = folder + below;
        out += below + std::wstring(L" ") + security_text(path.c_str()) + L" " +
               std::to_wstring(GetFileAttributesW(path.c_str())) + L"\n";
    }
    return out;
}

TEST(FolderMove, AFolderMovesWithEverythingBelowKeepingEachDescriptorAndAttribute) {
    winsim::testing::Machine machine(folders_profile("alice"));
    ASSERT_TRUE(SetFileAttributesW(L"G:\\Mine\\Inner\\Plain.txt", FILE_ATTRIBUTE_HIDDEN));
    const std::wstring before = tree_text(L"G:\\Mine");
    // Inherited entries stay as they were, though the new parent gives other ones.
    ASSERT_TRUE(MoveFileExW(L"G:\\Mine", L"G:\\Folders\\Moved", 0)) << GetLastError();
    EXPECT_EQ(tree_text(L"G:\\Folders\\Moved"), before);
    EXPECT_EQ(GetFileAttributesW(L"G:\\Mine"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(content_of(L"G:\\Folders\\Moved\\Inner\\Plain.txt"), "x");
    // Back through MoveFileW and the ANSI form: the same tree again.
    ASSERT_TRUE(MoveFileW(L"G:\\Folders\\Moved", L"G:\\Folders\\Again")) << GetLastError();
    ASSERT_TRUE(MoveFileA("G:\\Folders\\Again", "G:\\Mine")) << GetLastError();
    EXPECT_EQ(tree_text(L"G:\\Mine"), before);
    // What is made there later inherits from where it now is.
    ASSERT_TRUE(MoveFileExW(L"G:\\Mine\\Inner", L"G:\\Folders\\Inner", 0)) << GetLastError();
    ASSERT_TRUE(CreateDirectoryW(L"G:\\Folders\\Inner\\New", nullptr)) << GetLastError();
    EXPECT_EQ(security_text(L"G:\\Folders\\Inner\\New", DACL_SECURITY_INFORMATION),
              L"D:AI(A;OICIID;FA;;;BU)");
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(FolderMove, ARefusedMoveChangesNothing) {
    winsim::testing::Machine machine(folders_profile("alice"));
    const std::wstring before = tree_text(L"G:\\Mine");
    HANDLE below = INVALID_HANDLE_VALUE, folder = INVALID_HANDLE_VALUE;
    const struct {
        const char* what;
        const wchar_t* from;
        const wchar_t* to;
        DWORD flags;
        DWORD error;
        void (*before)(HANDLE&, HANDLE&);
    } cases[] = {
        {"into itself", L"G:\\Mine", L"G:\\Mine\\Inner\\Mine", 0, ERROR_SHARING_VIOLATION, nullptr},
        {"below itself", L"G:\\Mine", L"G:\\mine\\New", 0, ERROR_SHARING_VIOLATION, nullptr},
        {"over a folder", L"G:\\Mine\\Inner", L"G:\\Shut", 0, ERROR_ALREADY_EXISTS, nullptr},
        {"over a folder, replacing", L"G:\\Mine\\Inner", L"G:\\Shut", MOVEFILE_REPLACE_EXISTING,
         ERROR_ACCESS_DENIED, nullptr},
        {"over a file, replacing", L"G:\\Mine\\Inner", L"G:\\Data\\Open.txt", MOVEFILE_REPLACE_EXISTING,
         ERROR_ACCESS_DENIED, nullptr},
        {"another drive", L"G:\\Mine", L"C:\\Mine", 0, ERROR_NOT_SAME_DEVICE, nullptr},
        {"another drive, copying allowed", L"G:\\Mine", L"C:\\Mine", MOVEFILE_COPY_ALLOWED,
         ERROR_NOT_SAME_DEVICE, nullptr},
        {"into a folder that takes only files", L"G:\\Mine", L"G:\\FilesOnly\\Mine", 0, ERROR_ACCESS_DENIED,
         nullptr},
        {"into a folder she may only read", L"G:\\Mine", L"G:\\Shut\\Mine", 0, ERROR_ACCESS_DENIED, nullptr},
        {"neither DELETE nor FILE_DELETE_CHILD", L"G:\\Closed\\Child", L"G:\\Folders\\Child", 0,
         ERROR_ACCESS_DENIED, nullptr},
        {"a file open below it", L"G:\\Mine", L"G:\\Folders\\Mine", 0, ERROR_ACCESS_DENIED,
         [](HANDLE& below, HANDLE&) {
             below = CreateFileW(L"G:\\Mine\\Inner\\Plain.txt", GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
         }},
        {"the folder open", L"G:\\Mine", L"G:\\Folders\\Mine", 0, ERROR_SHARING_VIOLATION,
         [](HANDLE&, HANDLE& folder) {
             folder = CreateFileW(L"G:\\Mine", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
         }},
        {"the current folder", L"G:\\Mine", L"G:\\Folders\\Mine", 0, ERROR_SHARING_VIOLATION,
         [](HANDLE&, HANDLE&) { SetCurrentDirectoryW(L"G:\\Mine"); }},
        {"the current folder below it", L"G:\\Mine", L"G:\\Folders\\Mine", 0, ERROR_ACCESS_DENIED,
         [](HANDLE&, HANDLE&) { SetCurrentDirectoryW(L"G:\\Mine\\Inner"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) c.before(below, folder);  // a handle that failed to open lets the move pass
        SetLastError(0);
        EXPECT_FALSE(MoveFileExW(c.from, c.to, c.flags));
        EXPECT_EQ(GetLastError(), c.error);
        for (HANDLE* open : {&below, &folder})
            if (*open != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(*open, INVALID_HANDLE_VALUE));
        ASSERT_TRUE(SetCurrentDirectoryW(L"G:\\"));
        EXPECT_EQ(tree_text(L"G:\\Mine"), before);
        EXPECT_EQ(GetFileAttributesW(c.to) == INVALID_FILE_ATTRIBUTES,
                  c.error != ERROR_ALREADY_EXISTS && c.flags != MOVEFILE_REPLACE_EXISTING);
    }
    // FILE_DELETE_CHILD on the parent serves for DELETE on the folder; a handle sharing
    // deletion below the folder still refuses it, but once closed the folder moves.
    EXPECT_TRUE(MoveFileExW(L"G:\\Parent\\Child", L"G:\\Folders\\Child", 0)) << GetLastError();
    EXPECT_TRUE(MoveFileExW(L"G:\\Mine", L"G:\\Folders\\Mine", 0)) << GetLastError();
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

int failing_rename(const char*, const char*) {
    errno = EIO;
    return -1;
}

// The store's rows move in the transaction the host rename ends: when the rename fails after
// they moved, they are where they were, so every object keeps its own descriptor.
TEST(FolderMove, AHostRenameThatFailsLeavesTheStoreAsItWas) {
    winsim::testing::Machine machine(folders_profile("alice"));
    ASSERT_TRUE(SetFileAttributesW(L"G:\\Mine\\Inner\\Plain.txt", FILE_ATTRIBUTE_HIDDEN));
    const std::wstring before = tree_text(L"G:\\Mine");
    const auto host = winsim::files::swap_host_rename(&failing_rename);
    SetLastError(0);
    EXPECT_FALSE(MoveFileExW(L"G:\\Mine", L"G:\\Folders\\Mine", 0));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_CANT_ACCESS_FILE});
    EXPECT_FALSE(MoveFileExW(L"G:\\Data\\Open.txt", L"G:\\Folders\\Open.txt", 0));  // a file's too
    winsim::files::swap_host_rename(host);
    EXPECT_EQ(tree_text(L"G:\\Mine"), before);
    EXPECT_EQ(GetFileAttributesW(L"G:\\Folders\\Mine"), INVALID_FILE_ATTRIBUTES);
    // Rows left at the target would be taken by the next object of that name: there are none.
    ASSERT_TRUE(CreateDirectoryW(L"G:\\Folders\\Mine", nullptr)) << GetLastError();
    EXPECT_EQ(security_text(L"G:\\Folders\\Mine", DACL_SECURITY_INFORMATION), L"D:AI(A;OICIID;FA;;;BA)");
    ASSERT_TRUE(MoveFileExW(L"G:\\Mine", L"G:\\Folders\\Again", 0)) << GetLastError();
    EXPECT_EQ(tree_text(L"G:\\Folders\\Again"), before);
}

}  // namespace
