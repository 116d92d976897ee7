// WMI through its own COM interfaces, as a C++ program uses them: the locator, a connection to
// ROOT\CIMV2, queries and objects by path, enumerators and the properties of an object.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace winsim {
namespace {

// A BSTR for one call.
class Text {
public:
    explicit Text(const wchar_t* text) : bstr_(SysAllocString(text)) {}
    ~Text() { SysFreeString(bstr_); }
    operator BSTR() const { return bstr_; }

private:
    BSTR bstr_;
};

template <class T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

std::wstring text_property(IWbemClassObject* object, const wchar_t* name) {
    VARIANT value;
    VariantInit(&value);
    CIMTYPE type = 0;
    if (FAILED(object->Get(name, 0, &value, &type, nullptr))) return L"(failed)";
    std::wstring text = value.vt == VT_BSTR ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : L"(not text)";
    VariantClear(&value);
    return text;
}

class Wbem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        const HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
        // Set once per process: a test after the first finds it set.
        ASSERT_TRUE(security == S_OK || security == RPC_E_TOO_LATE) << std::hex << security;
        ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                   reinterpret_cast<void**>(&locator_)),
                  S_OK);
        ASSERT_EQ(locator_->ConnectServer(Text(L"ROOT\\CIMV2"), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                          &services_),
                  WBEM_S_NO_ERROR);
        ASSERT_EQ(CoSetProxyBlanket(services_, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                    RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
                  S_OK);
    }
    void TearDown() override {
        release(services_);
        release(locator_);
        CoUninitialize();
    }

    IEnumWbemClassObject* query(const wchar_t* wql, LONG flags = WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY) {
        IEnumWbemClassObject* found = nullptr;
        EXPECT_EQ(services_->ExecQuery(Text(L"WQL"), Text(wql), flags, nullptr, &found), WBEM_S_NO_ERROR);
        return found;
    }
    // Every object of the query, each released after `visit`.
    template <class Visit>
    ULONG each(const wchar_t* wql, Visit visit) {
        IEnumWbemClassObject* objects = query(wql);
        if (!objects) return 0;
        ULONG count = 0;
        for (;;) {
            IWbemClassObject* object = nullptr;
            ULONG returned = 0;
            const HRESULT hr = objects->Next(WBEM_INFINITE, 1, &object, &returned);
            if (hr == WBEM_S_FALSE) {
                EXPECT_EQ(returned, 0u);
                break;
            }
            EXPECT_EQ(hr, WBEM_S_NO_ERROR);
            if (hr != WBEM_S_NO_ERROR) break;
            EXPECT_EQ(returned, 1u);
            visit(object);
            object->Release();
            ++count;
        }
        objects->Release();
        return count;
    }

    IWbemLocator* locator_ = nullptr;
    IWbemServices* services_ = nullptr;
};

TEST_F(Wbem, QueriesTheUserAccountsAndReadsTheirProperties) {
    const ULONG count = each(L"SELECT * FROM Win32_UserAccount", [](IWbemClassObject* user) {
        VARIANT name;
        VariantInit(&name);
        CIMTYPE type = 0;
        LONG flavor = -1;
        ASSERT_EQ(user->Get(L"Name", 0, &name, &type, &flavor), WBEM_S_NO_ERROR);
        EXPECT_EQ(name.vt, VT_BSTR);
        EXPECT_GT(SysStringLen(name.bstrVal), 0u);
        EXPECT_EQ(type, CIM_STRING);
        EXPECT_NE(flavor, WBEM_FLAVOR_ORIGIN_SYSTEM);
        EXPECT_EQ(VariantClear(&name), S_OK);
        EXPECT_EQ(text_property(user, L"__CLASS"), L"Win32_UserAccount");
        EXPECT_EQ(user->Get(L"__CLASS", 0, nullptr, nullptr, &flavor), WBEM_S_NO_ERROR);
        EXPECT_EQ(flavor, WBEM_FLAVOR_ORIGIN_SYSTEM);
        EXPECT_EQ(user->Get(L"NoSuchProperty", 0, nullptr, nullptr, nullptr), static_cast<HRESULT>(WBEM_E_NOT_FOUND));
    });
    EXPECT_GT(count, 0u);
}

TEST_F(Wbem, GetsAnObjectByItsPathAndNamesItWithTheSystemProperties) {
    std::wstring relative, domain, name;
    each(L"SELECT * FROM Win32_Group WHERE Name = 'Administrators'", [&](IWbemClassObject* group) {
        relative = text_property(group, L"__RELPATH");
        domain = text_property(group, L"Domain");
        name = text_property(group, L"Name");
        EXPECT_NE(text_property(group, L"__PATH").find(L":" + relative), std::wstring::npos);
    });
    ASSERT_EQ(name, L"Administrators");
    IWbemClassObject* group = nullptr;
    const std::wstring path = L"Win32_Group.Domain=\"" + domain + L"\",Name=\"Administrators\"";
    ASSERT_EQ(services_->GetObject(Text(path.c_str()), 0, nullptr, &group, nullptr), WBEM_S_NO_ERROR);
    EXPECT_EQ(text_property(group, L"__RELPATH"), relative);
    EXPECT_EQ(text_property(group, L"SID"), L"S-1-5-32-544");
    EXPECT_EQ(group->InheritsFrom(L"Win32_Account"), WBEM_S_NO_ERROR);
    EXPECT_EQ(group->InheritsFrom(L"Win32_UserAccount"), WBEM_S_FALSE);
    group->Release();

    struct Case {
        const wchar_t* path;
        HRESULT expected;
    } cases[] = {
        {L"Win32_Group.Domain=\"", static_cast<HRESULT>(WBEM_E_INVALID_OBJECT_PATH)},
        {L"Win32_NoSuchClass.Name=\"x\"", static_cast<HRESULT>(WBEM_E_INVALID_CLASS)},
    };
    for (const Case& c : cases) {
        IWbemClassObject* object = nullptr;
        EXPECT_EQ(services_->GetObject(Text(c.path), 0, nullptr, &object, nullptr), c.expected) << c.path;
        EXPECT_EQ(object, nullptr);
    }
    IWbemClassObject* missing = nullptr;
    const std::wstring absent = L"Win32_Group.Domain=\"" + domain + L"\",Name=\"No such group here\"";
    EXPECT_EQ(services_->GetObject(Text(absent.c_str()), 0, nullptr, &missing, nullptr), static_cast<HRESULT>(WBEM_E_NOT_FOUND));
}

TEST_F(Wbem, EnumeratorsHandOutManyAtOnceSkipAndRewindUnlessForwardOnly) {
    IEnumWbemClassObject* forward = query(L"SELECT Name FROM Win32_Group");
    ASSERT_NE(forward, nullptr);
    EXPECT_EQ(forward->Reset(), static_cast<HRESULT>(WBEM_E_INVALID_OPERATION));
    forward->Release();

    IEnumWbemClassObject* groups = query(L"SELECT Name FROM Win32_Group", WBEM_FLAG_RETURN_IMMEDIATELY);
    ASSERT_NE(groups, nullptr);
    IWbemClassObject* batch[2] = {};
    ULONG returned = 0;
    ASSERT_EQ(groups->Next(WBEM_INFINITE, 2, batch, &returned), WBEM_S_NO_ERROR);
    ASSERT_EQ(returned, 2u);
    const std::wstring second = text_property(batch[1], L"Name");
    for (auto*& object : batch) release(object);

    EXPECT_EQ(groups->Reset(), WBEM_S_NO_ERROR);
    EXPECT_EQ(groups->Skip(WBEM_INFINITE, 1), WBEM_S_NO_ERROR);
    ASSERT_EQ(groups->Next(WBEM_INFINITE, 1, batch, &returned), WBEM_S_NO_ERROR);
    EXPECT_EQ(text_property(batch[0], L"Name"), second);
    release(batch[0]);

    EXPECT_EQ(groups->Skip(WBEM_INFINITE, 100000), WBEM_S_FALSE);
    EXPECT_EQ(groups->Next(WBEM_INFINITE, 2, batch, &returned), WBEM_S_FALSE);
    EXPECT_EQ(returned, 0u);
    groups->Release();
}

TEST_F(Wbem, ListsAnObjectsPropertiesByOrigin) {
    each(L"SELECT * FROM Win32_ComputerSystem", [](IWbemClassObject* computer) {
        const auto names = [&](LONG flags) {
            std::vector<std::wstring> listed;
            EXPECT_EQ(computer->BeginEnumeration(flags), WBEM_S_NO_ERROR);
            BSTR name = nullptr;
            CIMTYPE type = 0;
            while (computer->Next(0, &name, nullptr, &type, nullptr) == WBEM_S_NO_ERROR) {
                listed.emplace_back(name, SysStringLen(name));
                SysFreeString(name);
            }
            EXPECT_EQ(computer->Next(0, &name, nullptr, nullptr, nullptr), WBEM_S_NO_MORE_DATA);
            EXPECT_EQ(computer->EndEnumeration(), WBEM_S_NO_ERROR);
            return listed;
        };
        const auto own = names(WBEM_FLAG_NONSYSTEM_ONLY);
        const auto system = names(WBEM_FLAG_SYSTEM_ONLY);
        const auto keys = names(WBEM_FLAG_KEYS_ONLY);
        for (const auto& n : own) EXPECT_NE(n.rfind(L"__", 0), 0u) << "not a system property";
        for (const auto& n : system) EXPECT_EQ(n.rfind(L"__", 0), 0u);
        EXPECT_NE(std::find(own.begin(), own.end(), L"Name"), own.end());
        EXPECT_NE(std::find(system.begin(), system.end(), L"__RELPATH"), system.end());
        EXPECT_EQ(keys, std::vector<std::wstring>{L"Name"});
        EXPECT_EQ(names(0).size(), own.size() + system.size());
    });
}

std::vector<std::wstring> strings_of(SAFEARRAY* array) {
    std::vector<std::wstring> out;
    LONG lower = 0, upper = -1;
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    for (LONG i = lower; i <= upper; ++i) {
        BSTR text = nullptr;
        EXPECT_EQ(SafeArrayGetElement(array, &i, &text), S_OK);
        out.emplace_back(text, SysStringLen(text));
        SysFreeString(text);
    }
    return out;
}

TEST_F(Wbem, NamesTheSamePropertiesAsTheEnumerationInItsOrder) {
    each(L"SELECT * FROM Win32_ComputerSystem", [](IWbemClassObject* computer) {
        const auto enumerated = [&](LONG flags) {
            std::vector<std::wstring> listed;
            EXPECT_EQ(computer->BeginEnumeration(flags), WBEM_S_NO_ERROR);
            BSTR name = nullptr;
            while (computer->Next(0, &name, nullptr, nullptr, nullptr) == WBEM_S_NO_ERROR) {
                listed.emplace_back(name, SysStringLen(name));
                SysFreeString(name);
            }
            computer->EndEnumeration();
            return listed;
        };
        const auto named = [&](LONG flags, const wchar_t* qualifier = nullptr, VARIANT* value = nullptr) {
            SAFEARRAY* names = nullptr;
            EXPECT_EQ(computer->GetNames(qualifier, flags, value, &names), WBEM_S_NO_ERROR);
            if (!names) return std::vector<std::wstring>{L"(none)"};
            VARTYPE vt = VT_EMPTY;
            EXPECT_EQ(SafeArrayGetVartype(names, &vt), S_OK);
            EXPECT_EQ(vt, VT_BSTR);
            auto listed = strings_of(names);
            EXPECT_EQ(SafeArrayDestroy(names), S_OK);
            return listed;
        };
        for (LONG flags : {LONG{WBEM_FLAG_ALWAYS}, LONG{WBEM_FLAG_NONSYSTEM_ONLY}, LONG{WBEM_FLAG_SYSTEM_ONLY},
                           LONG{WBEM_FLAG_KEYS_ONLY}, LONG{WBEM_FLAG_LOCAL_ONLY}, LONG{WBEM_FLAG_PROPAGATED_ONLY}})
            EXPECT_EQ(named(flags), enumerated(flags)) << "flags " << flags;
        const auto all = named(WBEM_FLAG_ALWAYS);
        EXPECT_NE(std::find(all.begin(), all.end(), L"__DERIVATION"), all.end());
        EXPECT_EQ(named(WBEM_FLAG_REFS_ONLY), std::vector<std::wstring>{});  // an empty array, never none

        // The key qualifier: on the key properties only, and true there.
        const auto keys = enumerated(WBEM_FLAG_KEYS_ONLY);
        EXPECT_EQ(named(WBEM_FLAG_ONLY_IF_TRUE, L"key"), keys);
        VARIANT yes;
        VariantInit(&yes);
        yes.vt = VT_BOOL;
        yes.boolVal = VARIANT_TRUE;
        EXPECT_EQ(named(WBEM_FLAG_ONLY_IF_IDENTICAL, L"key", &yes), keys);
        const auto others = named(WBEM_FLAG_ONLY_IF_FALSE | WBEM_FLAG_NONSYSTEM_ONLY, L"key");
        EXPECT_EQ(others.size() + keys.size(), enumerated(WBEM_FLAG_NONSYSTEM_ONLY).size());
        for (const auto& key : keys) EXPECT_EQ(std::find(others.begin(), others.end(), key), others.end());
    });
}

TEST_F(Wbem, GivesTheClassesAboveAnObjectAsAnArray) {
    const ULONG count = each(L"SELECT * FROM Win32_UserAccount", [](IWbemClassObject* user) {
        VARIANT value;
        VariantInit(&value);
        CIMTYPE type = 0;
        ASSERT_EQ(user->Get(L"__DERIVATION", 0, &value, &type, nullptr), WBEM_S_NO_ERROR);
        EXPECT_EQ(type, CIM_STRING | CIM_FLAG_ARRAY);
        ASSERT_EQ(value.vt, VT_ARRAY | VT_BSTR);
        EXPECT_EQ(strings_of(value.parray),
                  (std::vector<std::wstring>{L"Win32_Account", L"CIM_LogicalElement", L"CIM_ManagedSystemElement"}));
        EXPECT_EQ(VariantClear(&value), S_OK);
        EXPECT_EQ(text_property(user, L"__DYNASTY"), L"CIM_ManagedSystemElement");
        EXPECT_EQ(user->InheritsFrom(L"CIM_LogicalElement"), WBEM_S_NO_ERROR);
        EXPECT_EQ(user->InheritsFrom(L"CIM_Component"), WBEM_S_FALSE);
    });
    EXPECT_GT(count, 0u);
    each(L"SELECT * FROM Win32_ComputerSystem", [](IWbemClassObject* computer) {
        EXPECT_EQ(computer->InheritsFrom(L"CIM_System"), WBEM_S_NO_ERROR);
    });
}

TEST_F(Wbem, FollowsGroupMembershipBothWays) {
    std::wstring domain;
    each(L"SELECT Domain FROM Win32_Group WHERE Name = 'Administrators'",
         [&](IWbemClassObject* group) { domain = text_property(group, L"Domain"); });
    ASSERT_FALSE(domain.empty());
    const std::wstring group = L"Win32_Group.Domain=\"" + domain + L"\",Name=\"Administrators\"";

    // The built-in Administrator (RID 500) is a member on every computer.
    std::vector<std::wstring> members;
    const std::wstring associators = L"ASSOCIATORS OF {" + group + L"} WHERE AssocClass = Win32_GroupUser";
    each(associators.c_str(), [&](IWbemClassObject* member) {
        if (text_property(member, L"__CLASS") == L"Win32_UserAccount") members.push_back(text_property(member, L"SID"));
    });
    bool administrator = false;
    for (const auto& sid : members) administrator = administrator || (sid.size() > 4 && sid.substr(sid.size() - 4) == L"-500");
    EXPECT_TRUE(administrator);

    const std::wstring references = L"REFERENCES OF {" + group + L"} WHERE ResultClass = Win32_GroupUser";
    std::wstring member_path;
    const ULONG links = each(references.c_str(), [&](IWbemClassObject* link) {
        EXPECT_EQ(text_property(link, L"__CLASS"), L"Win32_GroupUser");
        const std::wstring owner = text_property(link, L"GroupComponent");
        EXPECT_NE(owner.find(L"Name=\"Administrators\""), std::wstring::npos) << owner;
        CIMTYPE type = 0;
        EXPECT_EQ(link->Get(L"PartComponent", 0, nullptr, &type, nullptr), WBEM_S_NO_ERROR);
        EXPECT_EQ(type, CIM_REFERENCE);
        const std::wstring part = text_property(link, L"PartComponent");
        if (part.find(L"Win32_UserAccount") != std::wstring::npos) member_path = part;
    });
    EXPECT_GE(links, members.size());
    ASSERT_FALSE(member_path.empty());

    // From the member back to its groups.
    bool found = false;
    const std::wstring groups = L"ASSOCIATORS OF {" + member_path + L"} WHERE ResultClass = Win32_Group";
    each(groups.c_str(), [&](IWbemClassObject* g) { found = found || text_property(g, L"Name") == L"Administrators"; });
    EXPECT_TRUE(found);
}

TEST_F(Wbem, RefusesQueriesItCannotAnswer) {
    struct Case {
        const wchar_t* language;
        const wchar_t* query;
        HRESULT expected;
    } cases[] = {
        {L"WQL", L"SELECT * FROM Win32_NoSuchClass", static_cast<HRESULT>(WBEM_E_INVALID_CLASS)},
        {L"WQL", L"SELECT * FROM", static_cast<HRESULT>(WBEM_E_INVALID_QUERY)},
        {L"SQL", L"SELECT * FROM Win32_Group", static_cast<HRESULT>(WBEM_E_INVALID_QUERY_TYPE)},
    };
    for (const Case& c : cases) {
        IEnumWbemClassObject* objects = nullptr;
        EXPECT_EQ(services_->ExecQuery(Text(c.language), Text(c.query), WBEM_FLAG_FORWARD_ONLY, nullptr, &objects),
                  c.expected)
            << c.query;
        EXPECT_EQ(objects, nullptr);
    }
    // Returned at once, the failure comes with the first object.
    IEnumWbemClassObject* later = query(L"SELECT * FROM Win32_NoSuchClass");
    ASSERT_NE(later, nullptr);
    IWbemClassObject* object = nullptr;
    ULONG returned = 7;
    EXPECT_EQ(later->Next(WBEM_INFINITE, 1, &object, &returned), static_cast<HRESULT>(WBEM_E_INVALID_CLASS));
    EXPECT_EQ(returned, 0u);
    later->Release();

    IWbemServices* elsewhere = nullptr;
    EXPECT_EQ(locator_->ConnectServer(Text(L"ROOT\\NoSuchNamespace"), nullptr, nullptr, nullptr, 0, nullptr,
                                      nullptr, &elsewhere),
              static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE));
    EXPECT_EQ(elsewhere, nullptr);
}

TEST(WbemSecurity, IsSetOncePerProcess) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    const HRESULT first = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    EXPECT_TRUE(first == S_OK || first == RPC_E_TOO_LATE);
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
              RPC_E_TOO_LATE);
    CoUninitialize();
}

}  // namespace
}  // namespace winsim
