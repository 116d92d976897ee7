// WMI's own COM route on winsim's side: faults per method, call security set by a connection,
// the scripting objects and these answering from one service, objects shared by threads.
#include <objbase.h>
#include <wbemdisp.h>
#include <wbemidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "winsim_testing.h"

namespace winsim {
namespace {

constexpr char kProfile[] = R"(
computer = "HOST"
domain_sid = "S-1-5-21-7-8-9"

[[account]]
name = "amy"
rid = 1001
type = "user"
member_of = ["Staff"]

[[account]]
name = "Staff"
rid = 1002
type = "group"

[logon]
user = "amy"
)";

class Text {
public:
    explicit Text(const wchar_t* text) : bstr_(SysAllocString(text)) {}
    ~Text() { SysFreeString(bstr_); }
    operator BSTR() const { return bstr_; }

private:
    BSTR bstr_;
};

IWbemServices* connect(HRESULT* result = nullptr) {
    IWbemLocator* locator = nullptr;
    if (CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                         reinterpret_cast<void**>(&locator)) != S_OK)
        return nullptr;
    IWbemServices* services = nullptr;
    const HRESULT hr =
        locator->ConnectServer(Text(L"\\\\.\\root\\cimv2"), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    if (result) *result = hr;
    locator->Release();
    return services;
}

TEST(WbemRoute, AConnectionSettlesCallSecurity) {
    testing::Machine machine(kProfile);
    ASSERT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, 0, nullptr), CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    struct Case {
        const char* what;
        LONG services;
        DWORD authentication, impersonation, capabilities;
        void* reserved;
    } refused[] = {
        {"a count below -1", -2, 0, 3, 0, nullptr},
        {"services counted but not given", 1, 0, 3, 0, nullptr},
        {"an unknown authentication level", -1, 7, 3, 0, nullptr},
        {"an unknown impersonation level", -1, 0, 5, 0, nullptr},
        {"unknown capabilities", -1, 0, 3, 0x80000000u, nullptr},
        {"both descriptor forms", -1, 0, 3, EOAC_APPID | EOAC_ACCESS_CONTROL, nullptr},
        {"a reserved argument", -1, 0, 3, 0, &machine},
    };
    for (const Case& c : refused)
        EXPECT_EQ(CoInitializeSecurity(nullptr, c.services, nullptr, c.reserved, c.authentication, c.impersonation,
                                       nullptr, c.capabilities, nullptr),
                  E_INVALIDARG)
            << c.what;
    // A refused call settles nothing; a connection settles the defaults.
    IWbemServices* services = connect();
    ASSERT_NE(services, nullptr);
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, 0, nullptr), RPC_E_TOO_LATE);

    EXPECT_EQ(CoSetProxyBlanket(nullptr, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, 3, 3, nullptr, 0),
              E_INVALIDARG);
    EXPECT_EQ(CoSetProxyBlanket(services, 12345, RPC_C_AUTHZ_NONE, nullptr, 3, 3, nullptr, 0),
              RPC_E_NO_GOOD_SECURITY_PACKAGES);
    EXPECT_EQ(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, 9, 3, nullptr, 0),
              E_INVALIDARG);
    EXPECT_EQ(CoSetProxyBlanket(services, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_DEFAULT, COLE_DEFAULT_PRINCIPAL,
                                RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              S_OK);
    services->Release();
    CoUninitialize();
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
}

TEST(WbemRoute, ConnectsOnlyWhereTheScriptingLocatorDoes) {
    testing::Machine machine(std::string(kProfile) + "\n[services]\nwmi = \"stopped\"\n");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    HRESULT hr = S_OK;
    EXPECT_EQ(connect(&hr), nullptr);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
    CoUninitialize();
}

TEST(WbemRoute, EachMethodMeetsItsOwnFault) {
    testing::Machine machine(std::string(kProfile) +
                             "[[fault]]\nfunction = \"IWbemServices::ExecQuery\"\ncall = 1\nerror = 0x80041006\n"
                             "[[fault]]\nfunction = \"IEnumWbemClassObject::Next\"\ncall = 2\nerror = 0x80041001\n"
                             "[[fault]]\nfunction = \"IWbemClassObject::Get\"\ncall = 1\nerror = 0x80041003\n");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    IWbemServices* services = connect();
    ASSERT_NE(services, nullptr);
    IEnumWbemClassObject* users = nullptr;
    EXPECT_EQ(services->ExecQuery(Text(L"WQL"), Text(L"SELECT * FROM Win32_UserAccount"), 0, nullptr, &users),
              WBEM_E_OUT_OF_MEMORY);
    EXPECT_EQ(users, nullptr);
    ASSERT_EQ(services->ExecQuery(Text(L"WQL"), Text(L"SELECT * FROM Win32_UserAccount"), 0, nullptr, &users),
              WBEM_S_NO_ERROR);
    IWbemClassObject* user = nullptr;
    ULONG returned = 0;
    ASSERT_EQ(users->Next(WBEM_INFINITE, 1, &user, &returned), WBEM_S_NO_ERROR);
    VARIANT name;
    VariantInit(&name);
    EXPECT_EQ(user->Get(L"Name", 0, &name, nullptr, nullptr), WBEM_E_ACCESS_DENIED);
    EXPECT_EQ(name.vt, VT_EMPTY);
    EXPECT_EQ(user->Get(L"Name", 0, &name, nullptr, nullptr), WBEM_S_NO_ERROR);
    VariantClear(&name);
    user->Release();
    IWbemClassObject* next = nullptr;
    EXPECT_EQ(users->Next(WBEM_INFINITE, 1, &next, &returned), WBEM_E_FAILED);
    EXPECT_EQ(returned, 0u);
    users->Release();
    EXPECT_EQ(testing::program_calls("IWbemServices::ExecQuery"), 2u);
    services->Release();
    // A release too many is recorded, not followed.
    services->Release();
    EXPECT_EQ(testing::com_misuses().size(), 1u);
    CoUninitialize();
}

// A value as text, an array's elements joined by '|', whatever VARIANT type a door chose.
std::wstring text_of(const VARIANT& value) {
    if (value.vt == VT_NULL) return L"(null)";
    if (value.vt & VT_ARRAY) {
        VARTYPE vt = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetVartype(value.parray, &vt), S_OK);
        LONG upper = -1;
        EXPECT_EQ(SafeArrayGetUBound(value.parray, 1, &upper), S_OK);
        std::wstring joined;
        for (LONG i = 0; i <= upper; ++i) {
            VARIANT element;
            VariantInit(&element);
            if (vt == VT_BSTR) {
                element.vt = VT_BSTR;
                EXPECT_EQ(SafeArrayGetElement(value.parray, &i, &element.bstrVal), S_OK);
            } else {
                EXPECT_EQ(SafeArrayGetElement(value.parray, &i, &element), S_OK);
            }
            joined += (i ? L"|" : L"") + text_of(element);
            VariantClear(&element);
        }
        return joined;
    }
    VARIANT text;
    VariantInit(&text);
    if (VariantChangeType(&text, &value, VARIANT_ALPHABOOL, VT_BSTR) != S_OK) return L"(no text)";
    std::wstring out(text.bstrVal, SysStringLen(text.bstrVal));
    VariantClear(&text);
    return out;
}

using Listing = std::vector<std::pair<std::wstring, std::wstring>>;

// Every property of a property set, in its order, with its value.
void list_set(ISWbemPropertySet* set, Listing& out) {
    IUnknown* unknown = nullptr;
    ASSERT_EQ(set->get__NewEnum(&unknown), S_OK);
    IEnumVARIANT* items = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
    unknown->Release();
    VARIANT item;
    VariantInit(&item);
    ULONG fetched = 0;
    while (items->Next(1, &item, &fetched) == S_OK) {
        ISWbemProperty* property = nullptr;
        EXPECT_EQ(item.pdispVal->QueryInterface(IID_ISWbemProperty, reinterpret_cast<void**>(&property)), S_OK);
        BSTR name = nullptr;
        EXPECT_EQ(property->get_Name(&name), S_OK);
        VARIANT value;
        VariantInit(&value);
        EXPECT_EQ(property->get_Value(&value), S_OK);
        out.emplace_back(std::wstring(name, SysStringLen(name)), text_of(value));
        VariantClear(&value);
        SysFreeString(name);
        property->Release();
        VariantClear(&item);
    }
    items->Release();
}

// The two doors open onto one service: the same properties, in the same order, with the same values.
TEST(WbemRoute, BothDoorsGiveTheSamePropertiesAndValues) {
    testing::Machine machine(kProfile);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    IWbemServices* services = connect();
    ASSERT_NE(services, nullptr);
    ISWbemLocator* locator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SWbemLocator, nullptr, CLSCTX_ALL, IID_ISWbemLocator,
                               reinterpret_cast<void**>(&locator)),
              S_OK);
    ISWbemServices* scripting = nullptr;
    ASSERT_EQ(locator->ConnectServer(Text(L"."), Text(L"root\\cimv2"), nullptr, nullptr, nullptr, nullptr, 0,
                                     nullptr, &scripting),
              S_OK);
    for (const wchar_t* query : {L"SELECT * FROM Win32_UserAccount WHERE Name = 'amy'",
                                 L"SELECT * FROM Win32_ComputerSystem", L"SELECT * FROM Win32_GroupUser"}) {
        SCOPED_TRACE(query);
        Listing by_script;
        ISWbemObjectSet* set = nullptr;
        ASSERT_EQ(scripting->ExecQuery(Text(query), Text(L"WQL"), 0, nullptr, &set), S_OK);
        ISWbemObject* object = nullptr;
        ASSERT_EQ(set->ItemIndex(0, &object), S_OK);
        for (bool system : {true, false}) {
            ISWbemPropertySet* properties = nullptr;
            ASSERT_EQ(system ? object->get_SystemProperties_(&properties) : object->get_Properties_(&properties),
                      S_OK);
            list_set(properties, by_script);
            properties->Release();
        }
        object->Release();
        set->Release();

        Listing by_com;
        IEnumWbemClassObject* objects = nullptr;
        ASSERT_EQ(services->ExecQuery(Text(L"WQL"), Text(query), 0, nullptr, &objects), WBEM_S_NO_ERROR);
        IWbemClassObject* same = nullptr;
        ULONG returned = 0;
        ASSERT_EQ(objects->Next(WBEM_INFINITE, 1, &same, &returned), WBEM_S_NO_ERROR);
        objects->Release();
        SAFEARRAY* names = nullptr;
        ASSERT_EQ(same->GetNames(nullptr, WBEM_FLAG_ALWAYS, nullptr, &names), WBEM_S_NO_ERROR);
        LONG upper = -1;
        ASSERT_EQ(SafeArrayGetUBound(names, 1, &upper), S_OK);
        for (LONG i = 0; i <= upper; ++i) {
            BSTR name = nullptr;
            ASSERT_EQ(SafeArrayGetElement(names, &i, &name), S_OK);
            VARIANT value;
            VariantInit(&value);
            EXPECT_EQ(same->Get(name, 0, &value, nullptr, nullptr), WBEM_S_NO_ERROR);
            by_com.emplace_back(std::wstring(name, SysStringLen(name)), text_of(value));
            VariantClear(&value);
            SysFreeString(name);
        }
        EXPECT_EQ(SafeArrayDestroy(names), S_OK);
        same->Release();
        EXPECT_EQ(by_com, by_script);
        EXPECT_GT(by_com.size(), 10u);
    }
    scripting->Release();
    locator->Release();
    services->Release();
    CoUninitialize();
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
}

TEST(WbemRoute, RefusesBadArgumentsAndWritesNothing) {
    testing::Machine machine(kProfile);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    IWbemServices* services = connect();
    ASSERT_NE(services, nullptr);
    IEnumWbemClassObject* objects = nullptr;
    EXPECT_EQ(services->ExecQuery(Text(L"WQL"), Text(L"SELECT * FROM Win32_Group"), 0x40000000, nullptr, &objects),
              WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(services->ExecQuery(Text(L"WQL"), Text(L"SELECT * FROM Win32_Group"), 0, nullptr, nullptr),
              WBEM_E_INVALID_PARAMETER);
    // WQL compares one value with another here: an array is no operand.
    EXPECT_EQ(services->ExecQuery(Text(L"WQL"), Text(L"SELECT * FROM Win32_Group WHERE __DERIVATION = 'x'"), 0,
                                  nullptr, &objects),
              WBEM_E_INVALID_QUERY);
    EXPECT_EQ(objects, nullptr);
    EXPECT_EQ(services->CreateInstanceEnum(Text(L"Win32_Group"), WBEM_FLAG_FORWARD_ONLY, nullptr, &objects),
              WBEM_S_NO_ERROR);
    IWbemClassObject* group = nullptr;
    ULONG returned = 0;
    EXPECT_EQ(objects->Next(-5, 1, &group, &returned), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(objects->Next(WBEM_INFINITE, 1, &group, nullptr), WBEM_E_INVALID_PARAMETER);
    ASSERT_EQ(objects->Next(WBEM_INFINITE, 1, &group, &returned), WBEM_S_NO_ERROR);
    IEnumWbemClassObject* copy = nullptr;
    EXPECT_EQ(objects->Clone(&copy), WBEM_E_INVALID_OPERATION);
    objects->Release();

    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(L"renamed");
    EXPECT_EQ(group->Put(L"Name", 0, &value, CIM_STRING), WBEM_E_ACCESS_DENIED);
    VariantClear(&value);
    EXPECT_EQ(group->Get(nullptr, 0, &value, nullptr, nullptr), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(group->Get(L"Name", 1, &value, nullptr, nullptr), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(group->Next(0, nullptr, nullptr, nullptr, nullptr), WBEM_E_UNEXPECTED);
    EXPECT_EQ(group->BeginEnumeration(WBEM_FLAG_LOCAL_ONLY | 0x1000), WBEM_E_INVALID_PARAMETER);
    BSTR origin = nullptr;
    EXPECT_EQ(group->GetPropertyOrigin(L"SID", &origin), WBEM_S_NO_ERROR);
    EXPECT_STREQ(origin, L"Win32_Account");
    SysFreeString(origin);
    struct NamesCase {
        const wchar_t* qualifier;
        LONG flags;
        bool with_value;
        HRESULT result;
    };
    const NamesCase names_cases[] = {
        {nullptr, WBEM_FLAG_ONLY_IF_TRUE, false, WBEM_E_INVALID_PARAMETER},
        {nullptr, WBEM_FLAG_ONLY_IF_FALSE, false, WBEM_E_INVALID_PARAMETER},
        {L"key", WBEM_FLAG_ONLY_IF_IDENTICAL, false, WBEM_E_INVALID_PARAMETER},
        {nullptr, WBEM_FLAG_KEYS_ONLY | WBEM_FLAG_REFS_ONLY, false, WBEM_E_INVALID_PARAMETER},
        {nullptr, 0x50, false, WBEM_E_INVALID_PARAMETER},  // no origin flag has that value
        {nullptr, WBEM_FLAG_CLASS_OVERRIDES_ONLY, false, WBEM_E_INVALID_PARAMETER},
        // Qualifiers other than `key` are not modelled: no answer rather than a wrong one.
        {L"MaxLen", WBEM_FLAG_ONLY_IF_TRUE, false, WBEM_E_NOT_SUPPORTED},
        {L"CIMTYPE", WBEM_FLAG_ONLY_IF_IDENTICAL, true, WBEM_E_NOT_SUPPORTED},
    };
    VARIANT yes;
    VariantInit(&yes);
    yes.vt = VT_BOOL;
    yes.boolVal = VARIANT_TRUE;
    for (const NamesCase& c : names_cases) {
        SCOPED_TRACE(c.flags);
        SAFEARRAY* names = nullptr;
        EXPECT_EQ(group->GetNames(c.qualifier, c.flags, c.with_value ? &yes : nullptr, &names), c.result);
        EXPECT_EQ(names, nullptr);
    }
    EXPECT_EQ(group->GetNames(nullptr, 0, nullptr, nullptr), WBEM_E_INVALID_PARAMETER);
    // An array already there is the caller's: refused, and left where it was.
    SAFEARRAY* held = SafeArrayCreateVector(VT_BSTR, 0, 0);
    SAFEARRAY* names = held;
    EXPECT_EQ(group->GetNames(nullptr, 0, nullptr, &names), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(names, held);
    SafeArrayDestroy(held);
    group->Release();

    IWbemClassObject* object = nullptr;
    EXPECT_EQ(services->GetObject(Text(L"Win32_UserAccount"), 0, nullptr, &object, nullptr),
              WBEM_E_INVALID_OBJECT_PATH);
    EXPECT_EQ(services->GetObject(Text(L"\\\\ELSEWHERE\\root\\cimv2:Win32_UserAccount.Domain=\"HOST\",Name=\"amy\""),
                                  0, nullptr, &object, nullptr),
              WBEM_E_NOT_FOUND);
    ASSERT_EQ(services->GetObject(Text(L"\\\\HOST\\root\\cimv2:Win32_UserAccount.Domain=\"HOST\",Name=\"amy\""), 0,
                                  nullptr, &object, nullptr),
              WBEM_S_NO_ERROR);
    object->Release();
    services->Release();
    CoUninitialize();
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
}

TEST(WbemRoute, OneEnumeratorServesManyThreads) {
    testing::Machine machine(kProfile);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    IWbemServices* services = connect();
    ASSERT_NE(services, nullptr);
    IEnumWbemClassObject* accounts = nullptr;
    ASSERT_EQ(services->ExecQuery(Text(L"WQL"), Text(L"SELECT * FROM Win32_Account"), 0, nullptr, &accounts),
              WBEM_S_NO_ERROR);
    std::atomic<int> handed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (;;) {
                IWbemClassObject* object = nullptr;
                ULONG returned = 0;
                if (accounts->Next(WBEM_INFINITE, 1, &object, &returned) != WBEM_S_NO_ERROR) break;
                object->BeginEnumeration(0);
                while (object->Next(0, nullptr, nullptr, nullptr, nullptr) == WBEM_S_NO_ERROR) {
                }
                object->Release();
                ++handed;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(accounts->Reset(), WBEM_S_NO_ERROR);
    EXPECT_EQ(accounts->Skip(WBEM_INFINITE, static_cast<ULONG>(handed.load())), WBEM_S_NO_ERROR);
    EXPECT_EQ(accounts->Skip(WBEM_INFINITE, 1), WBEM_S_FALSE);
    accounts->Release();
    services->Release();
    CoUninitialize();
    EXPECT_GT(handed.load(), 10);
}

}  // namespace
}  // namespace winsim
