#include "winsim/files/test_files.h"
#include "winsim/security/test_api.h"
#include "winsim_testing.h"

#include <sqlite3.h>

#include <aclapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace winsim::files::test;
using winsim::security::test::Sddl;

class Files : public ::testing::Test {
protected:
    explicit Files(const std::string& user = "admin") : machine_(profile(user)) {}
    ~Files() override { EXPECT_TRUE(winsim::testing::live_resources().empty()); }

    winsim::testing::Machine machine_;
};

class StandardUserFiles : public Files {
protected:
    StandardUserFiles() : Files("alice") {}
};

TEST_F(Files, TheProfilesFilesAreLaidOutWithTheirContent) {
    EXPECT_EQ(GetFileAttributesW(L"G:\\Data\\Report.txt"), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_EQ(GetFileAttributesW(L"g:\\DATA"), DWORD{FILE_ATTRIBUTE_DIRECTORY});
    EXPECT_EQ(GetFileAttributesW(L"C:\\"), DWORD{FILE_ATTRIBUTE_DIRECTORY});
    EXPECT_EQ(winsim::testing::read_file(machine_.directory() / "drives" / "G" / "Data" / "Report.txt"),
              "report");

    const struct {
        const wchar_t* path;
        DWORD error;
    } missing[] = {{L"G:\\Data\\Nothing.txt", ERROR_FILE_NOT_FOUND},
                   {L"G:\\Nothing\\Report.txt", ERROR_PATH_NOT_FOUND},
                   {L"Q:\\Report.txt", ERROR_PATH_NOT_FOUND},
                   {L"G:\\Data\\Report.txt:stream", ERROR_INVALID_NAME}};
    for (const auto& m : missing) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(m.path), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), m.error);
    }
}

TEST_F(Files, TheDescriptorIsReadAsStoredAndInheritedWithoutARow) {
    EXPECT_EQ(security_text(L"G:\\Data\\Report.txt"), L"O:BAG:SYD:PAI(A;;FA;;;BA)(A;;FR;;;BU)");
    // No row: what the root gives, as if the administrators had made it.
    EXPECT_EQ(security_text(L"G:\\Data\\Open.txt"),
              L"O:BAG:SYD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1301bf;;;AU)(A;ID;0x1200a9;;;BU)");
    EXPECT_EQ(security_text(L"G:\\"),
              L"O:BAG:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;0x1301bf;;;AU)(A;OICIIO;SDGXGWGR;;;AU)"
              L"(A;OICI;0x1200a9;;;BU)");
}

TEST_F(Files, TheSaclNeedsSeSecurityPrivilegeEnabled) {
    EXPECT_EQ(security_text(L"G:\\Data\\Report.txt", SACL_SECURITY_INFORMATION),
              L"<" + std::to_wstring(ERROR_PRIVILEGE_NOT_HELD) + L">");
    enable_privilege(L"SeSecurityPrivilege");
    EXPECT_EQ(security_text(L"G:\\Data\\Report.txt", SACL_SECURITY_INFORMATION), L"S:AI(AU;SAFA;FA;;;WD)");
}

TEST_F(Files, ThePartPointersLieInTheOneBlock) {
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr, sacl = reinterpret_cast<PACL>(1);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(L"G:\\Data\\Report.txt", SE_FILE_OBJECT, kOwnerGroupDacl, &owner, &group,
                                    &dacl, &sacl, &sd),
              DWORD{ERROR_SUCCESS});
    const auto* begin = static_cast<BYTE*>(sd);
    const auto* end = begin + GetSecurityDescriptorLength(sd);
    for (const void* part : {owner, group, static_cast<void*>(dacl)}) {
        EXPECT_GE(static_cast<const BYTE*>(part), begin);
        EXPECT_LT(static_cast<const BYTE*>(part), end);
    }
    EXPECT_EQ(sacl, nullptr);  // not asked for
    LocalFree(sd);

    // Without the block's pointer, as on Windows, the parts still come; the block is then the
    // caller's to find again (the DACL is its first part).
    dacl = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(L"G:\\Data\\Report.txt", SE_FILE_OBJECT, kOwnerGroupDacl, nullptr, nullptr,
                                    &dacl, nullptr, nullptr),
              DWORD{ERROR_SUCCESS});
    ASSERT_TRUE(IsValidAcl(dacl));
    EXPECT_EQ(LocalFree(reinterpret_cast<BYTE*>(dacl) - sizeof(SECURITY_DESCRIPTOR_RELATIVE)), nullptr);
    EXPECT_EQ(GetNamedSecurityInfoW(L"G:\\Data\\Report.txt", SE_FILE_OBJECT, kOwnerGroupDacl, nullptr, nullptr,
                                    nullptr, nullptr, nullptr),
              DWORD{ERROR_INVALID_PARAMETER});
}

TEST_F(StandardUserFiles, ReadingNeedsReadControl) {
    EXPECT_EQ(security_text(L"G:\\Data\\Report.txt"), L"O:BAG:SYD:PAI(A;;FA;;;BA)(A;;FR;;;BU)");
    EXPECT_EQ(security_text(L"G:\\Tree\\Kept.txt"), L"<" + std::to_wstring(ERROR_ACCESS_DENIED) + L">");
}

TEST_F(Files, AnOwnerMustBeTheCallerOrItsGroupUnlessRestoring) {
    Sddl alice(L"O:S-1-5-21-111-222-333-1001");
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(alice.get(), &owner, &defaulted);
    std::wstring path = L"G:\\Data\\Report.txt";
    EXPECT_EQ(SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                                    nullptr, nullptr),
              DWORD{ERROR_INVALID_OWNER});
    enable_privilege(L"SeRestorePrivilege");
    EXPECT_EQ(SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                                    nullptr, nullptr),
              DWORD{ERROR_SUCCESS});
    EXPECT_EQ(security_text(L"G:\\Data\\Report.txt", OWNER_SECURITY_INFORMATION),
              L"O:S-1-5-21-111-222-333-1001");
}

TEST_F(StandardUserFiles, WritingTheDaclNeedsWriteDac) {
    Sddl change(L"D:(A;;FA;;;WD)");
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(change.get(), &present, &dacl, &defaulted);
    std::wstring path = L"G:\\Data\\Report.txt";
    EXPECT_EQ(SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    dacl, nullptr),
              DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(security_text(L"G:\\Data\\Report.txt"), L"O:BAG:SYD:PAI(A;;FA;;;BA)(A;;FR;;;BU)");
}

TEST_F(Files, SettingAFoldersDaclReachesEveryChildThatIsNotProtected) {
    Sddl change(L"D:(A;OICI;FR;;;BU)");
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(change.get(), &present, &dacl, &defaulted);
    std::wstring path = L"G:\\Tree";
    ASSERT_EQ(SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr),
              DWORD{ERROR_SUCCESS});
    const std::wstring root_entries =
        L"(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)"
        L"(A;ID;0x1200a9;;;BU)";
    const struct {
        const wchar_t* path;
        std::wstring expected;
    } cases[] = {
        {L"G:\\Tree",
         L"O:BAG:SYD:AI(A;OICI;FR;;;BU)(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;ID;0x1301bf;;;AU)"
         L"(A;OICIIOID;SDGXGWGR;;;AU)(A;OICIID;0x1200a9;;;BU)"},
        {L"G:\\Tree\\Sub\\Leaf.txt",
         L"O:BAG:SYD:AI(A;;FA;;;SY)(A;ID;FR;;;BU)(A;ID;FA;;;BA)(A;ID;FA;;;SY)"
         L"(A;ID;0x1301bf;;;AU)(A;ID;0x1200a9;;;BU)"},
        {L"G:\\Tree\\Kept.txt", L"O:BAG:SYD:PAI(A;;FA;;;SY)"},
        {L"G:\\Tree\\Plain.txt",
         L"O:BAG:SYD:AI(A;ID;FR;;;BU)(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1301bf;;;AU)"
         L"(A;ID;0x1200a9;;;BU)"},
    };
    for (const auto& c : cases) EXPECT_EQ(security_text(c.path), c.expected) << std::wstring(c.path).size();
}

TEST_F(Files, ACorruptRowIsReportedNeverTrusted) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((machine_.directory() / "volumes.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db, "UPDATE descriptors SET descriptor = x'0100048001020304' WHERE path = 'Tree'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        ASSERT_EQ(sqlite3_changes(db), 1);
        sqlite3_close(db);
    }
    const std::wstring corrupt = L"<" + std::to_wstring(ERROR_FILE_CORRUPT) + L">";
    EXPECT_EQ(security_text(L"G:\\Tree"), corrupt);
    EXPECT_EQ(security_text(L"G:\\Tree\\Plain.txt"), corrupt);  // it inherits from the bad row
    EXPECT_EQ(CreateFileW(L"G:\\Tree\\New.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_CORRUPT});
    EXPECT_EQ(GetFileAttributesW(L"G:\\Tree\\New.txt"), INVALID_FILE_ATTRIBUTES);
}

struct DispositionCase {
    const char* name;
    const wchar_t* path;
    DWORD disposition;
    DWORD error;  // the last error, on success too
    bool opens;
};

const DispositionCase kDispositionCases[] = {
    {"CreateNewMakes", L"G:\\Data\\New.txt", CREATE_NEW, ERROR_SUCCESS, true},
    {"CreateNewRefusesAnExistingFile", L"G:\\Data\\Open.txt", CREATE_NEW, ERROR_FILE_EXISTS, false},
    {"CreateAlwaysOverwrites", L"G:\\Data\\Open.txt", CREATE_ALWAYS, ERROR_ALREADY_EXISTS, true},
    {"CreateAlwaysMakes", L"G:\\Data\\New.txt", CREATE_ALWAYS, ERROR_SUCCESS, true},
    {"OpenExistingOpens", L"G:\\Data\\Open.txt", OPEN_EXISTING, ERROR_SUCCESS, true},
    {"OpenExistingNeedsTheFile", L"G:\\Data\\New.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND, false},
    {"OpenAlwaysOpens", L"G:\\Data\\Open.txt", OPEN_ALWAYS, ERROR_ALREADY_EXISTS, true},
    {"OpenAlwaysMakes", L"G:\\Data\\New.txt", OPEN_ALWAYS, ERROR_SUCCESS, true},
    {"TruncateExistingTruncates", L"G:\\Data\\Open.txt", TRUNCATE_EXISTING, ERROR_SUCCESS, true},
    {"TruncateExistingNeedsTheFile", L"G:\\Data\\New.txt", TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND, false},
    {"AFolderNeedsBackupSemantics", L"G:\\Data", OPEN_EXISTING, ERROR_ACCESS_DENIED, false},
    {"NoSuchDisposition", L"G:\\Data\\Open.txt", 6, ERROR_INVALID_PARAMETER, false},
};

class Disposition : public Files, public ::testing::WithParamInterface<DispositionCase> {};

TEST_P(Disposition, OpensOrMakesAsWindows) {
    const DispositionCase& c = GetParam();
    SetLastError(12345);
    HANDLE file = CreateFileW(c.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    if (file == INVALID_HANDLE_VALUE) return;
    const bool emptied = c.disposition == CREATE_ALWAYS || c.disposition == TRUNCATE_EXISTING ||
                         GetFileAttributesW(L"G:\\Data\\New.txt") != INVALID_FILE_ATTRIBUTES;
    char buffer[16] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), emptied ? "" : "open");
    EXPECT_TRUE(CloseHandle(file));
}

INSTANTIATE_TEST_SUITE_P(Cases, Disposition, ::testing::ValuesIn(kDispositionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Files, ShareModesStandAgainstTheOpenHandles) {
    HANDLE reader =
        CreateFileW(L"G:\\Data\\Open.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    HANDLE second =
        CreateFileW(L"g:\\data\\open.TXT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(L"G:\\Data\\Open.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_FALSE(DeleteFileW(L"G:\\Data\\Open.txt"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    CloseHandle(second);
    CloseHandle(reader);
    HANDLE writer = CreateFileW(L"G:\\Data\\Open.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
}

// A handle that neither reads, writes nor deletes is not weighed against share modes.
TEST_F(Files, AHandleForAttributesAloneRefusesNobody) {
    HANDLE attributes =
        CreateFileW(L"G:\\Data\\Open.txt", FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(attributes, INVALID_HANDLE_VALUE);
    HANDLE reader = CreateFileW(L"G:\\Data\\Open.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    HANDLE more = CreateFileW(L"G:\\Data\\Open.txt", READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(more, INVALID_HANDLE_VALUE);
    for (HANDLE h : {more, reader, attributes})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

TEST_F(Files, WhatIsWrittenIsReadBack) {
    HANDLE file = CreateFileW(L"G:\\Data\\New.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    char buffer[8] = {};
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));  // opened for writing only
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_TRUE(WriteFile(file, "abc", 3, &done, nullptr));
    EXPECT_TRUE(WriteFile(file, "de", 2, &done, nullptr));
    CloseHandle(file);
    EXPECT_FALSE(WriteFile(file, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    EXPECT_EQ(winsim::testing::read_file(machine_.directory() / "drives" / "G" / "Data" / "New.txt"),
              "abcde");
}

// The DACL of a creator's descriptor stands alone unless it asks for automatic inheritance.
TEST_F(Files, ANewFileTakesItsCreatorsDaclMergedOnlyWhenItAsks) {
    const struct {
        const wchar_t *path, *creator, *made;
    } cases[] = {
        // An elevated administrator's token names Administrators as owner.
        {L"G:\\Tree\\Alone.txt", L"D:(A;;FR;;;WD)", L"O:BAG:DUD:(A;;FR;;;WD)"},
        {L"G:\\Tree\\Merged.txt", L"D:AR(A;;FR;;;WD)", L"O:BAG:DUD:AI(A;;FR;;;WD)(A;ID;FA;;;BA)"},
    };
    for (const auto& c : cases) {
        Sddl creator(c.creator);
        SECURITY_ATTRIBUTES attributes{sizeof attributes, creator.get(), FALSE};
        HANDLE file = CreateFileW(c.path, GENERIC_ALL, 0, &attributes, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        EXPECT_EQ(security_text(c.path), c.made);
    }
    Sddl folder_creator(L"D:(A;OICI;FA;;;WD)");
    SECURITY_ATTRIBUTES attributes{sizeof attributes, folder_creator.get(), FALSE};
    ASSERT_TRUE(CreateDirectoryW(L"G:\\Tree\\Own", &attributes));
    EXPECT_EQ(security_text(L"G:\\Tree\\Own"), L"O:BAG:DUD:(A;OICI;FA;;;WD)");
}

// An ACL's size is a 16-bit field: a new file whose inherited and own entries would not fit
// is refused, and nothing is made.
TEST_F(Files, ANewFileWhoseAclWouldNotFitIsRefused) {
    const auto entries = [](const wchar_t* dacl, int count, const wchar_t* entry) {
        std::wstring text = dacl;
        for (int i = 0; i < count; ++i) text += entry;
        return text;
    };
    Sddl inheritable(entries(L"D:P", 3000, L"(A;OICI;FA;;;WD)"));  // 60,008 bytes
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(inheritable.get(), &present, &dacl, &defaulted);
    std::wstring folder = L"G:\\Tree";
    ASSERT_EQ(SetNamedSecurityInfoW(folder.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, dacl, nullptr),
              DWORD{ERROR_SUCCESS});
    Sddl creator(entries(L"D:AR", 300, L"(A;;FR;;;WD)"));  // 6,000 bytes more
    SECURITY_ATTRIBUTES attributes{sizeof attributes, creator.get(), FALSE};
    SetLastError(0);
    EXPECT_EQ(CreateFileW(L"G:\\Tree\\Big.txt", GENERIC_ALL, 0, &attributes, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_EQ(GetFileAttributesW(L"G:\\Tree\\Big.txt"), INVALID_FILE_ATTRIBUTES);
}

// The same limit when a folder's new entries reach its children: one child that could not
// hold them refuses the whole change, and no object changes.
TEST_F(Files, AChangeWhoseInheritedAclWouldNotFitAChildIsRefusedWhole) {
    std::wstring text = L"D:P";
    for (int i = 0; i < 3276; ++i) text += L"(A;OICI;FA;;;WD)";  // 65,528 bytes
    Sddl inheritable(text);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(inheritable.get(), &present, &dacl, &defaulted);
    const wchar_t* const paths[] = {L"G:\\Tree", L"G:\\Tree\\Sub", L"G:\\Tree\\Sub\\Leaf.txt",
                                    L"G:\\Tree\\Plain.txt"};
    std::vector<std::wstring> before;
    for (const wchar_t* path : paths) before.push_back(security_text(path));
    // Leaf.txt keeps an entry of its own: 20 bytes more than the 16-bit size can say.
    std::wstring folder = L"G:\\Tree";
    EXPECT_EQ(SetNamedSecurityInfoW(folder.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, dacl, nullptr),
              DWORD{ERROR_INVALID_PARAMETER});
    for (std::size_t i = 0; i < std::size(paths); ++i) EXPECT_EQ(security_text(paths[i]), before[i]) << i;
}

TEST_F(StandardUserFiles, OpeningAndCreatingAreChecked) {
    EXPECT_EQ(CreateFileW(L"G:\\Data\\Report.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    HANDLE reading =
        CreateFileW(L"G:\\Data\\Report.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reading, INVALID_HANDLE_VALUE);
    CloseHandle(reading);
    // The folder lets only Administrators add files.
    EXPECT_EQ(CreateFileW(L"G:\\Tree\\Mine.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_FALSE(CreateDirectoryW(L"G:\\Tree\\Mine", nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_FALSE(DeleteFileW(L"G:\\Data\\Report.txt"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
}

TEST_F(Files, FoldersAreMadeAndRemovedEmpty) {
    ASSERT_TRUE(CreateDirectoryW(L"G:\\Data\\Box", nullptr));
    EXPECT_FALSE(CreateDirectoryW(L"G:\\Data\\box", nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
    EXPECT_FALSE(CreateDirectoryW(L"G:\\Nowhere\\Box", nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_PATH_NOT_FOUND});
    HANDLE file = CreateFileW(L"G:\\Data\\Box\\f.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_FALSE(RemoveDirectoryW(L"G:\\Data\\Box"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_DIR_NOT_EMPTY});
    EXPECT_FALSE(RemoveDirectoryW(L"G:\\Data\\Box\\f.txt"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_DIRECTORY});
    EXPECT_TRUE(DeleteFileW(L"G:\\Data\\Box\\f.txt"));
    EXPECT_TRUE(RemoveDirectoryW(L"G:\\Data\\Box"));
    EXPECT_EQ(GetFileAttributesW(L"G:\\Data\\Box"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Files, ADeletedFilesRowGoesWithIt) {
    ASSERT_TRUE(DeleteFileW(L"G:\\Data\\Report.txt"));
    HANDLE file = CreateFileW(L"G:\\Data\\Report.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_EQ(security_text(L"G:\\Data\\Report.txt"),
              L"O:BAG:DUD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1301bf;;;AU)(A;ID;0x1200a9;;;BU)");
}

TEST_F(Files, FileSecurityIsSizedInTwoCallsAndSetAsGiven) {
    DWORD needed = 0;
    EXPECT_FALSE(GetFileSecurityW(L"G:\\Data\\Report.txt", kOwnerGroupDacl, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetFileSecurityW(L"G:\\Data\\Report.txt", kOwnerGroupDacl, buffer.data(), needed, &needed));
    EXPECT_EQ(GetSecurityDescriptorLength(buffer.data()), needed);

    Sddl given(L"D:(A;;FA;;;SY)");
    ASSERT_TRUE(SetFileSecurityW(L"G:\\Tree\\Plain.txt", DACL_SECURITY_INFORMATION, given.get()));
    EXPECT_EQ(security_text(L"G:\\Tree\\Plain.txt"), L"O:BAG:SYD:(A;;FA;;;SY)");
}

TEST_F(Files, AHandlesSecurityNeedsItsGrantedAccess) {
    HANDLE file = CreateFileW(L"G:\\Data\\Open.txt", FILE_READ_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &sd),
              DWORD{ERROR_ACCESS_DENIED});
    CloseHandle(file);

    file =
        CreateFileW(L"G:\\Data\\Open.txt", READ_CONTROL | WRITE_DAC, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    Sddl given(L"D:P(A;;FA;;;SY)");
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(given.get(), &present, &dacl, &defaulted);
    EXPECT_EQ(
        SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, dacl, nullptr),
        DWORD{ERROR_SUCCESS});
    ASSERT_EQ(GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &sd),
              DWORD{ERROR_SUCCESS});
    LocalFree(sd);
    CloseHandle(file);
    EXPECT_EQ(security_text(L"G:\\Data\\Open.txt", DACL_SECURITY_INFORMATION), L"D:PAI(A;;FA;;;SY)");
}

// As on Windows, the parts come without the descriptor block too; that block then stays
// allocated (here it is found again and freed: the DACL is its first part).
TEST_F(Files, GetSecurityInfoHandsOutPartsWithoutTheDescriptor) {
    HANDLE file = CreateFileW(L"G:\\Data\\Open.txt", READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const struct {
        const char* what;
        SECURITY_INFORMATION information;
        bool want_owner, want_dacl;
        DWORD error;
        bool allocated;
    } cases[] = {
        {"owner and DACL", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, true, true, ERROR_SUCCESS, true},
        {"DACL", DACL_SECURITY_INFORMATION, false, true, ERROR_SUCCESS, true},
        {"a part not asked for", OWNER_SECURITY_INFORMATION, false, true, ERROR_SUCCESS, false},
        {"nothing to hand out", DACL_SECURITY_INFORMATION, false, false, ERROR_INVALID_PARAMETER, false},
    };
    for (const auto& c : cases) {
        const auto before = winsim::testing::live_resources().size();
        PSID owner = reinterpret_cast<PSID>(0x1);
        PACL dacl = reinterpret_cast<PACL>(0x1);
        const DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, c.information, c.want_owner ? &owner : nullptr,
                                            nullptr, c.want_dacl ? &dacl : nullptr, nullptr, nullptr);
        EXPECT_EQ(error, c.error) << c.what;
        if (error != c.error) continue;
        EXPECT_EQ(winsim::testing::live_resources().size() - before, c.allocated ? 1u : 0u)
            << c.what;
        if (c.want_owner) {
            EXPECT_TRUE(IsValidSid(owner)) << c.what;
        }
        if (!c.allocated) {
            if (c.want_dacl && c.error == ERROR_SUCCESS) {
                EXPECT_EQ(dacl, nullptr) << c.what;
            }
            continue;
        }
        ASSERT_TRUE(IsValidAcl(dacl)) << c.what;
        auto* block = reinterpret_cast<BYTE*>(dacl) - sizeof(SECURITY_DESCRIPTOR_RELATIVE);
        ASSERT_TRUE(IsValidSecurityDescriptor(block)) << c.what;
        EXPECT_EQ(LocalFree(block), nullptr) << c.what;
    }
    CloseHandle(file);
}

TEST_F(Files, AFileHandleIsAnAccountedHandle) {
    HANDLE file = CreateFileW(L"G:\\Data\\Open.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_EQ(winsim::testing::live_resources().size(), 1u);
    EXPECT_NE(winsim::testing::live_resources()[0].find("file"), std::string::npos);
    CloseHandle(file);
}

}  // namespace

namespace {

TEST_F(Files, RelativePathsStartAtTheCurrentFolder) {
    wchar_t buffer[64] = {};
    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), 4u);  // C:\ and its terminator
    EXPECT_EQ(GetCurrentDirectoryW(64, buffer), 3u);
    EXPECT_STREQ(buffer, L"C:\\");

    EXPECT_FALSE(SetCurrentDirectoryW(L"G:\\Data\\Open.txt"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_DIRECTORY});
    ASSERT_TRUE(SetCurrentDirectoryW(L"g:\\data"));
    EXPECT_EQ(GetCurrentDirectoryW(64, buffer), 7u);
    EXPECT_STREQ(buffer, L"G:\\Data");
    EXPECT_EQ(GetFileAttributesW(L"Open.txt"), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_EQ(GetFileAttributesW(L"..\\Tree\\Plain.txt"), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_EQ(GetFileAttributesW(L"\\Tree"), DWORD{FILE_ATTRIBUTE_DIRECTORY});
}

TEST_F(Files, ManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            const std::wstring path = L"G:\\Tree\\T" + std::to_wstring(t) + L".txt";
            for (int round = 0; round < 20; ++round) {
                HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                          nullptr, OPEN_ALWAYS, 0, nullptr);
                DWORD done = 0;
                if (file == INVALID_HANDLE_VALUE || !WriteFile(file, "x", 1, &done, nullptr)) ++failures;
                if (security_text(L"G:\\Tree\\Plain.txt").empty()) ++failures;
                CloseHandle(file);
            }
            if (!DeleteFileW(path.c_str())) ++failures;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
