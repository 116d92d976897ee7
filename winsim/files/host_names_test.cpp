#include "winsim/files/host_tree.h"
#include "winsim/kernel/utf8.h"
#include "winsim/machine/machine.h"
#include "winsim_testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

using namespace winsim::files;
namespace fs = std::filesystem;

class HostNamesTest : public ::testing::Test {
protected:
    winsim::testing::TemporaryFolder folder_;
    const fs::path root_ = folder_.path();
};

// Both spellings of a name that differ in case, a folder, a link and a plain file.
TEST_F(HostNamesTest, AnswersAsFindEntryWhetherListedYetOrNot) {
    std::ofstream(root_ / "Report.txt") << "a";
    std::ofstream(root_ / "report.TXT") << "b";
    fs::create_directory(root_ / "Data");
    fs::create_symlink("Report.txt", root_ / "Zeta");
    const struct {
        const wchar_t* name;
        const char* expected;  // nullptr: not there
    } cases[] = {
        {L"Report.txt", "Report.txt"},  // its own spelling first
        {L"report.TXT", "report.TXT"},
        {L"REPORT.TXT", "Report.txt"},  // else the least in byte order
        {L"data", "Data"},
        {L"ZETA", "Zeta"},  // a link is found as a name; the caller refuses to follow it
        {L"Missing", nullptr},
        {L"Repor", nullptr},
    };
    const int folder = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    HostNames listed_by_path, listed_at;  // each asked for a missing name first, so listed
    ASSERT_FALSE(listed_by_path.find(root_, L"nothing"));
    ASSERT_FALSE(listed_at.find_at(folder, "root", L"nothing"));
    for (const auto& c : cases) {
        SCOPED_TRACE(winsim::kernel::narrow(c.name));
        const std::optional<std::string> expected =
            c.expected ? std::optional<std::string>(c.expected) : std::nullopt;
        EXPECT_EQ(find_entry(root_, c.name), expected);
        EXPECT_EQ(HostNames().find(root_, c.name), expected);
        EXPECT_EQ(HostNames().find_at(folder, "root", c.name), expected);
        EXPECT_EQ(listed_by_path.find(root_, c.name), expected);
        EXPECT_EQ(listed_at.find_at(folder, "root", c.name), expected);
    }
    EXPECT_EQ(listed_by_path.listings(), 1u);
    EXPECT_EQ(listed_at.listings(), 1u);
    ::close(folder);
}

// Laying out many new names in one folder lists it once: the cost per name does not grow
// with what the folder holds.
TEST_F(HostNamesTest, ManyNewNamesInOneFolderListItOnce) {
    for (int i = 0; i < 50; ++i) std::ofstream(root_ / ("Old" + std::to_string(i)));
    const int folder = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    HostNames listed;
    for (int i = 0; i < 500; ++i) {
        const std::string name = "New" + std::to_string(i);
        ASSERT_FALSE(listed.find_at(folder, "root", winsim::kernel::widen(name)));
        std::ofstream(root_ / name);
        listed.made("root", name, false, "root\\" + name);
        // Made this run, it is found by any case.
        ASSERT_EQ(listed.find_at(folder, "root", winsim::kernel::widen("NEW" + std::to_string(i))), name);
    }
    EXPECT_EQ(listed.find_at(folder, "root", L"old7"), "Old7");
    EXPECT_EQ(listed.listings(), 1u);
    ::close(folder);
}

// One name found by its spelling lists nothing; a folder asked about again is listed once,
// however many of its names are asked about after.
TEST_F(HostNamesTest, AFolderAskedAboutAgainIsListedOnce) {
    for (int i = 0; i < 20; ++i) std::ofstream(root_ / ("File" + std::to_string(i)));
    const int folder = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    HostNames by_path, at;
    EXPECT_EQ(by_path.find(root_, L"File0"), "File0");
    EXPECT_EQ(at.find_at(folder, "root", L"File0"), "File0");
    EXPECT_EQ(by_path.listings(), 0u);
    EXPECT_EQ(at.listings(), 0u);
    for (int i = 1; i < 20; ++i) {
        const std::wstring name = L"FILE" + std::to_wstring(i);
        EXPECT_EQ(by_path.find(root_, name), "File" + std::to_string(i));
        EXPECT_EQ(at.find_at(folder, "root", name), "File" + std::to_string(i));
    }
    EXPECT_EQ(by_path.listings(), 1u);
    EXPECT_EQ(at.listings(), 1u);
    ::close(folder);
}

// A folder this run made holds only what it made: nothing in it is listed.
TEST_F(HostNamesTest, AFolderMadeThisRunIsNotListed) {
    const int folder = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    HostNames listed;
    ASSERT_FALSE(listed.find_at(folder, "root", L"Made"));
    fs::create_directory(root_ / "Made");
    listed.made("root", "Made", true, "root\\Made");
    const int made = ::open((root_ / "Made").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(made, 0);
    EXPECT_FALSE(listed.find_at(made, "root\\Made", L"x"));
    EXPECT_EQ(listed.find_at(folder, "root", L"MADE"), "Made");
    EXPECT_EQ(listed.listings(), 1u);
    ::close(made);
    ::close(folder);
}

std::set<std::string> tree_below(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).generic_string());
    return names;
}

// Entries named in other cases than the host's folders, and than each other, land in one
// folder each; what is there already stays as it is.
TEST(BootLayout, EntriesMeetTheFoldersTheyNameInAnyCase) {
    winsim::testing::Machine machine("[logon]\nuser = \"SYSTEM\"\n");
    const fs::path data = machine.directory() / "drives" / "C" / "Data";
    fs::create_directories(data / "sub");
    std::ofstream(data / "sub" / "Old.txt") << "kept";
    std::ofstream(machine.directory() / "machine.toml", std::ios::trunc)
        << "[logon]\nuser = \"SYSTEM\"\n"
           "[[file]]\npath = 'C:\\data\\SUB\\New.txt'\ncontent = \"new\"\n"
           "[[file]]\npath = 'C:\\DATA\\Sub\\Two\\x.txt'\n"
           "[[file]]\npath = 'C:\\Data\\sub\\two\\Y.txt'\n"
           "[[file]]\npath = 'C:\\Data\\sub\\old.TXT'\ncontent = \"replaced\"\n"
           "[[file]]\npath = 'C:\\Data\\Fresh'\ndirectory = true\n"
           "[[file]]\npath = 'C:\\data\\FRESH\\z.txt'\n";
    winsim::machine::boot(machine.directory());
    EXPECT_EQ(tree_below(data), (std::set<std::string>{"sub", "sub/Old.txt", "sub/New.txt", "sub/Two", "sub/Two/x.txt",
                                                        "sub/Two/Y.txt", "Fresh", "Fresh/z.txt"}));
    std::ifstream old(data / "sub" / "Old.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "kept");
}

}  // namespace
