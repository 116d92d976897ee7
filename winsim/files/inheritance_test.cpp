#include "winsim/files/inheritance.h"

#include "winsim/security/sddl.h"
#include "winsim/token/token.h"
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace winsim::files;
namespace sddl = winsim::security::sddl;

constexpr SECURITY_INFORMATION kAll = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

SecurityDescriptor sd(const std::wstring& text) {
    auto parsed = sddl::parse(text);
    if (auto* error = std::get_if<DWORD>(&parsed)) ADD_FAILURE() << "does not parse: " << *error;
    return std::get<SecurityDescriptor>(parsed);
}

std::wstring text(const SecurityDescriptor& descriptor) {
    auto formatted = sddl::format(descriptor, kAll);
    if (auto* error = std::get_if<DWORD>(&formatted)) return L"<" + std::to_wstring(*error) + L">";
    return std::get<std::wstring>(formatted);
}

// alice (S-1-5-21-111-222-333-1001) as a standard user, with SeSecurityPrivilege enabled
// where a case needs it.
class Inheritance : public ::testing::Test {
protected:
    winsim::testing::Machine machine{
        "[[account]]\nname = \"alice\"\nrid = 1001\ntype = \"user\"\n"
        "[logon]\nuser = \"alice\"\n"};
    const winsim::token::Token& token() { return *winsim::token::effective_token(); }
};

struct NewObjectCase {
    const char* name;
    const wchar_t* parent;
    const wchar_t* creator;  // may be null
    bool is_folder;
    const wchar_t* expected;
};

// What Windows documents for the inheritance flags, CREATOR OWNER and a creator's own ACL.
const NewObjectCase kNewObjectCases[] = {
    {"ObjectAndContainerToFile", L"O:BAG:SYD:(A;OICI;FA;;;BA)", nullptr, false,
     L"O:S-1-5-21-111-222-333-1001G:DUD:AI(A;ID;FA;;;BA)"},
    {"ObjectAndContainerToFolder", L"O:BAG:SYD:(A;OICI;FA;;;BA)", nullptr, true,
     L"O:S-1-5-21-111-222-333-1001G:DUD:AI(A;OICIID;FA;;;BA)"},
    {"ObjectOnlyPassesThroughFolders", L"O:BAG:SYD:(A;OI;FR;;;BU)", nullptr, true,
     L"O:S-1-5-21-111-222-333-1001G:DUD:AI(A;OIIOID;FR;;;BU)"},
    {"ContainerOnlySkipsFiles", L"O:BAG:SYD:(A;CI;FR;;;BU)(A;OI;FA;;;BA)", nullptr, false,
     L"O:S-1-5-21-111-222-333-1001G:DUD:AI(A;ID;FA;;;BA)"},
    {"NoPropagateStopsAtTheChild", L"O:BAG:SYD:(A;OICINP;FR;;;BU)", nullptr, true,
     L"O:S-1-5-21-111-222-333-1001G:DUD:AI(A;ID;FR;;;BU)"},
    {"CreatorOwnerOnAFile", L"O:BAG:SYD:(A;OICIIO;GA;;;CO)", nullptr, false,
     L"O:S-1-5-21-111-222-333-1001G:DUD:AI(A;ID;FA;;;S-1-5-21-111-222-333-1001)"},
    {"CreatorOwnerOnAFolderKeepsTheTemplate", L"O:BAG:SYD:(A;OICIIO;GA;;;CO)", nullptr, true,
     L"O:S-1-5-21-111-222-333-1001G:DUD:AI(A;ID;FA;;;S-1-5-21-111-222-333-1001)"
     L"(A;OICIIOID;GA;;;CO)"},
    {"GenericRightsMappedWhereTheyApply", L"O:BAG:SYD:(A;OICI;GRGX;;;BU)", nullptr, true,
     L"O:S-1-5-21-111-222-333-1001G:DUD:AI(A;ID;0x1200a9;;;BU)(A;OICIIOID;GXGR;;;BU)"},
    {"AnExplicitDaclStandsAlone", L"O:BAG:SYD:(A;OICI;FA;;;BA)", L"D:(A;;FR;;;WD)", false,
     L"O:S-1-5-21-111-222-333-1001G:DUD:(A;;FR;;;WD)"},
    {"AnExplicitFolderDaclStandsAlone", L"O:BAG:SYD:(A;OICI;FA;;;BA)", L"D:(A;OICI;GR;;;WD)", true,
     L"O:S-1-5-21-111-222-333-1001G:DUD:(A;OICI;FR;;;WD)"},
    {"AskingForAutoInheritanceAddsTheInheritedAfterTheExplicit", L"O:BAG:SYD:(A;OICI;FA;;;BA)",
     L"D:AR(A;;FR;;;WD)", false, L"O:S-1-5-21-111-222-333-1001G:DUD:AI(A;;FR;;;WD)(A;ID;FA;;;BA)"},
    {"ProtectedCreatorInheritsNothing", L"O:BAG:SYD:(A;OICI;FA;;;BA)", L"D:P(A;;FR;;;WD)", false,
     L"O:S-1-5-21-111-222-333-1001G:DUD:PAI(A;;FR;;;WD)"},
    {"CreatorOwnerAndGroupNamed", L"O:BAG:SYD:(A;OICI;FA;;;BA)", L"O:S-1-5-21-111-222-333-1001G:BU", false,
     L"O:S-1-5-21-111-222-333-1001G:BUD:AI(A;ID;FA;;;BA)"},
    {"NothingInheritedGivesTheDefaultDacl", L"O:BAG:SYD:(A;CI;FA;;;BA)", nullptr, false,
     L"O:S-1-5-21-111-222-333-1001G:DUD:(A;;FA;;;S-1-5-21-111-222-333-1001)(A;;FA;;;"
     L"SY)"},
    {"AuditEntriesInherit", L"O:BAG:SYD:(A;OICI;FA;;;BA)S:(AU;OICISA;FA;;;WD)", nullptr, false,
     L"O:S-1-5-21-111-222-333-1001G:DUD:AI(A;ID;FA;;;BA)S:AI(AU;IDSA;FA;;;WD)"},
};

class NewObject : public Inheritance, public ::testing::WithParamInterface<NewObjectCase> {};

TEST_P(NewObject, GetsItsCreatorsEntriesAndWhatItInherits) {
    const NewObjectCase& c = GetParam();
    const SecurityDescriptor parent = sd(c.parent);
    const std::optional<SecurityDescriptor> creator = c.creator ? std::optional(sd(c.creator)) : std::nullopt;
    auto made = compose_new_file(parent, creator ? &*creator : nullptr, c.is_folder, token());
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(text(*made), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NewObject, ::testing::ValuesIn(kNewObjectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Inheritance, ACreatorMayNotNameAnotherOwnerOrAuditWithoutPrivilege) {
    const SecurityDescriptor parent = sd(L"O:BAG:SYD:(A;OICI;FA;;;BA)");
    const SecurityDescriptor other_owner = sd(L"O:BA");
    const SecurityDescriptor auditing = sd(L"S:(AU;SA;FA;;;WD)");
    EXPECT_EQ(compose_new_file(parent, &other_owner, false, token()).error(), DWORD{ERROR_INVALID_OWNER});
    EXPECT_EQ(compose_new_file(parent, &auditing, false, token()).error(), DWORD{ERROR_PRIVILEGE_NOT_HELD});
}

struct ChangeCase {
    const char* name;
    const wchar_t* object;
    SECURITY_INFORMATION information;
    const wchar_t* modification;
    const wchar_t* expected;
};

constexpr const wchar_t* kParent = L"O:BAG:SYD:(A;OICI;FR;;;BU)";

const ChangeCase kChangeCases[] = {
    {"UnprotectingInheritsAgain", L"O:BAG:SYD:PAI(A;;FA;;;BA)",
     DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, L"D:(A;;FA;;;SY)",
     L"O:BAG:SYD:AI(A;;FA;;;SY)(A;ID;FR;;;BU)"},
    {"ProtectingKeepsOnlyWhatIsGiven", L"O:BAG:SYD:AI(A;;FA;;;BA)(A;ID;FR;;;BU)",
     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, L"D:(A;;FA;;;SY)",
     L"O:BAG:SYD:PAI(A;;FA;;;SY)"},
    {"NeitherBitKeepsTheState", L"O:BAG:SYD:PAI(A;;FA;;;BA)", DACL_SECURITY_INFORMATION, L"D:(A;;FA;;;SY)",
     L"O:BAG:SYD:PAI(A;;FA;;;SY)"},
    {"GivenInheritedEntriesAreReplaced", L"O:BAG:SYD:AI(A;ID;FR;;;BU)", DACL_SECURITY_INFORMATION,
     L"D:(A;ID;FA;;;WD)(A;;FA;;;SY)", L"O:BAG:SYD:AI(A;;FA;;;SY)(A;ID;FR;;;BU)"},
    {"OwnerAndGroupOnly", L"O:BAG:SYD:PAI(A;;FA;;;BA)S:(AU;SA;FA;;;WD)",
     OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, L"O:SYG:BA",
     L"O:SYG:BAD:PAI(A;;FA;;;BA)S:(AU;SA;FA;;;WD)"},
    {"TheSaclAloneLeavesTheDacl", L"O:BAG:SYD:PAI(A;;FA;;;BA)S:(AU;SA;FA;;;WD)",
     SACL_SECURITY_INFORMATION | PROTECTED_SACL_SECURITY_INFORMATION, L"S:(AU;FA;GA;;;WD)",
     L"O:BAG:SYD:PAI(A;;FA;;;BA)S:PAI(AU;FA;FA;;;WD)"},
};

class Change : public Inheritance, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(Change, SetsTheNamedPartsAndInheritsUnlessProtected) {
    const ChangeCase& c = GetParam();
    const SecurityDescriptor parent = sd(kParent);
    const SecurityDescriptor changed =
        apply_change(sd(c.object), c.information, sd(c.modification), &parent, false);
    EXPECT_EQ(text(changed), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Change, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Inheritance, ReinheritingReplacesOnlyTheInheritedEntries) {
    const SecurityDescriptor child = sd(L"O:BAG:SYD:AI(A;;FA;;;SY)(A;ID;FR;;;BU)");
    const SecurityDescriptor protected_child = sd(L"O:BAG:SYD:PAI(A;;FA;;;SY)");
    const SecurityDescriptor parent = sd(L"O:BAG:SYD:(A;OICI;FA;;;AU)");
    EXPECT_EQ(text(reinherit(child, parent, false)), L"O:BAG:SYD:AI(A;;FA;;;SY)(A;ID;FA;;;AU)");
    EXPECT_EQ(text(reinherit(protected_child, parent, false)), L"O:BAG:SYD:PAI(A;;FA;;;SY)");
}

// A child without a DACL takes what it inherits as its DACL; with nothing to inherit it stays without.
TEST_F(Inheritance, ANullDaclInheritsWhatItIsGiven) {
    const SecurityDescriptor child = sd(L"O:BAG:SYD:AINO_ACCESS_CONTROL");
    const struct {
        const wchar_t* parent;
        bool is_folder;
        const wchar_t* expected;
    } cases[] = {
        {L"O:BAG:SYD:(A;OICI;FA;;;BA)(A;OICI;FR;;;WD)", false, L"O:BAG:SYD:AI(A;ID;FA;;;BA)(A;ID;FR;;;WD)"},
        {L"O:BAG:SYD:(A;OICI;FA;;;BA)", true, L"O:BAG:SYD:AI(A;OICIID;FA;;;BA)"},
        {L"O:BAG:SYD:(A;CI;FA;;;BA)", false, L"O:BAG:SYD:AINO_ACCESS_CONTROL"},
        {L"O:BAG:SYD:(A;;FA;;;BA)", true, L"O:BAG:SYD:AINO_ACCESS_CONTROL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(reinherit(child, sd(c.parent), c.is_folder)), c.expected) << c.parent;
}

TEST_F(Inheritance, AHandPlacedFileIsTheAdministratorsWithTheRootsEntries) {
    EXPECT_EQ(text(administrators_made(fresh_volume_root(), false)),
              L"O:BAG:SYD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1301bf;;;AU)(A;ID;0x1200a9;;;BU)");
}

}  // namespace
