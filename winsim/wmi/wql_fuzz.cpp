// Any text is a query WMI answers or refuses: no crash, no hang, bounded depth; whatever it
// answers, every object and string handed out is released again.
#include "winsim/kernel/resources.h"
#include "winsim/wmi/wql.h"

#include <ole2.h>
#include <wbemdisp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "winsim_testing.h"

namespace {

struct Connection {
    winsim::testing::Machine machine{
        "[[account]]\nname = \"u\"\nrid = 1001\ntype = \"user\"\n[logon]\nuser = \"u\"\n"};
    ISWbemServices* services = nullptr;

    Connection() {
        CoInitialize(nullptr);
        ISWbemLocator* locator = nullptr;
        if (FAILED(CoCreateInstance(CLSID_SWbemLocator, nullptr, CLSCTX_ALL, IID_ISWbemLocator,
                                    reinterpret_cast<void**>(&locator))))
            std::abort();
        if (FAILED(locator->ConnectServer(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                          &services)))
            std::abort();
        locator->Release();
    }
};

// Kept for the whole run: destroyed among the other statics at exit, it would outlive what
// it resets.
Connection& connection() {
    static Connection* c = new Connection;
    return *c;
}

// Reads every property and system property of every instance, as a script would.
void read_all(ISWbemObjectSet* set) {
    LONG count = 0;
    if (FAILED(set->get_Count(&count))) std::abort();
    for (LONG i = 0; i < count * 2; ++i) {
        ISWbemObject* object = nullptr;
        ISWbemPropertySet* properties = nullptr;
        if (FAILED(set->ItemIndex(i / 2, &object)) ||
            FAILED(i % 2 ? object->get_SystemProperties_(&properties) : object->get_Properties_(&properties)))
            std::abort();
        IUnknown* unknown = nullptr;
        IEnumVARIANT* items = nullptr;
        if (FAILED(properties->get__NewEnum(&unknown)) ||
            FAILED(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items))))
            std::abort();
        VARIANT element;
        VariantInit(&element);
        while (items->Next(1, &element, nullptr) == S_OK) {
            ISWbemProperty* p = nullptr;
            VARIANT value;
            VariantInit(&value);
            if (FAILED(element.pdispVal->QueryInterface(IID_ISWbemProperty, reinterpret_cast<void**>(&p))) ||
                FAILED(p->get_Value(&value)))
                std::abort();
            VariantClear(&value);
            p->Release();
            VariantClear(&element);
        }
        items->Release();
        unknown->Release();
        properties->Release();
        object->Release();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One character per byte: WQL is ASCII, so the fuzzer reaches its structure at once.
    const std::wstring text(data, data + size);
    const bool parses = winsim::wmi::parse_query(text).has_value();

    Connection& c = connection();
    const auto strings = winsim::resources::count(winsim::resources::Kind::Bstr);
    const auto references = winsim::resources::count(winsim::resources::Kind::ComReference);
    const auto arrays = winsim::resources::count(winsim::resources::Kind::SafeArray);
    BSTR query = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    BSTR language = SysAllocString(L"WQL");
    ISWbemObjectSet* set = nullptr;
    const HRESULT hr = c.services->ExecQuery(query, language, 0, nullptr, &set);
    if (SUCCEEDED(hr) != (set != nullptr)) std::abort();
    // An empty text is no query at all: a bad argument.
    const HRESULT refusal = text.empty() ? wbemErrInvalidParameter : wbemErrInvalidQuery;
    if (!parses && hr != refusal) std::abort();
    if (set) {
        read_all(set);
        // The same text as an object path: found, not found or malformed, nothing else.
        ISWbemObject* object = nullptr;
        const HRESULT found = set->Item(query, 0, &object);
        if (SUCCEEDED(found) != (object != nullptr)) std::abort();
        if (FAILED(found) && found != static_cast<HRESULT>(wbemErrNotFound) &&
            found != static_cast<HRESULT>(wbemErrInvalidObjectPath))
            std::abort();
        if (object) object->Release();
        set->Release();
    }
    SysFreeString(language);
    SysFreeString(query);
    if (winsim::resources::count(winsim::resources::Kind::Bstr) != strings ||
        winsim::resources::count(winsim::resources::Kind::ComReference) != references ||
        winsim::resources::count(winsim::resources::Kind::SafeArray) != arrays)
        std::abort();
    return 0;
}
