#include "winsim/files/host_tree.h"
#include "winsim/files/path.h"
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace winsim::files;
namespace fs = std::filesystem;

struct PathCase {
    const char* name;
    const wchar_t* path;
    DWORD error;  // ERROR_SUCCESS: the path parses to the drive and names below
    wchar_t drive;
    std::vector<std::wstring> names;
};

// Relative paths resolve against C:\Users\alice.
const PathCase kPathCases[] = {
    {"Absolute", L"G:\\QXTemp\\Test Folder\\Tester.txt", 0, L'G', {L"QXTemp", L"Test Folder", L"Tester.txt"}},
    {"DriveLetterFolded", L"g:\\a", 0, L'G', {L"a"}},
    {"ForwardSlashesSeparate", L"C:/Windows/Notepad.exe", 0, L'C', {L"Windows", L"Notepad.exe"}},
    {"RunsOfSeparatorsCollapse", L"C:\\\\Windows\\\\\\x", 0, L'C', {L"Windows", L"x"}},
    {"DriveRoot", L"D:\\", 0, L'D', {}},
    {"RelativeToTheCurrentFolder", L"docs\\a.txt", 0, L'C', {L"Users", L"alice", L"docs", L"a.txt"}},
    {"RootOfTheCurrentDrive", L"\\Windows", 0, L'C', {L"Windows"}},
    {"DriveRelativeOnTheCurrentDrive", L"C:x", 0, L'C', {L"Users", L"alice", L"x"}},
    {"DriveRelativeElsewhereStartsAtItsRoot", L"D:x", 0, L'D', {L"x"}},
    {"DotAndDotDotFold", L"C:\\a\\.\\b\\..\\c", 0, L'C', {L"a", L"c"}},
    {"DotDotBackToTheRoot", L"C:\\a\\..", 0, L'C', {}},
    {"LastNameLosesTrailingDotsAndSpaces", L"C:\\a\\b. . ", 0, L'C', {L"a", L"b"}},
    {"InnerNameLosesOneTrailingDot", L"C:\\a.\\b", 0, L'C', {L"a", L"b"}},
    {"LeadingSpacesStay", L"C:\\ a", 0, L'C', {L" a"}},
    {"DevicePrefixIsNoDevice", L"C:\\CONSOLE.txt", 0, L'C', {L"CONSOLE.txt"}},
    {"Empty", L"", ERROR_PATH_NOT_FOUND, 0, {}},
    {"DotDotStopsAtTheRoot", L"C:\\..\\x", 0, L'C', {L"x"}},
    {"DotDotFromRelativeStopsAtTheRoot", L"..\\..\\..\\x", 0, L'C', {L"x"}},
    {"DotDotAtTheRootStaysThere", L"C:\\a\\..\\..\\..", 0, L'C', {}},
    {"ForbiddenCharacter", L"C:\\a<b", ERROR_INVALID_NAME, 0, {}},
    {"Wildcard", L"C:\\*.txt", ERROR_INVALID_NAME, 0, {}},
    {"ControlCharacter", L"C:\\a\tb", ERROR_INVALID_NAME, 0, {}},
    {"AlternateDataStream", L"C:\\a.txt:secret", ERROR_INVALID_NAME, 0, {}},
    {"StreamOnDriveRelative", L"C:a:b", ERROR_INVALID_NAME, 0, {}},
    {"DeviceName", L"C:\\dir\\NUL", ERROR_INVALID_NAME, 0, {}},
    {"DeviceNameWithExtension", L"C:\\con.txt", ERROR_INVALID_NAME, 0, {}},
    {"NumberedDevice", L"C:\\x\\lpt9\\y", ERROR_INVALID_NAME, 0, {}},
    {"InnerNameEndingInSpace", L"C:\\a \\b", ERROR_INVALID_NAME, 0, {}},
    {"InnerNameEndingInTwoDots", L"C:\\a..\\b", ERROR_INVALID_NAME, 0, {}},
    {"NameOfDotsOnly", L"C:\\...", ERROR_INVALID_NAME, 0, {}},
    {"UncPath", L"\\\\server\\share\\x", ERROR_BAD_NETPATH, 0, {}},
    {"ObjectNamespace", L"\\\\?\\C:\\x", ERROR_INVALID_NAME, 0, {}},
    {"NameTooLong", nullptr, ERROR_INVALID_NAME, 0, {}},
};

class PathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTest, ParsesOrRefusesAsWindows) {
    const PathCase& c = GetParam();
    const std::wstring text = c.path ? c.path : L"C:\\" + std::wstring(256, L'n');
    const WindowsPath current{L'C', {L"Users", L"alice"}};
    auto parsed = parse_path(text, current);
    if (c.error) {
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
    } else {
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->drive, c.drive);
        EXPECT_EQ(parsed->names, c.names);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A drives folder with G:\Folder\File.txt, a link inside the drive and one leading out of it.
class HostTree : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "drives" / "G" / "Folder");
        fs::create_directories(root_ / "outside");
        std::ofstream(root_ / "drives" / "G" / "Folder" / "File.txt") << "x";
        std::ofstream(root_ / "outside" / "secret.txt") << "secret";
        fs::create_directory_symlink(root_ / "outside", root_ / "drives" / "G" / "Out");
        fs::create_symlink("File.txt", root_ / "drives" / "G" / "Folder" / "Alias.txt");
    }
    winsim::Result<Located> find(const wchar_t* path) {
        const auto parsed = parse_path(path, WindowsPath{});
        if (!parsed) return parsed.refusal();
        return locate(root_ / "drives", *parsed);
    }

    winsim::testing::TemporaryFolder folder_;
    const fs::path root_ = folder_.path();
};

TEST_F(HostTree, MatchesNamesWithoutRegardToCaseAndKeepsTheirOwn) {
    auto found = find(L"g:\\FOLDER\\file.TXT");
    ASSERT_TRUE(found) << found.error();
    const Located& at = *found;
    EXPECT_TRUE(at.exists);
    EXPECT_FALSE(at.is_folder);
    EXPECT_EQ(at.key(), "Folder\\File.txt");
    EXPECT_EQ(at.host, root_ / "drives" / "G" / "Folder" / "File.txt");
}

TEST_F(HostTree, ANewNameKeepsTheCaseItIsGiven) {
    auto found = find(L"G:\\folder\\New.Txt");
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->exists);
    EXPECT_EQ(found->key(), "Folder\\New.Txt");
}

TEST_F(HostTree, RefusesWhatWindowsWouldNotFind) {
    const struct {
        const wchar_t* path;
        DWORD error;
    } cases[] = {
        {L"Q:\\x", ERROR_PATH_NOT_FOUND},                    // a drive the machine lacks
        {L"G:\\Missing\\x", ERROR_PATH_NOT_FOUND},           // a folder on the way
        {L"G:\\Folder\\File.txt\\x", ERROR_PATH_NOT_FOUND},  // a file as a folder
        {L"G:\\Folder\\File.txt\\", ERROR_INVALID_NAME},     // a file named as a folder
        {L"G:\\Out\\secret.txt", ERROR_PATH_NOT_FOUND},      // a link out of the drive
        {L"G:\\out", ERROR_FILE_NOT_FOUND},                  // the link itself, by another case
        {L"G:\\Folder\\Alias.txt", ERROR_FILE_NOT_FOUND},    // even a link within the drive
    };
    for (const auto& c : cases) {
        auto found = find(c.path);
        ASSERT_FALSE(found) << std::wstring(c.path).size();
        EXPECT_EQ(found.error(), c.error);
    }
    // 200 characters are a Windows name but 400 bytes on the host, which keeps 255.
    const std::wstring long_name = L"G:\\" + std::wstring(200, L'\u00e9');
    auto found = find(long_name.c_str());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), DWORD{ERROR_INVALID_NAME});
}

}  // namespace
