#include "wmi/wmi_account_name.h"

#include <ole2.h>
#include <sddl.h>
#include <wbemdisp.h>

#include <stdexcept>

#include "token/local_memory.h"
#include "wmi/com_call.h"

namespace {

constexpr OLECHAR queryPrefix[] = L"Select * From Win32_UserAccount Where SID = \"";

// The interface of the first element: from its object pointer, or from the element turned
// into one. E_NOINTERFACE leaves `object` null.
void QueryElementObject(VARIANT& element, ComRef<ISWbemObject>& object) {
    if (element.vt == VT_DISPATCH || element.vt == VT_UNKNOWN) {
        QueryInto(element.punkVal, IID_ISWbemObject, object);
        return;
    }
    OwnedVariant converted;
    HRESULT result = VariantChangeType(converted.get(), &element, 0, VT_DISPATCH);
    if (result == E_NOINTERFACE) result = VariantChangeType(converted.get(), &element, 0, VT_UNKNOWN);
    if (result == E_NOINTERFACE) return;
    CheckResult(result);
    QueryInto((*converted).punkVal, IID_ISWbemObject, object);
}

// A BSTR's text as a wide string; a null BSTR is the empty string.
std::wstring BstrText(BSTR text) {
    return text == nullptr ? std::wstring() : std::wstring(text, SysStringLen(text));
}

// The lookup proper; every _com_error leaves it with all it held released.
void LookUpAccountName(PSID sid, std::wstring& name) {
    // Declared in the order that makes them go last: the locator, then the query text.
    ComRef<ISWbemLocator> locator;
    OwnedBstr query(queryPrefix);

    {
        ComRef<IUnknown> unknown;
        if (SUCCEEDED(CoCreateInstance(CLSID_SWbemLocator, NULL, CLSCTX_ALL, IID_IUnknown,
                                       reinterpret_cast<void**>(unknown.Out()))) &&
            SUCCEEDED(OleRun(unknown.get()))) {
            void* found = nullptr;
            if (SUCCEEDED(unknown->QueryInterface(IID_ISWbemLocator, &found)))
                *locator.Out() = static_cast<ISWbemLocator*>(found);
        }
    }

    ComRef<ISWbemServices> services;
    CheckResult(locator->ConnectServer(OwnedBstr(L"").get(), OwnedBstr(L"root\\cimv2").get(), nullptr,
                                       nullptr, nullptr, nullptr, 0, nullptr, services.Out()));

    {
        ScopedLocal<LPWSTR> sidText;
        ConvertSidToStringSidW(sid, sidText.out());
        if (sidText.get() != nullptr) query.Append(sidText.get());
    }
    query.Append(L"\"");

    ComRef<ISWbemObjectSet> results;
    CheckResult(services->ExecQuery(query.get(), OwnedBstr(L"WQL").get(), 0, nullptr, results.Out()));

    LONG count = 0;
    CheckResult(results->get_Count(&count));
    if (count <= 0) return;

    ComRef<IEnumVARIANT> enumerator;
    {
        ComRef<IUnknown> newEnum;
        CheckResult(results->get__NewEnum(newEnum.Out()));
        QueryInto(newEnum.get(), IID_IEnumVARIANT, enumerator);
    }

    // Only the first element counts; whether Next delivered it shows in what follows.
    OwnedVariant element;
    ULONG fetched = 0;
    enumerator->Next(1, element.get(), &fetched);

    ComRef<ISWbemObject> object;
    QueryElementObject(*element.get(), object);

    ComRef<ISWbemPropertySet> properties;
    CheckResult(object->get_Properties_(properties.Out()));
    ComRef<ISWbemProperty> property;
    CheckResult(properties->Item(OwnedBstr(L"Name").get(), 0, property.Out()));
    OwnedVariant value;
    CheckResult(property->get_Value(value.get()));

    std::wstring text;
    if ((*value).vt == VT_BSTR) {
        text = BstrText((*value).bstrVal);
    } else {
        OwnedVariant converted;
        CheckResult(VariantChangeType(converted.get(), value.get(), 0, VT_BSTR));
        text = BstrText((*converted).bstrVal);
        converted.Clear();
    }
    value.Clear();
    property.Reset();
    properties.Reset();
    object.Reset();
    name.assign(text.c_str());
    element.Clear();
    enumerator.Reset();
}

}  // namespace

void GetWmiAccountName(const SID_AND_ATTRIBUTES& user, std::wstring& name) {
    if (!IsValidSid(user.Sid)) {
        // As after a WMI failure, the apartment goes with the refusal: the caller, unwound,
        // has no way to tell the two apart.
        CoUninitialize();
        throw std::logic_error("The Sid is bad.");
    }
    SetLastError(ERROR_SUCCESS);
    try {
        LookUpAccountName(user.Sid, name);
    } catch (const _com_error&) {
        // What the lookup held is released by now; the apartment goes with the failure.
        CoUninitialize();
        throw std::logic_error("Wmi Error occurred");
    }
}
