// The WMI scripting objects over a machine's accounts.
#include <ole2.h>
#include <wbemdisp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "winsim/kernel/utf8.h"
#include "winsim/wmi/classes.h"
#include "winsim/wmi/configuration.h"
#include "winsim_testing.h"

namespace winsim {
namespace {

constexpr char kProfile[] = R"(
computer = "HOST"
domain_sid = "S-1-5-21-7-8-9"

[[account]]
name = "zed"
rid = 1003
type = "user"

[[account]]
name = "amy"
rid = 1001
type = "user"
full_name = "Amy Example"
member_of = ["Staff"]

[[account]]
name = "Staff"
rid = 1002
type = "group"

[logon]
user = "amy"
)";

// A BSTR for one call.
class Text {
public:
    explicit Text(const wchar_t* text) : bstr_(text ? SysAllocString(text) : nullptr) {}
    ~Text() { SysFreeString(bstr_); }
    operator BSTR() const { return bstr_; }

private:
    BSTR bstr_;
};

class ScriptingTest : public ::testing::Test {
protected:
    void SetUp() override { boot(kProfile); }
    void TearDown() override { release_all(); }

    void boot(const std::string& profile) {
        release_all();
        machine_ = std::make_unique<testing::Machine>(profile);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_SWbemLocator, nullptr, CLSCTX_ALL, IID_ISWbemLocator,
                                   reinterpret_cast<void**>(&locator_)),
                  S_OK);
    }
    void release_all() {
        if (services_) services_->Release();
        if (locator_) locator_->Release();
        services_ = nullptr;
        locator_ = nullptr;
        if (machine_) CoUninitialize();
        machine_.reset();
    }

    HRESULT connect(const wchar_t* server = L"", const wchar_t* name_space = L"root\\cimv2",
                    const wchar_t* user = nullptr, const wchar_t* password = nullptr) {
        if (services_) services_->Release();
        services_ = nullptr;
        return locator_->ConnectServer(Text(server), Text(name_space), Text(user), Text(password), nullptr,
                                       nullptr, 0, nullptr, &services_);
    }

    // The Name of every instance the query yields, in order, through the enumerator.
    std::vector<std::wstring> names(const wchar_t* query, const wchar_t* property = L"Name") {
        std::vector<std::wstring> out;
        ISWbemObjectSet* set = nullptr;
        EXPECT_EQ(services_->ExecQuery(Text(query), Text(L"WQL"), 0, nullptr, &set), S_OK);
        if (!set) return out;
        IUnknown* unknown = nullptr;
        EXPECT_EQ(set->get__NewEnum(&unknown), S_OK);
        IEnumVARIANT* items = nullptr;
        EXPECT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
        unknown->Release();
        VARIANT element;
        VariantInit(&element);
        ULONG fetched = 0;
        while (items->Next(1, &element, &fetched) == S_OK) {
            out.push_back(value_text(element.pdispVal, property));
            VariantClear(&element);
        }
        EXPECT_EQ(fetched, 0u);
        items->Release();
        set->Release();
        return out;
    }

    // A name beginning "__" is read from the system properties.
    static std::wstring value_text(IDispatch* element, const wchar_t* property) {
        ISWbemObject* object = nullptr;
        EXPECT_EQ(element->QueryInterface(IID_ISWbemObject, reinterpret_cast<void**>(&object)), S_OK);
        ISWbemPropertySet* properties = nullptr;
        if (std::wstring_view(property).starts_with(L"__"))
            EXPECT_EQ(object->get_SystemProperties_(&properties), S_OK);
        else
            EXPECT_EQ(object->get_Properties_(&properties), S_OK);
        ISWbemProperty* p = nullptr;
        std::wstring text = L"(missing)";
        if (properties->Item(Text(property), 0, &p) == S_OK) {
            VARIANT value;
            VariantInit(&value);
            EXPECT_EQ(p->get_Value(&value), S_OK);
            VARIANT converted;
            VariantInit(&converted);
            if (value.vt == VT_NULL)
                text = L"(null)";
            else if (VariantChangeType(&converted, &value, VARIANT_ALPHABOOL, VT_BSTR) == S_OK)
                text = converted.bstrVal;
            VariantClear(&converted);
            VariantClear(&value);
            p->Release();
        }
        properties->Release();
        object->Release();
        return text;
    }

    HRESULT query_result(const wchar_t* query, const wchar_t* language = L"WQL", LONG flags = 0) {
        ISWbemObjectSet* set = reinterpret_cast<ISWbemObjectSet*>(1);
        const HRESULT hr = services_->ExecQuery(Text(query), Text(language), flags, nullptr, &set);
        if (set) set->Release();
        if (FAILED(hr)) {
            EXPECT_EQ(set, nullptr);
        }
        return hr;
    }

    std::unique_ptr<testing::Machine> machine_;
    ISWbemLocator* locator_ = nullptr;
    ISWbemServices* services_ = nullptr;
};

TEST_F(ScriptingTest, ConnectsToTheLocalComputerByAnyOfItsNames) {
    for (const wchar_t* server :
         {L"", L".", L"HOST", L"host", L"localhost", static_cast<const wchar_t*>(nullptr)}) {
        for (const wchar_t* name_space : {L"root\\cimv2", L"ROOT\\CIMV2", L"root/cimv2", L"root\\default",
                                          static_cast<const wchar_t*>(nullptr)})
            EXPECT_EQ(connect(server, name_space), S_OK);
    }
}

TEST_F(ScriptingTest, RefusesConnectionsAsWmiDoes) {
    EXPECT_EQ(connect(L"", L"root\\other"), static_cast<HRESULT>(wbemErrInvalidNamespace));
    EXPECT_EQ(connect(L"", L"root\\cimv2", L"someone", nullptr),
              static_cast<HRESULT>(wbemErrLocalCredentials));
    EXPECT_EQ(connect(L"", L"root\\cimv2", nullptr, L"secret"),
              static_cast<HRESULT>(wbemErrLocalCredentials));
    EXPECT_EQ(connect(L"OTHERHOST"), HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(services_, nullptr);
    EXPECT_EQ(
        locator_->ConnectServer(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
        E_POINTER);
}

TEST_F(ScriptingTest, AStoppedOrDeniedServiceRefusesTheConnection) {
    boot(std::string(kProfile) + "[services]\nwmi = \"stopped\"\n");
    EXPECT_EQ(connect(), HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
    boot(std::string(kProfile) + "[services]\nwmi = \"denied\"\n");
    EXPECT_EQ(connect(), E_ACCESSDENIED);
}

TEST_F(ScriptingTest, ListsUsersInRidOrderAndFindsThemBySid) {
    ASSERT_EQ(connect(), S_OK);
    EXPECT_EQ(names(L"SELECT * FROM Win32_UserAccount"),
              (std::vector<std::wstring>{L"Administrator", L"Guest", L"amy", L"zed"}));
    EXPECT_EQ(names(L"Select * From Win32_UserAccount Where SID = \"S-1-5-21-7-8-9-1003\""),
              std::vector<std::wstring>{L"zed"});
    EXPECT_EQ(names(L"SELECT * FROM Win32_UserAccount WHERE SID = 'S-1-5-18'"), std::vector<std::wstring>{});
    EXPECT_EQ(names(L"SELECT * FROM Win32_UserAccount WHERE Disabled = TRUE", L"Status"),
              (std::vector<std::wstring>{L"Degraded", L"Degraded"}));
    EXPECT_EQ(names(L"SELECT * FROM Win32_UserAccount WHERE Name = 'AMY'", L"Caption"),
              std::vector<std::wstring>{L"HOST\\amy"});
    EXPECT_EQ(names(L"SELECT * FROM Win32_UserAccount WHERE Name = 'amy'", L"FullName"),
              std::vector<std::wstring>{L"Amy Example"});
    EXPECT_EQ(names(L"SELECT * FROM Win32_UserAccount WHERE Name = 'amy'", L"InstallDate"),
              std::vector<std::wstring>{L"(null)"});
    EXPECT_EQ(names(L"SELECT * FROM Win32_UserAccount WHERE Name = 'amy'", L"SIDType"),
              std::vector<std::wstring>{L"1"});
    EXPECT_EQ(names(L"SELECT * FROM Win32_UserAccount WHERE Name = 'amy'", L"LocalAccount"),
              std::vector<std::wstring>{L"True"});
    EXPECT_EQ(names(L"SELECT * FROM Win32_UserAccount WHERE Name = 'amy'", L"AccountType"),
              std::vector<std::wstring>{L"512"});
}

// An account found by its key is the one the whole list yields, in the same place, and only
// the accounts with that key are made into instances. NOT NOT hides the key from the look-up.
TEST_F(ScriptingTest, AQueryByKeyFindsWhatTheWholeListFinds) {
    wmi::add_extra_instance(L"Win32_UserAccount", {{L"Name", std::wstring(L"Amy")}});
    ASSERT_EQ(connect(), S_OK);
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"Win32_UserAccount", L"Name = 'AMY'"},
        {L"Win32_UserAccount", L"name = 'zed' AND Disabled = FALSE"},
        {L"Win32_UserAccount", L"Disabled = TRUE AND Name = 'guest'"},
        {L"Win32_UserAccount", L"Name = 'nobody'"},
        {L"Win32_UserAccount", L"SID = 's-1-5-21-7-8-9-1001'"},
        {L"Win32_UserAccount", L"SID = 'S-1-5-21-7-8-9-0x3E9'"},
        {L"Win32_UserAccount", L"SID = 'S-1-5-21-7-8-9-1001' OR Name = 'zed'"},
        {L"Win32_Group", L"Name = 'staff'"},
        {L"Win32_Group", L"SID = 'S-1-5-32-544'"},
        {L"Win32_Group", L"Name = 'Users' AND SID = 'S-1-5-32-545'"},
    };
    for (const auto& [class_name, where] : cases) {
        const std::wstring select = std::wstring(L"SELECT * FROM ") + class_name + L" WHERE ";
        SCOPED_TRACE(kernel::narrow(select + where));
        EXPECT_EQ(names((select + where).c_str()), names((select + L"NOT NOT (" + where + L")").c_str()));
        EXPECT_EQ(names((select + where).c_str(), L"SID"),
                  names((select + L"NOT NOT (" + where + L")").c_str(), L"SID"));
    }
    EXPECT_EQ(names(L"SELECT * FROM Win32_UserAccount WHERE Name = 'amy'"),
              (std::vector<std::wstring>{L"Amy", L"amy"}));

    const auto query = wmi::parse_query(L"SELECT * FROM Win32_UserAccount WHERE Name = 'ZED'");
    ASSERT_TRUE(query);
    const auto made = wmi::instances_of(*wmi::find_class(L"Win32_UserAccount"), wmi::configuration(),
                                        query->where.get());
    ASSERT_EQ(made.size(), 2u);  // the extra one, then zed
}

TEST_F(ScriptingTest, ServesGroupsSystemAccountsAndTheComputer) {
    ASSERT_EQ(connect(), S_OK);
    EXPECT_EQ(names(L"SELECT * FROM Win32_Group WHERE Name LIKE '%s%' AND NOT Name LIKE 'Power%'"),
              (std::vector<std::wstring>{L"Administrators", L"Users", L"Guests", L"Backup Operators",
                                         L"Remote Desktop Users", L"Staff"}));
    EXPECT_EQ(names(L"SELECT * FROM Win32_Group WHERE Name = 'Staff'", L"SID"),
              std::vector<std::wstring>{L"S-1-5-21-7-8-9-1002"});
    EXPECT_EQ(names(L"SELECT * FROM Win32_SystemAccount WHERE SID = 'S-1-5-18'"),
              std::vector<std::wstring>{L"SYSTEM"});
    EXPECT_EQ(names(L"SELECT * FROM Win32_SystemAccount WHERE SID = 'S-1-5-18'", L"SIDType"),
              std::vector<std::wstring>{L"5"});
    EXPECT_EQ(names(L"SELECT * FROM Win32_ComputerSystem", L"UserName"),
              std::vector<std::wstring>{L"HOST\\amy"});
    EXPECT_EQ(names(L"SELECT * FROM Win32_ComputerSystem", L"Name"), std::vector<std::wstring>{L"HOST"});
}

// The logged-on user is named as the account database names it, however [logon] spells it.
TEST_F(ScriptingTest, TheComputersUserIsTheAccountsOwnName) {
    const struct {
        const char* logon;
        const wchar_t* user_name;
    } cases[] = {{"AMY", L"HOST\\amy"}, {"host\\Amy", L"HOST\\amy"}, {"system", L"NT AUTHORITY\\SYSTEM"}};
    for (const auto& c : cases) {
        std::string profile(kProfile);
        profile.replace(profile.find("user = \"amy\""), 12, std::string("user = '") + c.logon + "'");
        boot(profile);
        ASSERT_EQ(connect(), S_OK);
        EXPECT_EQ(names(L"SELECT * FROM Win32_ComputerSystem", L"UserName"),
                  std::vector<std::wstring>{c.user_name})
            << c.logon;
    }
}

TEST_F(ScriptingTest, SelectingPropertiesLeavesTheOthersNullButTheKeys) {
    ASSERT_EQ(connect(), S_OK);
    const wchar_t* query = L"SELECT SID FROM Win32_UserAccount WHERE Name = 'amy'";
    EXPECT_EQ(names(query, L"SID"), std::vector<std::wstring>{L"S-1-5-21-7-8-9-1001"});
    EXPECT_EQ(names(query, L"Name"), std::vector<std::wstring>{L"amy"});
    EXPECT_EQ(names(query, L"FullName"), std::vector<std::wstring>{L"(null)"});
    EXPECT_EQ(names(query, L"NoSuchProperty"), std::vector<std::wstring>{L"(missing)"});
}

TEST_F(ScriptingTest, RefusesQueriesAsWmiDoes) {
    ASSERT_EQ(connect(), S_OK);
    EXPECT_EQ(query_result(L"SELECT * FROM Win32_UserAccount"), S_OK);
    EXPECT_EQ(query_result(L"SELECT * FROM Win32_UserAccount", L"wql"), S_OK);
    EXPECT_EQ(query_result(L"SELECT * FROM Win32_NoSuchClass"), static_cast<HRESULT>(wbemErrInvalidClass));
    EXPECT_EQ(query_result(L"SELECT * FROM"), static_cast<HRESULT>(wbemErrInvalidQuery));
    EXPECT_EQ(query_result(L"SELECT Nope FROM Win32_UserAccount"), static_cast<HRESULT>(wbemErrInvalidQuery));
    EXPECT_EQ(query_result(L"SELECT * FROM Win32_UserAccount WHERE Nope = 1"),
              static_cast<HRESULT>(wbemErrInvalidQuery));
    EXPECT_EQ(query_result(L"SELECT * FROM Win32_UserAccount", L"SQL"),
              static_cast<HRESULT>(wbemErrInvalidQueryType));
    EXPECT_EQ(query_result(L"SELECT * FROM Win32_UserAccount", L"WQL", 0x40000000),
              static_cast<HRESULT>(wbemErrInvalidParameter));
    EXPECT_EQ(query_result(nullptr), static_cast<HRESULT>(wbemErrInvalidParameter));
    EXPECT_EQ(services_->ExecQuery(Text(L"SELECT * FROM Win32_Group"), nullptr, 0, nullptr, nullptr),
              E_POINTER);
}

TEST_F(ScriptingTest, SystemPropertiesAreQueriedAndRead) {
    ASSERT_EQ(connect(), S_OK);
    const struct {
        const wchar_t* query;
        const wchar_t* property;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"SELECT * FROM Win32_UserAccount WHERE __CLASS = 'Win32_UserAccount' AND Name = 'amy'",
         L"Name",
         {L"amy"}},
        {L"SELECT * FROM Win32_UserAccount WHERE Name = 'amy'", L"__CLASS", {L"Win32_UserAccount"}},
        {L"SELECT * FROM Win32_UserAccount WHERE Name = 'amy'",
         L"__RELPATH",
         {L"Win32_UserAccount.Domain=\"HOST\",Name=\"amy\""}},
        {L"SELECT * FROM Win32_UserAccount WHERE Name = 'amy'",
         L"__PATH",
         {L"\\\\HOST\\root\\cimv2:Win32_UserAccount.Domain=\"HOST\",Name=\"amy\""}},
        {L"SELECT * FROM Win32_UserAccount WHERE __RELPATH = "
         L"'Win32_UserAccount.Domain=\"HOST\",Name=\"zed\"'",
         L"Name",
         {L"zed"}},
        {L"SELECT * FROM Win32_ComputerSystem", L"__RELPATH", {L"Win32_ComputerSystem.Name=\"HOST\""}},
        {L"SELECT * FROM Win32_ComputerSystem", L"__SERVER", {L"HOST"}},
        {L"SELECT * FROM Win32_ComputerSystem", L"__NAMESPACE", {L"root\\cimv2"}},
        {L"SELECT * FROM Win32_ComputerSystem", L"__GENUS", {L"2"}},
        {L"SELECT * FROM Win32_ComputerSystem", L"__SUPERCLASS", {L"CIM_UnitaryComputerSystem"}},
        {L"SELECT * FROM Win32_Group WHERE __GENUS = 2 AND Name = 'Staff'",
         L"__SUPERCLASS",
         {L"Win32_Account"}},
        {L"SELECT * FROM Win32_Group WHERE __CLASS = 'Win32_UserAccount'", L"Name", {}},
        // Not among the ordinary properties.
        {L"SELECT * FROM Win32_ComputerSystem", L"__CLASS", {L"Win32_ComputerSystem"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(c.query) + L" / " + c.property);
        EXPECT_EQ(names(c.query, c.property), c.expected);
    }
    ISWbemObjectSet* set = nullptr;
    ASSERT_EQ(services_->InstancesOf(Text(L"Win32_ComputerSystem"), 0, nullptr, &set), S_OK);
    ISWbemObject* object = nullptr;
    ASSERT_EQ(set->ItemIndex(0, &object), S_OK);
    ISWbemPropertySet* properties = nullptr;
    ASSERT_EQ(object->get_Properties_(&properties), S_OK);
    ISWbemProperty* p = nullptr;
    EXPECT_EQ(properties->Item(Text(L"__CLASS"), 0, &p), static_cast<HRESULT>(wbemErrNotFound));
    properties->Release();
    object->Release();
    set->Release();
}

TEST_F(ScriptingTest, Win32AccountHoldsUsersGroupsAndSystemAccounts) {
    ASSERT_EQ(connect(), S_OK);
    EXPECT_EQ(names(L"SELECT * FROM Win32_Account WHERE Name = 'amy' OR Name = 'Staff' OR Name = 'SYSTEM'",
                    L"__CLASS"),
              (std::vector<std::wstring>{L"Win32_UserAccount", L"Win32_Group", L"Win32_SystemAccount"}));
    EXPECT_EQ(names(L"SELECT * FROM Win32_Account WHERE SID = 'S-1-5-21-7-8-9-1003'"),
              std::vector<std::wstring>{L"zed"});
    // Each instance keeps its own class's properties; the query reads only the parent's.
    EXPECT_EQ(names(L"SELECT Name FROM Win32_Account WHERE Name = 'amy'", L"FullName"),
              std::vector<std::wstring>{L"(null)"});
    EXPECT_EQ(names(L"SELECT * FROM Win32_Account WHERE Name = 'amy'", L"FullName"),
              std::vector<std::wstring>{L"Amy Example"});
    EXPECT_EQ(query_result(L"SELECT * FROM Win32_Account WHERE FullName = 'x'"),
              static_cast<HRESULT>(wbemErrInvalidQuery));
    ISWbemObjectSet* set = nullptr;
    ASSERT_EQ(services_->InstancesOf(Text(L"win32_account"), 0, nullptr, &set), S_OK);
    LONG count = 0;
    EXPECT_EQ(set->get_Count(&count), S_OK);
    EXPECT_EQ(count, 4 + 7 + 18);
    set->Release();
}

TEST_F(ScriptingTest, PropertiesReportTheClassThatDeclaresThem) {
    ASSERT_EQ(connect(), S_OK);
    const struct {
        const wchar_t* class_name;
        const wchar_t* property;
        const wchar_t* origin;
        bool local;
    } cases[] = {
        {L"Win32_UserAccount", L"FullName", L"Win32_UserAccount", true},
        {L"Win32_UserAccount", L"SID", L"Win32_Account", false},
        {L"Win32_UserAccount", L"Name", L"CIM_ManagedSystemElement", false},
        {L"Win32_Group", L"Domain", L"Win32_Account", false},
        {L"Win32_ComputerSystem", L"UserName", L"Win32_ComputerSystem", true},
        {L"Win32_ComputerSystem", L"Caption", L"CIM_ManagedSystemElement", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(c.class_name) + L"." + c.property);
        ISWbemObjectSet* set = nullptr;
        ASSERT_EQ(services_->InstancesOf(Text(c.class_name), 0, nullptr, &set), S_OK);
        ISWbemObject* object = nullptr;
        ASSERT_EQ(set->ItemIndex(0, &object), S_OK);
        ISWbemPropertySet* properties = nullptr;
        ASSERT_EQ(object->get_Properties_(&properties), S_OK);
        ISWbemProperty* p = nullptr;
        ASSERT_EQ(properties->Item(Text(c.property), 0, &p), S_OK);
        BSTR origin = nullptr;
        EXPECT_EQ(p->get_Origin(&origin), S_OK);
        EXPECT_EQ(std::wstring(origin), c.origin);
        SysFreeString(origin);
        VARIANT_BOOL local = 7;
        EXPECT_EQ(p->get_IsLocal(&local), S_OK);
        EXPECT_EQ(local, c.local ? VARIANT_TRUE : VARIANT_FALSE);
        p->Release();
        properties->Release();
        object->Release();
        set->Release();
    }
}

TEST_F(ScriptingTest, AnObjectSetFindsAnObjectByItsPath) {
    ASSERT_EQ(connect(), S_OK);
    const struct {
        const wchar_t* query;
        const wchar_t* path;
        HRESULT result;
        const wchar_t* name;
    } cases[] = {
        {L"SELECT * FROM Win32_UserAccount", L"Win32_UserAccount.Domain=\"HOST\",Name=\"amy\"", S_OK, L"amy"},
        {L"SELECT * FROM Win32_UserAccount", L"win32_useraccount.name=\"AMY\",domain=\"host\"", S_OK, L"amy"},
        {L"SELECT * FROM Win32_UserAccount",
         L"\\\\.\\root\\cimv2:Win32_UserAccount.Domain=\"HOST\",Name=\"zed\"", S_OK, L"zed"},
        {L"SELECT * FROM Win32_UserAccount", L"root\\cimv2:Win32_UserAccount.Domain=\"HOST\",Name=\"zed\"",
         S_OK, L"zed"},
        {L"SELECT * FROM Win32_ComputerSystem", L"Win32_ComputerSystem=\"HOST\"", S_OK, L"HOST"},
        {L"SELECT * FROM Win32_ComputerSystem", L"Win32_ComputerSystem.Name=\"HOST\"", S_OK, L"HOST"},
        {L"SELECT * FROM Win32_Account", L"Win32_Group.Domain=\"HOST\",Name=\"Staff\"", S_OK, L"Staff"},
        // Found only within the set.
        {L"SELECT * FROM Win32_UserAccount WHERE Name = 'zed'",
         L"Win32_UserAccount.Domain=\"HOST\",Name=\"amy\"", wbemErrNotFound, nullptr},
        {L"SELECT * FROM Win32_UserAccount", L"Win32_UserAccount.Domain=\"PC\",Name=\"amy\"", wbemErrNotFound,
         nullptr},
        {L"SELECT * FROM Win32_UserAccount", L"Win32_UserAccount.Name=\"amy\"", wbemErrNotFound, nullptr},
        {L"SELECT * FROM Win32_UserAccount", L"Win32_UserAccount.Domain=\"HOST\",Name=\"amy\",Name=\"amy\"",
         wbemErrNotFound, nullptr},
        {L"SELECT * FROM Win32_UserAccount", L"Win32_UserAccount=\"amy\"", wbemErrNotFound, nullptr},
        {L"SELECT * FROM Win32_UserAccount",
         L"\\\\elsewhere\\root\\cimv2:Win32_UserAccount.Domain=\"HOST\",Name=\"amy\"", wbemErrNotFound,
         nullptr},
        {L"SELECT * FROM Win32_UserAccount", L"Win32_UserAccount.Domain=\"HOST\",Name=\"amy",
         wbemErrInvalidObjectPath, nullptr},
        {L"SELECT * FROM Win32_UserAccount", L"Win32_UserAccount.=1", wbemErrInvalidObjectPath, nullptr},
        {L"SELECT * FROM Win32_ComputerSystem", L"Win32_ComputerSystem=99999999999999999999",
         wbemErrInvalidObjectPath, nullptr},
        {L"SELECT * FROM Win32_ComputerSystem", L"Win32_ComputerSystem=-9223372036854775808", wbemErrNotFound,
         nullptr},
        {L"SELECT * FROM Win32_UserAccount", L"", wbemErrInvalidObjectPath, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ISWbemObjectSet* set = nullptr;
        ASSERT_EQ(services_->ExecQuery(Text(c.query), Text(L"WQL"), 0, nullptr, &set), S_OK);
        ISWbemObject* object = reinterpret_cast<ISWbemObject*>(1);
        EXPECT_EQ(set->Item(Text(c.path), 0, &object), static_cast<HRESULT>(c.result));
        if (c.name) {
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(value_text(object, L"Name"), c.name);
            object->Release();
        } else {
            EXPECT_EQ(object, nullptr);
        }
        set->Release();
    }
}

TEST_F(ScriptingTest, AQueryThatReturnsAtOnceFailsWhenItIsRead) {
    ASSERT_EQ(connect(), S_OK);
    const struct {
        const wchar_t* query;
        HRESULT result;
    } cases[] = {
        {L"SELECT * FROM", wbemErrInvalidQuery},
        {L"SELECT * FROM Win32_NoSuchClass", wbemErrInvalidClass},
        {L"SELECT Nope FROM Win32_UserAccount", wbemErrInvalidQuery},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(query_result(c.query, L"WQL", wbemFlagReturnImmediately | wbemFlagForwardOnly), S_OK);
        ISWbemObjectSet* set = nullptr;
        ASSERT_EQ(services_->ExecQuery(Text(c.query), Text(L"WQL"), wbemFlagReturnImmediately, nullptr, &set),
                  S_OK);
        LONG count = 5;
        EXPECT_EQ(set->get_Count(&count), c.result);
        EXPECT_EQ(count, 0);
        IUnknown* items = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(set->get__NewEnum(&items), c.result);
        EXPECT_EQ(items, nullptr);
        ISWbemObject* object = reinterpret_cast<ISWbemObject*>(1);
        EXPECT_EQ(set->ItemIndex(0, &object), c.result);
        EXPECT_EQ(object, nullptr);
        set->Release();
        // Without the flag the call itself fails.
        EXPECT_EQ(query_result(c.query), c.result);
    }
    ISWbemObjectSet* set = nullptr;
    ASSERT_EQ(services_->InstancesOf(Text(L"Win32_NoSuchClass"), wbemFlagReturnImmediately, nullptr, &set),
              S_OK);
    LONG count = 0;
    EXPECT_EQ(set->get_Count(&count), static_cast<HRESULT>(wbemErrInvalidClass));
    set->Release();
    // An empty query is a bad argument, refused at once.
    for (LONG flags : {LONG{0}, LONG{wbemFlagReturnImmediately}}) {
        EXPECT_EQ(query_result(L"", L"WQL", flags), static_cast<HRESULT>(wbemErrInvalidParameter));
        EXPECT_EQ(query_result(nullptr, L"WQL", flags), static_cast<HRESULT>(wbemErrInvalidParameter));
    }
}

TEST_F(ScriptingTest, TheComputerDescribesItsHardware) {
    ASSERT_EQ(connect(), S_OK);
    const struct {
        const wchar_t* property;
        const wchar_t* value;
    } cases[] = {
        {L"Manufacturer", L"winsim"},
        {L"Model", L"Emulated computer"},
        {L"NumberOfProcessors", L"1"},
        {L"NumberOfLogicalProcessors", L"2"},
        {L"SystemType", L"x64-based PC"},
        {L"HypervisorPresent", L"True"},
        {L"TotalPhysicalMemory", L"4294967296"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        EXPECT_EQ(names(L"SELECT * FROM Win32_ComputerSystem", c.property),
                  std::vector<std::wstring>{c.value});
    }
    EXPECT_EQ(
        names(
            L"SELECT * FROM Win32_ComputerSystem WHERE NumberOfProcessors >= 1 AND HypervisorPresent = TRUE"),
        std::vector<std::wstring>{L"HOST"});
}

TEST_F(ScriptingTest, InstancesOfListsAClass) {
    ASSERT_EQ(connect(), S_OK);
    ISWbemObjectSet* set = nullptr;
    ASSERT_EQ(services_->InstancesOf(Text(L"win32_useraccount"), 0, nullptr, &set), S_OK);
    LONG count = 0;
    EXPECT_EQ(set->get_Count(&count), S_OK);
    EXPECT_EQ(count, 4);
    ISWbemObject* third = nullptr;
    ASSERT_EQ(set->ItemIndex(2, &third), S_OK);
    IDispatch* dispatch = third;
    EXPECT_EQ(value_text(dispatch, L"Name"), L"amy");
    third->Release();
    EXPECT_EQ(set->ItemIndex(4, &third), static_cast<HRESULT>(wbemErrNotFound));
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(set->ItemIndex(-1, &third), static_cast<HRESULT>(wbemErrNotFound));
    set->Release();
    EXPECT_EQ(services_->InstancesOf(Text(L"Nothing"), 0, nullptr, &set),
              static_cast<HRESULT>(wbemErrInvalidClass));
}

TEST_F(ScriptingTest, EnumeratorsCountSkipResetAndClone) {
    ASSERT_EQ(connect(), S_OK);
    ISWbemObjectSet* set = nullptr;
    ASSERT_EQ(services_->InstancesOf(Text(L"Win32_UserAccount"), 0, nullptr, &set), S_OK);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(set->get__NewEnum(&unknown), S_OK);
    IEnumVARIANT* items = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
    unknown->Release();
    VARIANT three[3];
    ULONG fetched = 0;
    EXPECT_EQ(items->Skip(1), S_OK);
    EXPECT_EQ(items->Next(3, three, &fetched), S_OK);
    EXPECT_EQ(fetched, 3u);
    for (VARIANT& v : three) {
        EXPECT_EQ(v.vt, VT_DISPATCH);
        VariantClear(&v);
    }
    EXPECT_EQ(items->Next(3, three, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(items->Next(2, three, nullptr), E_INVALIDARG);
    EXPECT_EQ(items->Reset(), S_OK);
    EXPECT_EQ(items->Skip(3), S_OK);
    IEnumVARIANT* clone = nullptr;
    ASSERT_EQ(items->Clone(&clone), S_OK);
    EXPECT_EQ(items->Skip(2), S_FALSE);  // one was left
    VARIANT last;
    EXPECT_EQ(clone->Next(1, &last, nullptr), S_OK);  // the clone kept its own place
    EXPECT_EQ(value_text(last.pdispVal, L"Name"), L"zed");
    VariantClear(&last);
    clone->Release();
    items->Release();
    set->Release();
}

TEST_F(ScriptingTest, PropertySetsAndPropertiesDescribeThemselves) {
    ASSERT_EQ(connect(), S_OK);
    ISWbemObjectSet* set = nullptr;
    ASSERT_EQ(services_->InstancesOf(Text(L"Win32_ComputerSystem"), 0, nullptr, &set), S_OK);
    ISWbemObject* object = nullptr;
    ASSERT_EQ(set->ItemIndex(0, &object), S_OK);
    ISWbemPropertySet* properties = nullptr;
    ASSERT_EQ(object->get_Properties_(&properties), S_OK);
    LONG count = 0;
    EXPECT_EQ(properties->get_Count(&count), S_OK);
    EXPECT_EQ(count, 13);
    ISWbemProperty* p = nullptr;
    EXPECT_EQ(properties->Item(Text(L"Nope"), 0, &p), static_cast<HRESULT>(wbemErrNotFound));
    EXPECT_EQ(properties->Item(Text(L"name"), 0, &p), S_OK);
    BSTR name = nullptr;
    EXPECT_EQ(p->get_Name(&name), S_OK);
    EXPECT_EQ(std::wstring(name), L"Name");
    SysFreeString(name);
    WbemCimtypeEnum type{};
    EXPECT_EQ(p->get_CIMType(&type), S_OK);
    EXPECT_EQ(type, wbemCimtypeString);
    // Value is the property's default member, so a VARIANT of it converts through IDispatch.
    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_DISPATCH;
    holder.pdispVal = p;
    VARIANT text;
    VariantInit(&text);
    EXPECT_EQ(VariantChangeType(&text, &holder, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::wstring(text.bstrVal), L"HOST");
    VariantClear(&text);
    // Exactly its documented interfaces.
    void* other = nullptr;
    EXPECT_EQ(p->QueryInterface(IID_IDispatch, &other), S_OK);
    static_cast<IUnknown*>(other)->Release();
    EXPECT_EQ(p->QueryInterface(IID_ISWbemObject, &other), E_NOINTERFACE);
    EXPECT_EQ(object->QueryInterface(IID_ISWbemProperty, &other), E_NOINTERFACE);
    p->Release();
    properties->Release();
    object->Release();
    set->Release();
}

// The one array the classes here hold, read as a script reads it: an array of VARIANTs.
TEST_F(ScriptingTest, TheClassesAboveAnObjectComeAsAnArray) {
    ASSERT_EQ(connect(), S_OK);
    const struct {
        const wchar_t* query;
        std::vector<std::wstring> derivation;
        const wchar_t* dynasty;
    } cases[] = {
        {L"SELECT * FROM Win32_UserAccount WHERE Name = 'amy'",
         {L"Win32_Account", L"CIM_LogicalElement", L"CIM_ManagedSystemElement"},
         L"CIM_ManagedSystemElement"},
        {L"SELECT * FROM Win32_ComputerSystem",
         {L"CIM_UnitaryComputerSystem", L"CIM_ComputerSystem", L"CIM_System", L"CIM_LogicalElement",
          L"CIM_ManagedSystemElement"},
         L"CIM_ManagedSystemElement"},
        {L"SELECT * FROM Win32_GroupUser", {L"CIM_Component"}, L"CIM_Component"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        ISWbemObjectSet* set = nullptr;
        ASSERT_EQ(services_->ExecQuery(Text(c.query), Text(L"WQL"), 0, nullptr, &set), S_OK);
        ISWbemObject* object = nullptr;
        ASSERT_EQ(set->ItemIndex(0, &object), S_OK);
        set->Release();
        ISWbemPropertySet* system = nullptr;
        ASSERT_EQ(object->get_SystemProperties_(&system), S_OK);
        ISWbemProperty* p = nullptr;
        ASSERT_EQ(system->Item(Text(L"__DERIVATION"), 0, &p), S_OK);
        VARIANT_BOOL is_array = VARIANT_FALSE;
        EXPECT_EQ(p->get_IsArray(&is_array), S_OK);
        EXPECT_EQ(is_array, VARIANT_TRUE);
        WbemCimtypeEnum type{};
        EXPECT_EQ(p->get_CIMType(&type), S_OK);
        EXPECT_EQ(type, wbemCimtypeString);
        VARIANT value;
        VariantInit(&value);
        ASSERT_EQ(p->get_Value(&value), S_OK);
        ASSERT_EQ(value.vt, VT_ARRAY | VT_VARIANT);
        std::vector<std::wstring> got;
        LONG upper = -1;
        EXPECT_EQ(SafeArrayGetUBound(value.parray, 1, &upper), S_OK);
        for (LONG i = 0; i <= upper; ++i) {
            VARIANT element;
            VariantInit(&element);
            EXPECT_EQ(SafeArrayGetElement(value.parray, &i, &element), S_OK);
            EXPECT_EQ(element.vt, VT_BSTR);
            if (element.vt == VT_BSTR) got.emplace_back(element.bstrVal, SysStringLen(element.bstrVal));
            VariantClear(&element);
        }
        EXPECT_EQ(got, c.derivation);
        EXPECT_EQ(VariantClear(&value), S_OK);
        p->Release();
        ASSERT_EQ(system->Item(Text(L"__DYNASTY"), 0, &p), S_OK);
        ASSERT_EQ(p->get_Value(&value), S_OK);
        EXPECT_EQ(std::wstring(value.bstrVal), c.dynasty);
        VariantClear(&value);
        EXPECT_EQ(p->get_IsArray(&is_array), S_OK);
        EXPECT_EQ(is_array, VARIANT_FALSE);
        p->Release();
        system->Release();
        object->Release();
    }
    EXPECT_EQ(query_result(L"SELECT * FROM Win32_UserAccount WHERE __DERIVATION IS NULL"),
              static_cast<HRESULT>(wbemErrInvalidQuery));
}

TEST_F(ScriptingTest, FollowsGroupMembershipThroughWin32GroupUser) {
    ASSERT_EQ(connect(), S_OK);
    using Names = std::vector<std::wstring>;
    const std::wstring staff = L"Win32_Group.Domain=\"HOST\",Name=\"Staff\"";
    const std::wstring amy = L"Win32_UserAccount.Domain=\"HOST\",Name=\"amy\"";
    const auto of = [](const wchar_t* verb, const std::wstring& path, const wchar_t* where = L"") {
        return std::wstring(verb) + L" OF {" + path + L"}" + where;
    };
    EXPECT_EQ(names(of(L"ASSOCIATORS", staff, L" WHERE AssocClass = Win32_GroupUser").c_str()), Names{L"amy"});
    EXPECT_EQ(names(of(L"ASSOCIATORS", staff, L" WHERE ResultRole = PartComponent").c_str()), Names{L"amy"});
    // The group is no member of itself: from its own side only its members follow.
    EXPECT_EQ(names(of(L"ASSOCIATORS", staff, L" WHERE Role = PartComponent").c_str()), Names{});
    // The groups the machine's account database gives the user.
    EXPECT_EQ(names(of(L"ASSOCIATORS", amy).c_str()), Names{L"Staff"});
    EXPECT_EQ(names(of(L"ASSOCIATORS", amy, L" WHERE ResultClass = Win32_Account").c_str()), Names{L"Staff"});
    EXPECT_EQ(names(of(L"ASSOCIATORS", amy, L" WHERE ResultClass = Win32_UserAccount").c_str()), Names{});
    // The classes above the served ones select too: every class in an object's __DERIVATION.
    EXPECT_EQ(names(of(L"ASSOCIATORS", amy, L" WHERE ResultClass = CIM_LogicalElement").c_str()), Names{L"Staff"});
    EXPECT_EQ(names(of(L"ASSOCIATORS", staff, L" WHERE AssocClass = CIM_Component").c_str()), Names{L"amy"});
    EXPECT_EQ(names(of(L"ASSOCIATORS", staff, L" WHERE ResultClass = CIM_System").c_str()), Names{});
    EXPECT_EQ(query_result(of(L"ASSOCIATORS", staff, L" WHERE ResultClass = CIM_NoSuchClass").c_str()),
              static_cast<HRESULT>(wbemErrInvalidClass));
    EXPECT_EQ(names(of(L"ASSOCIATORS", amy, L" WHERE RequiredQualifier = Key").c_str()), Names{});
    EXPECT_EQ(names(of(L"REFERENCES", staff).c_str(), L"PartComponent"),
              Names{L"\\\\HOST\\root\\cimv2:Win32_UserAccount.Domain=\"HOST\",Name=\"amy\""});
    EXPECT_EQ(names(of(L"REFERENCES", amy, L" WHERE Role = PartComponent").c_str(), L"GroupComponent"),
              Names{L"\\\\HOST\\root\\cimv2:Win32_Group.Domain=\"HOST\",Name=\"Staff\""});
    EXPECT_EQ(names(of(L"REFERENCES", amy, L" WHERE Role = GroupComponent").c_str()), Names{});
    EXPECT_EQ(names(of(L"REFERENCES", amy, L" WHERE ResultClass = Win32_Group").c_str(), L"__CLASS"), Names{});
    // Every membership is an instance of its own.
    EXPECT_EQ(names(L"SELECT * FROM Win32_GroupUser WHERE GroupComponent LIKE '%Name=\"Staff\"'", L"__RELPATH"),
              Names{L"Win32_GroupUser.GroupComponent=\"\\\\\\\\HOST\\\\root\\\\cimv2:Win32_Group.Domain=\\\"HOST\\\","
                    L"Name=\\\"Staff\\\"\",PartComponent=\"\\\\\\\\HOST\\\\root\\\\cimv2:Win32_UserAccount.Domain="
                    L"\\\"HOST\\\",Name=\\\"amy\\\"\""});

    struct Refused {
        std::wstring query;
        HRESULT expected;
    } refused[] = {
        {of(L"ASSOCIATORS", L"Win32_Group.Domain=\"HOST\",Name=\"Nobody\""), wbemErrNotFound},
        {of(L"ASSOCIATORS", L"Win32_Group.Domain="), wbemErrInvalidObjectPath},
        {of(L"ASSOCIATORS", staff, L" WHERE AssocClass = Win32_Nothing"), wbemErrInvalidClass},
        {of(L"ASSOCIATORS", staff, L" WHERE ClassDefsOnly"), wbemErrNotSupported},
    };
    for (const Refused& r : refused) {
        ISWbemObjectSet* set = nullptr;
        EXPECT_EQ(services_->ExecQuery(Text(r.query.c_str()), Text(L"WQL"), 0, nullptr, &set), r.expected)
            << std::string(r.query.begin(), r.query.end());
        EXPECT_EQ(set, nullptr);
    }
}

TEST_F(ScriptingTest, LeavesNothingBehind) {
    ASSERT_EQ(connect(), S_OK);
    names(L"SELECT * FROM Win32_UserAccount");
    release_all();
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
    EXPECT_EQ(testing::com_misuses(), std::vector<std::string>{});
}

}  // namespace
}  // namespace winsim

namespace winsim {
namespace {

// Lookups from several threads at once, each in its own apartment, share the objects' data
// and the trackers safely and leave nothing behind.
TEST(ScriptingThreads, LookupsRunSideBySide) {
    testing::Machine machine(kProfile);
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&found] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < 40; ++i) {
                ISWbemLocator* locator = nullptr;
                ISWbemServices* services = nullptr;
                ISWbemObjectSet* set = nullptr;
                BSTR query = SysAllocString(L"SELECT * FROM Win32_UserAccount WHERE Name LIKE 'a%'");
                if (SUCCEEDED(CoCreateInstance(CLSID_SWbemLocator, nullptr, CLSCTX_ALL, IID_ISWbemLocator,
                                               reinterpret_cast<void**>(&locator))) &&
                    SUCCEEDED(locator->ConnectServer(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                     nullptr, &services)) &&
                    SUCCEEDED(services->ExecQuery(query, nullptr, 0, nullptr, &set))) {
                    LONG count = 0;
                    set->get_Count(&count);
                    found += count;  // Administrator and amy
                }
                if (set) set->Release();
                if (services) services->Release();
                if (locator) locator->Release();
                SysFreeString(query);
            }
            CoUninitialize();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(found.load(), 6 * 40 * 2);
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
    EXPECT_EQ(testing::com_misuses(), std::vector<std::string>{});
}

}  // namespace
}  // namespace winsim

namespace winsim {
namespace {

// What a script engine does: members by name, arguments last first, results as VARIANTs.
class Script {
public:
    // Invokes `name` on `object` with `args` (in their declared order) and keeps the result.
    HRESULT call(IDispatch* object, const wchar_t* name, std::vector<VARIANT> args = {}) {
        VariantClear(&result);
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        if (HRESULT hr = object->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id); FAILED(hr)) return hr;
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        const HRESULT hr = object->Invoke(id, IID_IUnknown, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                          &params, &result, nullptr, nullptr);
        for (auto& a : args) VariantClear(&a);
        return hr;
    }
    // The result's object, kept by the caller.
    IDispatch* take_object() {
        IDispatch* object = result.pdispVal;
        VariantInit(&result);
        return object;
    }
    ~Script() { VariantClear(&result); }

    VARIANT result{};
};

VARIANT text_argument(const wchar_t* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

VARIANT missing_argument() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

TEST(ScriptingDispatch, RunsALookupAsAScriptWould) {
    testing::Machine machine(kProfile);
    CoInitialize(nullptr);
    IDispatch* locator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SWbemLocator, nullptr, CLSCTX_ALL, IID_IDispatch,
                               reinterpret_cast<void**>(&locator)),
              S_OK);
    Script script;
    // Every argument left out: the local computer's root\cimv2.
    ASSERT_EQ(script.call(locator, L"connectserver", {missing_argument(), missing_argument()}), S_OK);
    IDispatch* services = script.take_object();
    // A by-reference argument, as scripts pass their variables.
    BSTR query = SysAllocString(L"SELECT * FROM Win32_UserAccount WHERE Name = 'zed'");
    VARIANT by_reference;
    VariantInit(&by_reference);
    by_reference.vt = VT_BYREF | VT_BSTR;
    by_reference.pbstrVal = &query;
    ASSERT_EQ(script.call(services, L"ExecQuery", {by_reference}), S_OK);
    SysFreeString(query);
    IDispatch* set = script.take_object();
    ASSERT_EQ(script.call(set, L"Count"), S_OK);
    EXPECT_EQ(script.result.vt, VT_I4);
    EXPECT_EQ(script.result.lVal, 1);
    VARIANT index;
    VariantInit(&index);
    index.vt = VT_I2;
    index.iVal = 0;
    ASSERT_EQ(script.call(set, L"ItemIndex", {index}), S_OK);
    IDispatch* object = script.take_object();
    ASSERT_EQ(script.call(object, L"Properties_"), S_OK);
    IDispatch* properties = script.take_object();
    ASSERT_EQ(script.call(properties, L"Item", {text_argument(L"SID")}), S_OK);
    IDispatch* sid = script.take_object();
    ASSERT_EQ(script.call(sid, L"Value"), S_OK);
    EXPECT_EQ(std::wstring(script.result.bstrVal), L"S-1-5-21-7-8-9-1003");
    for (IDispatch* d : {sid, properties, object, set, services, locator}) d->Release();
    VariantClear(&script.result);
    CoUninitialize();
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
}

TEST(ScriptingDispatch, GetsAnObjectByPathAndReadsItsPropertiesAsMembers) {
    testing::Machine machine(kProfile);
    CoInitialize(nullptr);
    IDispatch* locator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SWbemLocator, nullptr, CLSCTX_ALL, IID_IDispatch,
                               reinterpret_cast<void**>(&locator)),
              S_OK);
    Script script;
    ASSERT_EQ(script.call(locator, L"ConnectServer"), S_OK);
    IDispatch* services = script.take_object();
    struct Refused {
        const wchar_t* path;
        HRESULT expected;
    } refused[] = {
        {L"Win32_UserAccount.Domain=\"HOST\",Name=\"nobody\"", wbemErrNotFound},
        {L"Win32_UserAccount.Name=", wbemErrInvalidObjectPath},
        {L"Win32_Nothing.Name=\"x\"", wbemErrInvalidClass},
        {L"", wbemErrNotSupported},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(script.call(services, L"Get", {text_argument(r.path)}), r.expected);
    ASSERT_EQ(script.call(services, L"Get", {text_argument(L"Win32_UserAccount.Domain=\"host\",Name=\"AMY\"")}), S_OK);
    IDispatch* amy = script.take_object();
    // A script writes amy.FullName: the object's properties are its members.
    ASSERT_EQ(script.call(amy, L"fullname"), S_OK);
    EXPECT_EQ(std::wstring(script.result.bstrVal), L"Amy Example");
    ASSERT_EQ(script.call(amy, L"SIDType"), S_OK);
    EXPECT_EQ(script.result.vt, VT_UI1);
    EXPECT_EQ(script.call(amy, L"NoSuchProperty"), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(script.call(amy, L"Name", {text_argument(L"x")}), DISP_E_BADPARAMCOUNT);

    ASSERT_EQ(script.call(amy, L"Path_"), S_OK);
    IDispatch* path = script.take_object();
    const struct {
        const wchar_t* member;
        const wchar_t* expected;
    } parts[] = {
        {L"Path", L"\\\\HOST\\root\\cimv2:Win32_UserAccount.Domain=\"HOST\",Name=\"amy\""},
        {L"RelPath", L"Win32_UserAccount.Domain=\"HOST\",Name=\"amy\""},
        {L"Server", L"HOST"},
        {L"Namespace", L"root\\cimv2"},
        {L"ParentNamespace", L"root"},
        {L"Class", L"Win32_UserAccount"},
        {L"DisplayName",
         L"WINMGMTS:{impersonationLevel=impersonate}!\\\\HOST\\root\\cimv2:Win32_UserAccount.Domain=\"HOST\",Name=\"amy\""},
    };
    for (const auto& part : parts) {
        ASSERT_EQ(script.call(path, part.member), S_OK) << part.member;
        EXPECT_EQ(std::wstring(script.result.bstrVal), part.expected) << part.member;
    }
    ASSERT_EQ(script.call(path, L"IsClass"), S_OK);
    EXPECT_EQ(script.result.boolVal, VARIANT_FALSE);
    // The path names the object Get finds.
    ASSERT_EQ(script.call(path, L"Path"), S_OK);
    ASSERT_EQ(script.call(services, L"Get", {text_argument(script.result.bstrVal)}), S_OK);
    IDispatch* again = script.take_object();
    ASSERT_EQ(script.call(again, L"Name"), S_OK);
    EXPECT_EQ(std::wstring(script.result.bstrVal), L"amy");
    for (IDispatch* d : {again, path, amy, services, locator}) d->Release();
    VariantClear(&script.result);
    CoUninitialize();
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
}

TEST(ScriptingDispatch, RefusesCallsItCannotServe) {
    testing::Machine machine(kProfile);
    CoInitialize(nullptr);
    IDispatch* locator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SWbemLocator, nullptr, CLSCTX_ALL, IID_IDispatch,
                               reinterpret_cast<void**>(&locator)),
              S_OK);
    Script script;
    EXPECT_EQ(script.call(locator, L"Disconnect"), DISP_E_UNKNOWNNAME);
    std::vector<VARIANT> nine(9);
    for (auto& v : nine) v = text_argument(L"");
    EXPECT_EQ(script.call(locator, L"ConnectServer", nine), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(script.call(locator, L"ConnectServer", {text_argument(L"elsewhere")}),
              HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
    ASSERT_EQ(script.call(locator, L"ConnectServer"), S_OK);
    IDispatch* services = script.take_object();
    EXPECT_EQ(script.call(services, L"ExecQuery"), DISP_E_PARAMNOTFOUND);
    // A script's query returns at once, so its fault shows when the set is read.
    ASSERT_EQ(script.call(services, L"ExecQuery", {text_argument(L"SELECT")}), S_OK);
    IDispatch* failed = script.take_object();
    EXPECT_EQ(script.call(failed, L"Count"), static_cast<HRESULT>(wbemErrInvalidQuery));
    failed->Release();
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    EXPECT_EQ(script.call(services, L"ExecQuery", {null}), DISP_E_TYPEMISMATCH);
    DISPID id = 1;
    VARIANT named = text_argument(L"x");
    DISPID which = 0;
    DISPPARAMS params{&named, &which, 1, 1};
    EXPECT_EQ(services->Invoke(id, IID_IUnknown, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
    VariantClear(&named);
    EXPECT_EQ(services->Invoke(99, IID_IUnknown, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    services->Release();
    locator->Release();
    CoUninitialize();
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
}

}  // namespace
}  // namespace winsim
