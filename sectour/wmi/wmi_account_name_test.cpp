#include "wmi/wmi_account_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "token/test_support.h"
#include "wmi/test_support.h"

namespace {

using program_testing::WithFault;
using token_testing::LogicErrorOf;
using wmi_testing::aliceSid;
using wmi_testing::bobSid;
using wmi_testing::ComInitialized;
using wmi_testing::NoResources;
using wmi_testing::TextSid;
using wmi_testing::twoUsersProfile;

// A booted machine whose thread is a single-threaded apartment, as PrintWmiUserName leaves it
// for the lookup.
class Lookup {
public:
    explicit Lookup(std::string_view profile) : machine_(profile) { CoInitialize(NULL); }

    // The name the lookup gives for `sid`, starting from `name`.
    std::wstring NameOf(const wchar_t* sid, std::wstring name = L"kept") {
        TextSid user(sid);
        GetWmiAccountName(user.user(), name);
        return name;
    }

private:
    winsim::testing::Machine machine_;
};

TEST(GetWmiAccountName, GivesTheNameOfTheAccountWithTheSid) {
    Lookup lookup(twoUsersProfile);
    EXPECT_EQ(lookup.NameOf(bobSid), L"bob");
    EXPECT_EQ(lookup.NameOf(aliceSid, L""), L"alice");
    // The caller's apartment is untouched; once it leaves, nothing is left.
    EXPECT_TRUE(ComInitialized());
    EXPECT_EQ(winsim::testing::program_calls("CoUninitialize"), 0u);
    CoUninitialize();
    EXPECT_EQ(winsim::testing::live_resources(), NoResources());
    EXPECT_EQ(winsim::testing::com_misuses(), NoResources());
}

TEST(GetWmiAccountName, ASidNoAccountCarriesLeavesTheNameAndTheApartment) {
    Lookup lookup(twoUsersProfile);
    EXPECT_EQ(lookup.NameOf(L"S-1-5-21-111-222-333-1999"), L"kept");
    EXPECT_EQ(lookup.NameOf(L"S-1-5-21-111-222-333-1999", L""), L"");
    // SYSTEM is a system account, not a user account.
    EXPECT_EQ(lookup.NameOf(L"S-1-5-18"), L"kept");
    EXPECT_TRUE(ComInitialized());
    CoUninitialize();
    EXPECT_EQ(winsim::testing::live_resources(), NoResources());
}

TEST(GetWmiAccountName, RefusesAnInvalidSidBeforeAnyWmiCallAndUninitialises) {
    // Revision 2 is no SID revision Windows knows.
    BYTE malformed[12] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    const SID_AND_ATTRIBUTES cases[] = {{nullptr, 0}, {malformed, 0}};
    for (const SID_AND_ATTRIBUTES& user : cases) {
        Lookup lookup(twoUsersProfile);
        std::wstring name = L"kept";
        EXPECT_EQ(LogicErrorOf([&] { GetWmiAccountName(user, name); }), "The Sid is bad.");
        EXPECT_EQ(name, L"kept");
        EXPECT_EQ(winsim::testing::program_calls("CoCreateInstance"), 0u);
        EXPECT_EQ(winsim::testing::program_calls("CoUninitialize"), 1u);
        EXPECT_FALSE(ComInitialized());
        EXPECT_EQ(winsim::testing::live_resources(), NoResources());
    }
}

// Every way WMI can fail the lookup: the name stays, COM is uninitialised exactly once, and
// nothing the lookup held is left.
TEST(GetWmiAccountName, AWmiFailureUninitialisesOnceAndReleasesEverything) {
    struct Case {
        const char* what;
        std::string profile;
    };
    const std::string base(twoUsersProfile);
    auto fault = [&](const char* function, unsigned error, int call = 1) {
        return WithFault(base, function, call, error);
    };
    const Case cases[] = {
        {"service stopped", base + "[services]\nwmi = \"stopped\"\n"},
        {"access denied", base + "[services]\nwmi = \"denied\"\n"},
        {"no locator class", fault("CoCreateInstance", 0x80040154)},
        {"locator not running", fault("OleRun", 0x80004005)},
        {"locator lacks its interface", fault("ISWbemLocator::QueryInterface", 0x80004002)},
        {"no string for the server", fault("SysAllocString", 0, 2)},
        {"connection refused", fault("ISWbemLocator::ConnectServer", 0x80041003)},
        {"query refused", fault("ISWbemServices::ExecQuery", 0x80041017)},
        {"no count", fault("ISWbemObjectSet::get_Count", 0x80041001)},
        {"no enumerator", fault("ISWbemObjectSet::get__NewEnum", 0x80041001)},
        {"enumerator refused", fault("IEnumVARIANT::QueryInterface", 0x8000FFFF)},
        {"enumerator lacks IEnumVARIANT", fault("IEnumVARIANT::QueryInterface", 0x80004002)},
        {"nothing delivered", fault("IEnumVARIANT::Next", 0x80041001)},
        {"element lacks ISWbemObject", fault("ISWbemObject::QueryInterface", 0x80004002)},
        {"no property set", fault("ISWbemObject::get_Properties_", 0x80041001)},
        {"no Name", fault("ISWbemPropertySet::Item", 0x80041002)},
        {"no value", fault("ISWbemProperty::get_Value", 0x80041001)},
        {"value not cleared", fault("VariantClear", 0x80020008)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lookup lookup(c.profile);
        std::wstring name;
        EXPECT_EQ(LogicErrorOf([&] { name = lookup.NameOf(bobSid); }), "Wmi Error occurred");
        EXPECT_EQ(winsim::testing::program_calls("CoUninitialize"), 1u);
        EXPECT_EQ(winsim::testing::live_resources(), NoResources());
        EXPECT_EQ(winsim::testing::com_misuses(), NoResources());
    }
}

TEST(GetWmiAccountName, AFailureAfterTheAssignmentHasChangedTheName) {
    // The element is cleared after the name is assigned; the value's clear comes first.
    Lookup lookup(WithFault(twoUsersProfile, "VariantClear", 2, 0x80020008));
    std::wstring name = L"kept";
    {
        TextSid bob(bobSid);
        EXPECT_EQ(LogicErrorOf([&] { GetWmiAccountName(bob.user(), name); }), "Wmi Error occurred");
    }
    EXPECT_EQ(name, L"bob");
    EXPECT_EQ(winsim::testing::live_resources(), NoResources());
}

TEST(GetWmiAccountName, UsesTheFirstOfSeveralMatches) {
    Lookup lookup(twoUsersProfile);
    winsim::testing::add_wmi_instance(L"Win32_UserAccount",
                                      {{L"SID", std::wstring(bobSid)}, {L"Name", L"first"}});
    EXPECT_EQ(lookup.NameOf(bobSid), L"first");
    CoUninitialize();
    EXPECT_EQ(winsim::testing::live_resources(), NoResources());
}

TEST(GetWmiAccountName, TurnsANameOfAnotherTypeIntoText) {
    struct Case {
        const char* what;
        winsim::testing::WmiValue value;
        const wchar_t* expected;  // nullptr: the lookup fails
    };
    const Case cases[] = {
        {"number", 42LL, L"42"}, {"negative number", -7LL, L"-7"},    {"boolean", true, L"-1"},
        {"real", 2.5, L"2.5"},   {"null", std::monostate{}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lookup lookup(twoUsersProfile);
        winsim::testing::add_wmi_instance(L"Win32_UserAccount",
                                          {{L"SID", std::wstring(bobSid)}, {L"Name", c.value}});
        if (c.expected) {
            EXPECT_EQ(lookup.NameOf(bobSid), c.expected);
            CoUninitialize();
        } else {
            EXPECT_EQ(LogicErrorOf([&] { lookup.NameOf(bobSid); }), "Wmi Error occurred");
        }
        EXPECT_EQ(winsim::testing::live_resources(), NoResources());
    }
}

TEST(GetWmiAccountName, CutsTheNameAtItsFirstNul) {
    Lookup lookup(twoUsersProfile);
    winsim::testing::add_wmi_instance(L"Win32_UserAccount",
                                      {{L"SID", std::wstring(bobSid)}, {L"Name", std::wstring(L"bo\0b", 4)}});
    EXPECT_EQ(lookup.NameOf(bobSid), L"bo");
    CoUninitialize();
}

TEST(GetWmiAccountName, ReleasesEveryReferenceOnceInReverseOrder) {
    Lookup lookup(twoUsersProfile);
    EXPECT_EQ(lookup.NameOf(bobSid), L"bob");
    const std::vector<std::string> expected = {
        "ISWbemLocator 1",      // CoCreateInstance's own reference, once it has handed out IUnknown
        "ISWbemLocator 1",      // the IUnknown, once ISWbemLocator is had
        "IEnumVARIANT 1",       // the IUnknown of _NewEnum, once IEnumVARIANT is had
        "ISWbemProperty 0",     // then the reverse of acquisition
        "ISWbemPropertySet 0",  //
        "ISWbemObject 1",       // the object's interface
        "ISWbemObject 0",       // the element holding it
        "IEnumVARIANT 0",       //
        "ISWbemObjectSet 0",    //
        "ISWbemServices 0",     //
        "ISWbemLocator 0",      //
    };
    EXPECT_EQ(winsim::testing::com_release_log(), expected);
    CoUninitialize();
}

TEST(GetWmiAccountName, AskedForAnEmptySidWhenItCannotBeMadeText) {
    Lookup lookup(WithFault(twoUsersProfile, "ConvertSidToStringSidW", 1, ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(lookup.NameOf(bobSid), L"kept");
    winsim::testing::add_wmi_instance(L"Win32_UserAccount", {{L"SID", std::wstring()}, {L"Name", L"nobody"}});
    EXPECT_EQ(lookup.NameOf(bobSid), L"bob");  // the fault was the first call only
    CoUninitialize();
    EXPECT_EQ(winsim::testing::live_resources(), NoResources());
}

}  // namespace
