#include "winsim/lsa/privileges.h"
#include "winsim/machine/machine.h"
#include "winsim/security/sddl.h"
#include "winsim_testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using winsim::machine::parse_profile;
using winsim::machine::ProfileError;
using winsim::machine::ServiceState;

std::vector<std::string> names(const std::vector<winsim::machine::GroupName>& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups) out.push_back(g.name);
    return out;
}

// The descriptor as SDDL, to compare with what the profile wrote.
std::optional<std::wstring> sddl_of(const winsim::machine::File& file) {
    if (!file.descriptor) return std::nullopt;
    constexpr SECURITY_INFORMATION kAll = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                          DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;
    return std::get<std::wstring>(winsim::security::sddl::format(*file.descriptor, kAll));
}

constexpr const char* kFullProfile = R"toml(computer = "DESK-7"
domain_sid = "S-1-5-21-10-20-30"

[[account]]
name = "alice"
rid = 1001
type = "user"
full_name = "Alice Example"
member_of = ["Users", "Helpers"]

[[account]]
name = "Helpers"
rid = 1002
type = "group"

[logon]
user = "alice"
elevated = false
authentication_id = [-1, 0xFFFFFFFF]

[[file]]
path = 'G:\QXTemp\Test Folder\Tester.txt'
sddl = "O:BAG:SYD:(A;;FA;;;BA)"
content = "hello"

[[file]]
path = 'C:\Windows'
directory = true

[services]
wmi = "denied"

[[fault]]
function = "CheckTokenMembership"
call = 0
error = 0x80070005
)toml";

TEST(ProfileTest, ReadsEveryKey) {
    const auto p = parse_profile(kFullProfile);
    EXPECT_EQ(p.computer, "DESK-7");
    EXPECT_EQ(p.domain_sid.str(), L"S-1-5-21-10-20-30");
    ASSERT_EQ(p.accounts.size(), 2u);
    EXPECT_EQ(p.accounts[0].name, "alice");
    EXPECT_EQ(p.accounts[0].rid, 1001u);
    EXPECT_FALSE(p.accounts[0].is_group);
    EXPECT_EQ(p.accounts[0].full_name, "Alice Example");
    EXPECT_EQ(names(p.accounts[0].member_of), (std::vector<std::string>{"Users", "Helpers"}));
    EXPECT_EQ(p.accounts[0].member_of[1].line, 9);
    EXPECT_TRUE(p.accounts[1].is_group);
    EXPECT_EQ(p.logon.user, "alice");
    EXPECT_FALSE(p.logon.elevated);
    ASSERT_TRUE(p.logon.authentication_id);
    EXPECT_EQ(p.logon.authentication_id->HighPart, -1);
    EXPECT_EQ(p.logon.authentication_id->LowPart, 0xFFFFFFFFu);
    EXPECT_FALSE(p.logon.literal);
    ASSERT_EQ(p.files.size(), 2u);
    EXPECT_EQ(p.files[0].text, "G:\\QXTemp\\Test Folder\\Tester.txt");
    EXPECT_EQ(p.files[0].path.drive, L'G');
    EXPECT_EQ(p.files[0].path.names, (std::vector<std::wstring>{L"QXTemp", L"Test Folder", L"Tester.txt"}));
    EXPECT_EQ(p.files[0].line, 22);
    EXPECT_EQ(sddl_of(p.files[0]), L"O:BAG:SYD:(A;;FA;;;BA)");
    EXPECT_EQ(p.files[0].content, "hello");
    EXPECT_FALSE(p.files[0].directory);
    EXPECT_TRUE(p.files[1].directory);
    EXPECT_FALSE(p.files[1].descriptor);
    EXPECT_FALSE(p.files[1].content);
    EXPECT_EQ(p.wmi, ServiceState::Denied);
    ASSERT_EQ(p.faults.size(), 1u);
    EXPECT_EQ(p.faults[0].function, "CheckTokenMembership");
    EXPECT_EQ(p.faults[0].call, 0u);
    EXPECT_EQ(p.faults[0].error, 0x80070005u);
}

TEST(ProfileTest, FillsDefaults) {
    const auto p = parse_profile("[logon]\nuser = \"SYSTEM\"\n");
    EXPECT_EQ(p.computer, "WORKSTATION");
    EXPECT_EQ(p.domain_sid.str(), L"S-1-5-21-111-222-333");
    EXPECT_TRUE(p.accounts.empty());
    EXPECT_TRUE(p.logon.elevated);
    EXPECT_FALSE(p.logon.authentication_id);
    EXPECT_FALSE(p.logon.literal);
    EXPECT_TRUE(p.files.empty());
    EXPECT_EQ(p.wmi, ServiceState::Running);
    EXPECT_TRUE(p.faults.empty());
}

TEST(ProfileTest, AnyOfTheThreeListsMakesTheTokenLiteral) {
    for (const char* list : {"groups = []", "privileges = []", "restricted_sids = []"}) {
        const auto p = parse_profile(std::string("[logon]\nuser = \"SYSTEM\"\n") + list + "\n");
        EXPECT_TRUE(p.logon.literal) << list;
    }
    const auto p = parse_profile(R"toml([logon]
user = "SYSTEM"
groups = [{ sid = "S-1-1-0", attributes = 0x7 }, { sid = "BA" }]
privileges = [{ name = "SeChangeNotifyPrivilege", attributes = 0x3 }]
restricted_sids = [{ sid = "S-1-5-12", attributes = 0xC0000007 }]
)toml");
    ASSERT_EQ(p.logon.groups.size(), 2u);
    EXPECT_EQ(p.logon.groups[0].sid.str(), L"S-1-1-0");
    EXPECT_EQ(p.logon.groups[0].attributes, 7u);
    EXPECT_EQ(p.logon.groups[1].sid.str(), L"S-1-5-32-544");
    EXPECT_EQ(p.logon.groups[1].attributes, 0u);
    ASSERT_EQ(p.logon.privileges.size(), 1u);
    EXPECT_EQ(winsim::lsa::privilege_name(p.logon.privileges[0].luid), L"SeChangeNotifyPrivilege");
    EXPECT_EQ(p.logon.privileges[0].attributes, 3u);
    ASSERT_EQ(p.logon.restricted_sids.size(), 1u);
    EXPECT_EQ(p.logon.restricted_sids[0].attributes, 0xC0000007u);
}

TEST(ProfileTest, AcceptsNamesAsWindowsDoes) {
    // Account names are case-insensitive; a local user may be named with its domain.
    for (const char* user : {"alice", "ALICE", "WORKSTATION\\alice", "system"}) {
        const std::string text = std::string(
                                     "[[account]]\nname = \"alice\"\nrid = 1001\ntype = \"user\"\n"
                                     "member_of = [\"administrators\", \"Everyone\"]\n[logon]\nuser = '") +
                                 user + "'\n";
        // Booting composes the token too, so what the check lets through must boot.
        EXPECT_NO_THROW(winsim::testing::Machine{text}) << user;
    }
}

struct BadProfile {
    const char* text;
    const char* error;
};

constexpr const char* kAlice = "[[account]]\nname = \"alice\"\nrid = 1001\ntype = \"user\"\n";

class BadProfileTest : public ::testing::TestWithParam<BadProfile> {};

TEST_P(BadProfileTest, StopsWithTheLineAndWhat) {
    try {
        parse_profile(GetParam().text);
        FAIL() << "accepted:\n" << GetParam().text;
    } catch (const ProfileError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().error) << GetParam().text;
    }
}

const BadProfile kBadProfiles[] = {
    // Syntax: toml++'s own line and description.
    {"[logon]\nuser = \"SYSTEM\"\nelevated = = true\n",
     "machine.toml:3: Error while parsing value: could not determine value type"},
    {"[logon]\nuser = \"SYSTEM\"\nuser = \"x\"\n",
     "machine.toml:3: Error while parsing key-value pair: cannot redefine existing string 'user'"},
    // What toml++ saw stays on the message's one line.
    {"[logon]\nuser = \"SYSTEM\"\nelevated = i\n",
     "machine.toml:3: Error while parsing floating-point: expected 'inf', saw 'i\\x0A'"},
    // Lines that are only a comment keep the numbers of the lines after them, and a comment
    // with a control character is still refused where it stands.
    {"# one\n  # two\n[logon]\n\t# three\nuser = \"SYSTEM\"\nelevated = = true\n",
     "machine.toml:6: Error while parsing value: could not determine value type"},
    {"# fine\n# bell \a\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:2: Error while parsing comment: control characters other than TAB (U+0009) are explicitly prohibited in comments"},
    // Unknown keys, wherever they are.
    {"colour = \"red\"\n[logon]\nuser = \"SYSTEM\"\n", "machine.toml:1: unknown key 'colour'"},
    {"[logon]\nuser = \"SYSTEM\"\ncolour = 1\n", "machine.toml:3: unknown key 'colour' in [logon]"},
    {"[logon]\nuser = \"SYSTEM\"\ngroups = [\n  { sid = \"S-1-1-0\" },\n  { sid = \"S-1-1-0\", attrs = 7 "
     "},\n]\n",
     "machine.toml:5: unknown key 'attrs' in groups"},
    {"[logon]\nuser = \"SYSTEM\"\nprivileges = [{ nam = \"SeDebugPrivilege\" }]\n",
     "machine.toml:3: unknown key 'nam' in privileges"},
    {"[[account]]\nname = \"a\"\nrid = 1\ntype = \"user\"\nrole = \"x\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:5: unknown key 'role' in [[account]]"},
    {"[logon]\nuser = \"SYSTEM\"\n[services]\nwmi = \"running\"\ndcom = 1\n",
     "machine.toml:5: unknown key 'dcom' in [services]"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\a'\nmode = 1\n",
     "machine.toml:5: unknown key 'mode' in [[file]]"},
    {"[logon]\nuser = \"SYSTEM\"\n[[fault]]\nfunction = \"GetTokenInformation\"\ncall = 1\nerror = 5\nafter "
     "= 2\n",
     "machine.toml:7: unknown key 'after' in [[fault]]"},
    {"[logon]\nuser = \"SYSTEM\"\n\"two\\nlines\" = 1\n",
     "machine.toml:3: unknown key 'two\\x0Alines' in [logon]"},
    // The first fault in the text is the one reported.
    {"[logon]\nuser = \"SYSTEM\"\nzebra = 1\napple = 2\n", "machine.toml:3: unknown key 'zebra' in [logon]"},
    // Missing required keys.
    {"", "machine.toml:1: missing key 'user' in [logon]"},
    {"computer = \"X\"\n\n[logon]\nelevated = true\n", "machine.toml:3: missing key 'user' in [logon]"},
    {"[[account]]\nrid = 1\ntype = \"user\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:1: missing key 'name' in [[account]]"},
    {"[[account]]\nname = \"a\"\ntype = \"user\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:1: missing key 'rid' in [[account]]"},
    {"[[account]]\nname = \"a\"\nrid = 1\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:1: missing key 'type' in [[account]]"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\nsddl = \"D:\"\n",
     "machine.toml:3: missing key 'path' in [[file]]"},
    {"[logon]\nuser = \"SYSTEM\"\n[[fault]]\nfunction = \"GetTokenInformation\"\nerror = 5\n",
     "machine.toml:3: missing key 'call' in [[fault]]"},
    {"[logon]\nuser = \"SYSTEM\"\n[[fault]]\ncall = 1\nerror = 5\n",
     "machine.toml:3: missing key 'function' in [[fault]]"},
    {"[logon]\nuser = \"SYSTEM\"\n[[fault]]\nfunction = \"GetTokenInformation\"\ncall = 1\n",
     "machine.toml:3: missing key 'error' in [[fault]]"},
    {"[logon]\nuser = \"SYSTEM\"\ngroups = [{ attributes = 7 }]\n",
     "machine.toml:3: missing key 'sid' in groups"},
    // Wrong types.
    {"computer = 5\n[logon]\nuser = \"SYSTEM\"\n", "machine.toml:1: key 'computer' must be a string"},
    {"[logon]\nuser = \"SYSTEM\"\nelevated = \"yes\"\n",
     "machine.toml:3: key 'elevated' must be true or false"},
    {"[[account]]\nname = \"a\"\nrid = \"1001\"\ntype = \"user\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:3: key 'rid' must be an integer"},
    {"[[account]]\nname = \"a\"\nrid = 1.5\ntype = \"user\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:3: key 'rid' must be an integer"},
    {"logon = 1\n", "machine.toml:1: key 'logon' must be a table ([logon])"},
    {"[account]\nname = \"a\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:1: key 'account' must be an array of tables ([[account]])"},
    {"[logon]\nuser = \"SYSTEM\"\ngroups = [\"S-1-1-0\"]\n",
     "machine.toml:3: key 'groups' must be an array of tables ([{ sid = ..., attributes = ... }, ...])"},
    {"[[account]]\nname = \"a\"\nrid = 1\ntype = \"user\"\nmember_of = \"Users\"\n[logon]\nuser = "
     "\"SYSTEM\"\n",
     "machine.toml:5: key 'member_of' must be an array"},
    // Values out of range.
    {"[[account]]\nname = \"a\"\nrid = 4294967296\ntype = \"user\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:3: key 'rid' out of range"},
    {"[[account]]\nname = \"a\"\nrid = -1\ntype = \"user\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:3: key 'rid' out of range"},
    {"[logon]\nuser = \"SYSTEM\"\ngroups = [{ sid = \"S-1-1-0\", attributes = 0x100000000 }]\n",
     "machine.toml:3: key 'attributes' out of range"},
    {"[logon]\nuser = \"SYSTEM\"\n[[fault]]\nfunction = \"GetTokenInformation\"\ncall = -1\nerror = 5\n",
     "machine.toml:5: key 'call' out of range"},
    {"[logon]\nuser = \"SYSTEM\"\n[[fault]]\nfunction = \"GetTokenInformation\"\ncall = 1\nerror = "
     "0x1FFFFFFFF\n",
     "machine.toml:6: key 'error' out of range"},
    {"[logon]\nuser = \"SYSTEM\"\nauthentication_id = [0]\n",
     "machine.toml:3: key 'authentication_id' must be two integers [high, low]"},
    {"[logon]\nuser = \"SYSTEM\"\nauthentication_id = [0, \"1\"]\n",
     "machine.toml:3: key 'authentication_id' must be two integers [high, low]"},
    {"[logon]\nuser = \"SYSTEM\"\nauthentication_id = [2147483648, 0]\n",
     "machine.toml:3: key 'authentication_id' out of range"},
    {"[logon]\nuser = \"SYSTEM\"\nauthentication_id = [0, -1]\n",
     "machine.toml:3: key 'authentication_id' out of range"},
    // Values not among those listed.
    {"[[account]]\nname = \"a\"\nrid = 1\ntype = \"admin\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:4: key 'type' must be \"user\" or \"group\""},
    {"[logon]\nuser = \"SYSTEM\"\n[services]\nwmi = \"paused\"\n",
     "machine.toml:4: key 'wmi' must be \"running\", \"stopped\" or \"denied\""},
    // Accounts that cannot be.
    {"[[account]]\nname = \"g\"\nrid = 1\ntype = \"group\"\nmember_of = [\"Users\"]\n[logon]\nuser = "
     "\"SYSTEM\"\n",
     "machine.toml:5: key 'member_of' is for users only in [[account]]"},
    {"[[account]]\nname = \"a\"\nrid = 1\ntype = \"user\"\n[[account]]\nname = \"A\"\nrid = 2\ntype = "
     "\"user\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:6: duplicate account 'A'"},
    {"[[account]]\nname = \"a\"\nrid = 1\ntype = \"user\"\n[[account]]\nname = \"b\"\nrid = 1\ntype = "
     "\"user\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:7: duplicate rid 1 in [[account]]"},
    {"[[account]]\nname = 'dom\\a'\nrid = 1\ntype = \"user\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:2: account name 'dom\\a' is not a valid name"},
    {"[[account]]\nname = \"\"\nrid = 1\ntype = \"user\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:2: account name '' is not a valid name"},
    // Unknown SIDs.
    {"domain_sid = \"S-1-5-32-544\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:1: domain_sid 'S-1-5-32-544' is not an S-1-5-21-... SID"},
    {"domain_sid = \"S-1-5-21-1-x\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:1: domain_sid 'S-1-5-21-1-x' is not an S-1-5-21-... SID"},
    {"domain_sid = \"S-1-5-21-4294967296\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:1: domain_sid 'S-1-5-21-4294967296' is not an S-1-5-21-... SID"},
    {"domain_sid = \"S-1-5-21\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:1: domain_sid 'S-1-5-21' is not an S-1-5-21-... SID"},
    {"domain_sid = \"S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14\"\n[logon]\nuser = \"SYSTEM\"\n",
     "machine.toml:1: domain_sid 'S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14' is not an S-1-5-21-... SID"},
    {"[logon]\nuser = \"SYSTEM\"\ngroups = [\n  { sid = \"S-1-1-0\" },\n  { sid = \"S-1-x\" },\n]\n",
     "machine.toml:5: unknown SID 'S-1-x' in groups"},
    {"[logon]\nuser = \"SYSTEM\"\nrestricted_sids = [{ sid = \"QQ\" }]\n",
     "machine.toml:3: unknown SID 'QQ' in restricted_sids"},
    // Unknown privileges.
    {"[logon]\nuser = \"SYSTEM\"\nprivileges = [{ name = \"SeFlyingPrivilege\" }]\n",
     "machine.toml:3: unknown privilege 'SeFlyingPrivilege' in privileges"},
    // Unknown accounts.
    {"[[account]]\nname = \"a\"\nrid = 1\ntype = \"user\"\nmember_of = [\n  \"Users\",\n  "
     "\"Admins\",\n]\n[logon]\nuser = \"a\"\n",
     "machine.toml:7: unknown account 'Admins' in member_of"},
    {"[[account]]\nname = \"a\"\nrid = 1\ntype = \"user\"\nmember_of = [\"b\"]\n[[account]]\nname = "
     "\"b\"\nrid = 2\ntype = \"user\"\n"
     "[logon]\nuser = \"a\"\n",
     "machine.toml:5: account 'b' in member_of is not a group"},
    {"[logon]\nuser = \"bob\"\n", "machine.toml:2: unknown account 'bob' in [logon]"},
    {"[logon]\nuser = \"Administrator\"\n", "machine.toml:2: unknown account 'Administrator' in [logon]"},
    {"[logon]\nuser = \"Users\"\n", "machine.toml:2: unknown account 'Users' in [logon]"},
    {"[logon]\nuser = 'NT AUTHORITY\\SYSTEM'\n",
     "machine.toml:2: unknown account 'NT AUTHORITY\\SYSTEM' in [logon]"},
    {"[[account]]\nname = \"g\"\nrid = 1\ntype = \"group\"\n[logon]\nuser = \"g\"\n",
     "machine.toml:6: account 'g' in [logon] is not a user"},
    // Of the reference faults, too, the first in the text is reported.
    {"[logon]\nuser = \"bob\"\nprivileges = [{ name = \"SeFlyingPrivilege\" }]\n",
     "machine.toml:2: unknown account 'bob' in [logon]"},
    // Files.
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'G:\\QXTemp\\..\\..\\x'\n",
     "machine.toml:4: path 'G:\\QXTemp\\..\\..\\x' is not a plain Windows path like 'C:\\Folder\\File.txt'"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'QXTemp\\x'\n",
     "machine.toml:4: path 'QXTemp\\x' is not a plain Windows path like 'C:\\Folder\\File.txt'"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:/x'\n",
     "machine.toml:4: path 'C:/x' is not a plain Windows path like 'C:\\Folder\\File.txt'"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\a\\\\b'\n",
     "machine.toml:4: path 'C:\\a\\\\b' is not a plain Windows path like 'C:\\Folder\\File.txt'"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\d'\ndirectory = true\ncontent = \"x\"\n",
     "machine.toml:6: key 'content' is for files only in [[file]]"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\a'\n[[file]]\npath = 'c:\\A'\n",
     "machine.toml:6: duplicate file 'c:\\A'"},
    {"[logon]\nuser = \"SYSTEM\"\n[[fault]]\nfunction = \"\"\ncall = 1\nerror = 5\n",
     "machine.toml:4: key 'function' must not be empty"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\a'\nsddl = \"O:XXD:\"\n",
     "machine.toml:5: sddl 'O:XXD:' is not a valid security descriptor (error 1337)"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\a'\nsddl = \"D:(A;;FA;;;WD)\"\n",
     "machine.toml:5: sddl 'D:(A;;FA;;;WD)' needs an owner (O:) and a group (G:)"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\Dir\\NUL.txt'\n",
     "machine.toml:4: path 'C:\\Dir\\NUL.txt' names no file Windows can make (error 123)"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\a\\b'\n[[file]]\npath = 'c:\\A'\n",
     "machine.toml:6: file 'C:\\a\\b' lies inside the file 'c:\\A', which is not a directory"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\a'\n[[file]]\npath = 'C:\\a\\b'\n",
     "machine.toml:6: file 'C:\\a\\b' lies inside the file 'C:\\a', which is not a directory"},
    // Of the entries a file would hold, the first listed is named; a folder deeper than one
    // level is held too, and a directory between them changes nothing.
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\a\\y'\n[[file]]\npath = 'C:\\a\\x'\n"
     "[[file]]\npath = 'C:\\A'\n",
     "machine.toml:8: file 'C:\\a\\y' lies inside the file 'C:\\A', which is not a directory"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\a'\n[[file]]\npath = 'C:\\A\\b\\c'\n",
     "machine.toml:6: file 'C:\\A\\b\\c' lies inside the file 'C:\\a', which is not a directory"},
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\a\\b'\ndirectory = true\n[[file]]\npath = 'C:\\a\\b\\c'\n"
     "[[file]]\npath = 'C:\\a'\n",
     "machine.toml:9: file 'C:\\a\\b' lies inside the file 'C:\\a', which is not a directory"},
    // A longer name that only starts like a file is not inside it.
    {"[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\ab'\n[[file]]\npath = 'C:\\a'\n[[file]]\npath = 'C:\\a\\b'\n",
     "machine.toml:8: file 'C:\\a\\b' lies inside the file 'C:\\a', which is not a directory"},
};

INSTANTIATE_TEST_SUITE_P(Table, BadProfileTest, ::testing::ValuesIn(kBadProfiles));

// Inside a multi-line string a line that begins with '#' is the file's text, not a comment.
TEST(ProfileTest, ALineLikeACommentInsideAMultiLineStringIsContent) {
    for (const char* quotes : {"\"\"\"", "'''"}) {
        const std::string q = quotes;
        const auto p = parse_profile("[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\a.txt'\ncontent = " + q +
                                     "\n# kept\nend\n" + q + "\n# a comment\n");
        ASSERT_EQ(p.files.size(), 1u);
        EXPECT_EQ(p.files[0].content, "# kept\nend\n") << q;
    }
}

// 1,821 entries of 36 bytes: a DACL past the 65,535 bytes its size field holds.
TEST(ProfileTest, FileDescriptorWithAnAclTooLargeForItsLayoutIsRefused) {
    std::string sddl = "O:SYG:SYD:";
    for (int i = 0; i < 1821; ++i) sddl += "(A;;FA;;;S-1-5-21-1-2-3-" + std::to_string(1000 + i) + ")";
    try {
        parse_profile("[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\a'\nsddl = \"" + sddl + "\"\n");
        FAIL() << "accepted";
    } catch (const ProfileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "machine.toml:5: sddl '" + sddl + "' is not a valid security descriptor (error 87)");
    }
}

// Aliases relative to a domain name the profile's, not the one a machine booted before holds.
TEST(ProfileTest, DomainAliasesNameTheProfilesOwnDomain) {
    const winsim::testing::Machine booted("[logon]\nuser = \"SYSTEM\"\n");
    const std::string head = "domain_sid = \"S-1-5-21-7-8-9\"\n[logon]\nuser = \"SYSTEM\"\n";
    const auto p = parse_profile(head + "groups = [{ sid = \"LA\" }]\n[[file]]\npath = 'C:\\a'\nsddl = \"O:LAG:DU\"\n");
    EXPECT_EQ(p.logon.groups.at(0).sid.str(), L"S-1-5-21-7-8-9-500");
    EXPECT_EQ(sddl_of(p.files.at(0)), L"O:S-1-5-21-7-8-9-500G:S-1-5-21-7-8-9-513");
    // Also where the domain comes after the entry that names it.
    const auto later = parse_profile("logon = { user = \"SYSTEM\", groups = [{ sid = \"DA\" }] }\n"
                                     "domain_sid = \"S-1-5-21-7-8-9\"\n");
    EXPECT_EQ(later.logon.groups.at(0).sid.str(), L"S-1-5-21-7-8-9-512");
    try {
        parse_profile(head + "groups = [{ sid = \"LA\" }, { sid = \"S-1-5-21-7-8-9-500\" }]\n");
        FAIL() << "accepted";
    } catch (const ProfileError& error) {
        EXPECT_EQ(std::string(error.what()), "machine.toml:4: duplicate SID 'S-1-5-21-7-8-9-500' in groups");
    }
}

TEST(ProfileTest, ErrorCarriesItsLine) {
    try {
        parse_profile("\n\n[logon]\nuser = \"SYSTEM\"\nshade = 1\n");
        FAIL();
    } catch (const ProfileError& error) {
        EXPECT_EQ(error.line(), 5);
    }
}

TEST(ProfileTest, DefaultProfileParsesAndDescribesAnElevatedHostUser) {
    const std::string text = winsim::machine::default_profile_text();
    const auto p = parse_profile(text);
    ASSERT_EQ(p.accounts.size(), 1u);
    const auto& user = p.accounts[0];
    EXPECT_EQ(user.rid, 1001u);
    EXPECT_FALSE(user.is_group);
    EXPECT_EQ(names(user.member_of), (std::vector<std::string>{"Administrators", "Users"}));
    EXPECT_EQ(p.logon.user, user.name);
    EXPECT_TRUE(p.logon.elevated);
    EXPECT_FALSE(p.logon.literal);
    EXPECT_EQ(p.domain_sid.str(), L"S-1-5-21-111-222-333");
    EXPECT_EQ(p.wmi, ServiceState::Running);
    EXPECT_TRUE(p.faults.empty());
    EXPECT_EQ(p.computer.find('.'), std::string::npos);
    for (char c : p.computer) EXPECT_FALSE(c >= 'a' && c <= 'z') << p.computer;
    ASSERT_EQ(p.files.size(), 2u);
    EXPECT_EQ(p.files[0].text, "G:\\QXTemp\\Test Folder\\Tester.txt");
    EXPECT_EQ(sddl_of(p.files[0]), L"O:BAG:SYD:PAI(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)S:AI(AU;SAFA;FA;;;WD)");
    EXPECT_TRUE(p.files[0].content);
    EXPECT_EQ(p.files[1].text, "C:\\Windows\\Notepad.exe");
}

struct HostCase {
    winsim::machine::HostIdentity host;
    std::string computer;
    std::string user;
};

TEST(ProfileTest, DefaultProfileTakesAnyHostNamesSafely) {
    const HostCase cases[] = {
        {{"box.example.com", "alice", "Alice Example"}, "BOX", "alice"},
        {{"", "", ""}, "WORKSTATION", "user"},
        {{"h", "jo@corp.example", "Jo \"Q\" Back\\slash"}, "H", "jo"},
        {{"h", "CORP\\jo", "tab\there\nnew line\x7F"}, "H", "jo"},
        {{"h", "a:b=c", "Zo\xC3\xAB"}, "H", "a_b_c"},
        {{"h", "\xC3\xBCser", "bad \xFF byte"}, "H", "\xC3\xBCser"},
        // Names every Windows computer already has, or this one's own, give way to "user".
        {{"h", "system", ""}, "H", "user"},
        {{"h", "users", ""}, "H", "user"},
        {{"h", "Everyone", ""}, "H", "user"},
        {{"h", "network", ""}, "H", "user"},
        {{"h", "administrator", ""}, "H", "user"},
        {{"h", "none", ""}, "H", "user"},
        {{"build7", "build7", ""}, "BUILD7", "user"},
        {{"user", "user", ""}, "USER", "user1"},
        // Names Windows refuses are cut to what it takes.
        {{"h", std::string(300, 'x'), ""}, "H", std::string(20, 'x')},
        {{"h", "...", ""}, "H", "user"},
        {{"h", "jo.", ""}, "H", "jo"},
        {{"averyveryverylonghostname.example", "jo", ""}, "AVERYVERYVERYLO", "jo"},
        {{"h", std::string(19, 'x') + "\xF0\x9F\x98\x80", ""}, "H", std::string(19, 'x')},
    };
    for (const auto& c : cases) {
        const std::string text = winsim::machine::default_profile_text(c.host);
        try {
            const auto p = parse_profile(text);
            EXPECT_EQ(p.computer, c.computer);
            ASSERT_EQ(p.accounts.size(), 1u);
            EXPECT_EQ(p.accounts[0].name, c.user);
            EXPECT_EQ(p.logon.user, c.user);
            // The full name comes back as written, made valid UTF-8.
            const std::string expected_full =
                c.host.full_name == "bad \xFF byte" ? "bad \xEF\xBF\xBD byte" : c.host.full_name;
            EXPECT_EQ(p.accounts[0].full_name, expected_full);
        } catch (const ProfileError& error) {
            ADD_FAILURE() << error.what() << "\n" << text;
        }
    }
}

}  // namespace
