#include "winsim/wmi/scripting.h"

#include "winsim/com/bstr.h"
#include "winsim/com/object.h"
#include "winsim/lsa/accounts.h"
#include "winsim/wmi/classes.h"
#include "winsim/wmi/configuration.h"
#include "winsim/wmi/service.h"
#include "winsim/wmi/wql.h"

#include <wbemdisp.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" const CLSID CLSID_SWbemLocator = {
    0x76A64158, 0xCB41, 0x11D1, {0x8B, 0x02, 0x00, 0x60, 0x08, 0x06, 0xD9, 0xB6}};
extern "C" const IID IID_ISWbemLocator = {
    0x76A6415B, 0xCB41, 0x11D1, {0x8B, 0x02, 0x00, 0x60, 0x08, 0x06, 0xD9, 0xB6}};
extern "C" const IID IID_ISWbemServices = {
    0x76A6415C, 0xCB41, 0x11D1, {0x8B, 0x02, 0x00, 0x60, 0x08, 0x06, 0xD9, 0xB6}};
extern "C" const IID IID_ISWbemObjectSet = {
    0x76A6415F, 0xCB41, 0x11D1, {0x8B, 0x02, 0x00, 0x60, 0x08, 0x06, 0xD9, 0xB6}};
extern "C" const IID IID_ISWbemObject = {
    0x76A6415A, 0xCB41, 0x11D1, {0x8B, 0x02, 0x00, 0x60, 0x08, 0x06, 0xD9, 0xB6}};
extern "C" const IID IID_ISWbemPropertySet = {
    0xDEA0A7B2, 0xD4BA, 0x11D1, {0x8B, 0x09, 0x00, 0x60, 0x08, 0x06, 0xD9, 0xB6}};
extern "C" const IID IID_ISWbemObjectPath = {
    0x5791BC27, 0xCE9C, 0x11D1, {0x97, 0xBF, 0x00, 0x00, 0xF8, 0x1E, 0x84, 0x9C}};
extern "C" const IID IID_ISWbemProperty = {
    0x1A388F98, 0xD4BA, 0x11D1, {0x8B, 0x09, 0x00, 0x60, 0x08, 0x06, 0xD9, 0xB6}};

namespace winsim::wmi {

namespace {

using com::Dispatch;
using com::guarded;
using com::make_object;

HRESULT hand_out_text(std::wstring_view text, BSTR* out) {
    *out = com::allocate_bstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

template <class T>
void hand_out(T* object, IUnknown** out) {
    *out = object->unknown();
}

using com::Arguments;
using com::ArgumentText;
using com::Member;

// The result of a member read into `result`: typed as `vt` once the read succeeded.
HRESULT read_into(VARIANT& result, VARTYPE vt, HRESULT read) {
    if (SUCCEEDED(read)) result.vt = vt;
    return read;
}

// Reads the texts (the first arguments, in order) and the numbers at their positions,
// after checking the count: `required` must be given, at most `most`.
HRESULT read_arguments(const Arguments& args, std::size_t required, std::size_t most,
                       std::initializer_list<std::optional<std::wstring>*> texts,
                       std::initializer_list<std::pair<std::size_t, LONG*>> numbers) {
    if (HRESULT hr = args.check(required, most); FAILED(hr)) return hr;
    std::size_t i = 0;
    for (auto* text : texts)
        if (HRESULT hr = args.text(i++, *text); FAILED(hr)) return hr;
    for (auto [position, number] : numbers)
        if (HRESULT hr = args.number(position, *number, *number); FAILED(hr)) return hr;
    return S_OK;
}

// ---- IEnumVARIANT over anything that makes its n-th element as a dispatch object.

using MakeElement = std::function<IDispatch*(std::size_t)>;

const com::InterfaceMethods kEnumeratorMethods{"IEnumVARIANT", false, {"Next", "Skip", "Reset", "Clone"}};

class Enumerator final : public com::Object<IEnumVARIANT> {
public:
    Enumerator(std::size_t count, MakeElement make, std::size_t position = 0)
        : Object("IEnumVARIANT", IID_IEnumVARIANT),
          count_(count),
          make_(std::move(make)),
          position_(position) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
        return guarded(*this, "Next", [&]() -> HRESULT {
            std::lock_guard guard(lock_);
            if (pCeltFetched) *pCeltFetched = 0;
            if (!rgVar || (celt > 1 && !pCeltFetched)) return E_INVALIDARG;
            ULONG fetched = 0;
            while (fetched < celt && position_ < count_) {
                VariantInit(&rgVar[fetched]);
                rgVar[fetched].vt = VT_DISPATCH;
                rgVar[fetched].pdispVal = make_(position_);
                ++position_;
                ++fetched;
            }
            if (pCeltFetched) *pCeltFetched = fetched;
            return fetched == celt ? S_OK : S_FALSE;
        });
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
        return guarded(*this, "Skip", [&]() -> HRESULT {
            std::lock_guard guard(lock_);
            const std::size_t left = count_ - position_;
            if (celt > left) {
                position_ = count_;
                return S_FALSE;
            }
            position_ += celt;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        return guarded(*this, "Reset", [&]() -> HRESULT {
            std::lock_guard guard(lock_);
            position_ = 0;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** ppEnum) override {
        return guarded(*this, "Clone", [&]() -> HRESULT {
            if (!ppEnum) return E_POINTER;
            std::lock_guard guard(lock_);
            *ppEnum = make_object<Enumerator>(count_, make_, position_);
            return S_OK;
        });
    }

protected:
    void discard() override {
        std::lock_guard guard(lock_);
        make_ = nullptr;
    }

private:
    // One enumerator may be shared by threads; its place is its only changing state.
    std::mutex lock_;
    std::size_t count_;
    MakeElement make_;
    std::size_t position_;
};

// ---- ISWbemProperty

const com::InterfaceMethods kPropertyMethods{
    "ISWbemProperty",
    true,
    {"get_Value", "get_Name", "get_IsLocal", "get_Origin", "get_CIMType", "get_IsArray"}};

class Property final : public Dispatch<ISWbemProperty> {
public:
    Property(std::shared_ptr<const Instance> instance, int index)
        : Dispatch("ISWbemProperty", IID_ISWbemProperty), instance_(std::move(instance)), index_(index) {}

    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* varValue) override {
        return guarded(*this, "get_Value", [&]() -> HRESULT {
            if (!varValue) return E_POINTER;
            return to_variant(instance_->values[index_], definition(), Door::Scripting, *varValue);
        });
    }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* strName) override {
        return guarded(*this, "get_Name", [&]() -> HRESULT {
            if (!strName) return E_POINTER;
            return hand_out_text(definition().name, strName);
        });
    }
    HRESULT STDMETHODCALLTYPE get_IsLocal(VARIANT_BOOL* bIsLocal) override {
        return guarded(*this, "get_IsLocal", [&]() -> HRESULT {
            if (!bIsLocal) return E_POINTER;
            *bIsLocal =
                equal_ignoring_case(origin(), instance_->definition->name) ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_Origin(BSTR* strOrigin) override {
        return guarded(*this, "get_Origin", [&]() -> HRESULT {
            if (!strOrigin) return E_POINTER;
            return hand_out_text(origin(), strOrigin);
        });
    }
    HRESULT STDMETHODCALLTYPE get_CIMType(WbemCimtypeEnum* iCimType) override {
        return guarded(*this, "get_CIMType", [&]() -> HRESULT {
            if (!iCimType) return E_POINTER;
            *iCimType = definition().type;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_IsArray(VARIANT_BOOL* bIsArray) override {
        return guarded(*this, "get_IsArray", [&]() -> HRESULT {
            if (!bIsArray) return E_POINTER;
            *bIsArray = definition().array ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        });
    }

protected:
    std::span<const Member> members() const override {
        static constexpr Member table[] = {{L"Value", DISPID_VALUE}, {L"Name", 1},    {L"IsLocal", 2},
                                           {L"Origin", 3},           {L"CIMType", 4}, {L"IsArray", 5}};
        return table;
    }
    HRESULT invoke_member(DISPID id, const Arguments& args, VARIANT& result) override {
        if (HRESULT hr = args.check(0, 0); FAILED(hr)) return hr;
        switch (id) {
        case DISPID_VALUE: return get_Value(&result);
        case 1: return read_into(result, VT_BSTR, get_Name(&result.bstrVal));
        case 2: return read_into(result, VT_BOOL, get_IsLocal(&result.boolVal));
        case 3: return read_into(result, VT_BSTR, get_Origin(&result.bstrVal));
        case 4: {
            WbemCimtypeEnum type{};
            const HRESULT hr = get_CIMType(&type);
            result.lVal = type;
            return read_into(result, VT_I4, hr);
        }
        case 5: return read_into(result, VT_BOOL, get_IsArray(&result.boolVal));
        }
        return DISP_E_MEMBERNOTFOUND;
    }
    void discard() override { instance_.reset(); }

private:
    const PropertyDefinition& definition() const { return instance_->definition->properties[index_]; }
    const wchar_t* origin() const { return origin_of(*instance_->definition, definition()); }
    std::shared_ptr<const Instance> instance_;
    int index_;
};

// ---- ISWbemPropertySet

const com::InterfaceMethods kPropertySetMethods{
    "ISWbemPropertySet", true, {"get__NewEnum", "Item", "get_Count"}};

class PropertySet final : public Dispatch<ISWbemPropertySet> {
public:
    explicit PropertySet(std::shared_ptr<const Instance> instance)
        : Dispatch("ISWbemPropertySet", IID_ISWbemPropertySet), instance_(std::move(instance)) {}

    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** pUnk) override {
        return guarded(*this, "get__NewEnum", [&]() -> HRESULT {
            if (!pUnk) return E_POINTER;
            auto instance = instance_;
            hand_out(make_object<Enumerator>(instance->values.size(),
                                             [instance](std::size_t i) -> IDispatch* {
                                                 return make_object<Property>(instance, static_cast<int>(i));
                                             }),
                     pUnk);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Item(BSTR strName, LONG iFlags, ISWbemProperty** objWbemProperty) override {
        return guarded(*this, "Item", [&]() -> HRESULT {
            if (!objWbemProperty) return E_POINTER;
            *objWbemProperty = nullptr;
            if (iFlags != 0) return wbemErrInvalidParameter;
            const int index = property_index(*instance_->definition, com::bstr_text(strName));
            if (index < 0) return wbemErrNotFound;
            *objWbemProperty = make_object<Property>(instance_, index);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* iCount) override {
        return guarded(*this, "get_Count", [&]() -> HRESULT {
            if (!iCount) return E_POINTER;
            *iCount = static_cast<LONG>(instance_->values.size());
            return S_OK;
        });
    }

protected:
    std::span<const Member> members() const override {
        static constexpr Member table[] = {
            {L"Item", DISPID_VALUE}, {L"Count", 1}, {L"_NewEnum", DISPID_NEWENUM}};
        return table;
    }
    HRESULT invoke_member(DISPID id, const Arguments& args, VARIANT& result) override {
        switch (id) {
        case DISPID_VALUE: {
            std::optional<std::wstring> name;
            LONG flags = 0;
            if (HRESULT hr = read_arguments(args, 1, 2, {&name}, {{1, &flags}}); FAILED(hr)) return hr;
            ArgumentText text(name);
            if (text.failed()) return E_OUTOFMEMORY;
            ISWbemProperty* property = nullptr;
            const HRESULT hr = Item(text, flags, &property);
            result.pdispVal = property;
            return read_into(result, VT_DISPATCH, hr);
        }
        case 1:
            if (HRESULT hr = args.check(0, 0); FAILED(hr)) return hr;
            return read_into(result, VT_I4, get_Count(&result.lVal));
        case DISPID_NEWENUM:
            if (HRESULT hr = args.check(0, 0); FAILED(hr)) return hr;
            return read_into(result, VT_UNKNOWN, get__NewEnum(&result.punkVal));
        }
        return DISP_E_MEMBERNOTFOUND;
    }
    void discard() override { instance_.reset(); }

private:
    std::shared_ptr<const Instance> instance_;
};

// ---- ISWbemObjectPath

const com::InterfaceMethods kObjectPathMethods{
    "ISWbemObjectPath",
    true,
    {"get_Path", "get_RelPath", "get_Server", "get_Namespace", "get_ParentNamespace", "get_DisplayName",
     "get_Class", "get_IsClass", "get_IsSingleton"}};

class ObjectPathObject final : public Dispatch<ISWbemObjectPath> {
public:
    explicit ObjectPathObject(const Instance& instance)
        : Dispatch("ISWbemObjectPath", IID_ISWbemObjectPath), system_(system_properties_of(instance)) {}

    HRESULT STDMETHODCALLTYPE get_Path(BSTR* strPath) override { return text("get_Path", L"__PATH", strPath); }
    HRESULT STDMETHODCALLTYPE get_RelPath(BSTR* strRelPath) override {
        return text("get_RelPath", L"__RELPATH", strRelPath);
    }
    HRESULT STDMETHODCALLTYPE get_Server(BSTR* strServer) override {
        return text("get_Server", L"__SERVER", strServer);
    }
    HRESULT STDMETHODCALLTYPE get_Namespace(BSTR* strNamespace) override {
        return text("get_Namespace", L"__NAMESPACE", strNamespace);
    }
    HRESULT STDMETHODCALLTYPE get_ParentNamespace(BSTR* strParentNamespace) override {
        return guarded(*this, "get_ParentNamespace", [&]() -> HRESULT {
            if (!strParentNamespace) return E_POINTER;
            const std::wstring name_space = value_of(L"__NAMESPACE");
            const std::size_t last = name_space.rfind(L'\\');
            return hand_out_text(last == std::wstring::npos ? std::wstring() : name_space.substr(0, last),
                                 strParentNamespace);
        });
    }
    HRESULT STDMETHODCALLTYPE get_DisplayName(BSTR* strDisplayName) override {
        return guarded(*this, "get_DisplayName", [&]() -> HRESULT {
            if (!strDisplayName) return E_POINTER;
            // The moniker a script would pass to GetObject for the same object.
            return hand_out_text(L"WINMGMTS:{impersonationLevel=impersonate}!" + value_of(L"__PATH"),
                                 strDisplayName);
        });
    }
    HRESULT STDMETHODCALLTYPE get_Class(BSTR* strClass) override { return text("get_Class", L"__CLASS", strClass); }
    HRESULT STDMETHODCALLTYPE get_IsClass(VARIANT_BOOL* bIsClass) override {
        return guarded(*this, "get_IsClass", [&]() -> HRESULT {
            if (!bIsClass) return E_POINTER;
            // Every object served is an instance.
            *bIsClass = VARIANT_FALSE;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_IsSingleton(VARIANT_BOOL* bIsSingleton) override {
        return guarded(*this, "get_IsSingleton", [&]() -> HRESULT {
            if (!bIsSingleton) return E_POINTER;
            *bIsSingleton = VARIANT_FALSE;
            return S_OK;
        });
    }

protected:
    std::span<const Member> members() const override {
        static constexpr Member table[] = {{L"Path", DISPID_VALUE}, {L"RelPath", 1},     {L"Server", 2},
                                           {L"Namespace", 3},       {L"ParentNamespace", 4},
                                           {L"DisplayName", 5},     {L"Class", 6},       {L"IsClass", 7},
                                           {L"IsSingleton", 8}};
        return table;
    }
    HRESULT invoke_member(DISPID id, const Arguments& args, VARIANT& result) override {
        if (HRESULT hr = args.check(0, 0); FAILED(hr)) return hr;
        switch (id) {
        case DISPID_VALUE: return read_into(result, VT_BSTR, get_Path(&result.bstrVal));
        case 1: return read_into(result, VT_BSTR, get_RelPath(&result.bstrVal));
        case 2: return read_into(result, VT_BSTR, get_Server(&result.bstrVal));
        case 3: return read_into(result, VT_BSTR, get_Namespace(&result.bstrVal));
        case 4: return read_into(result, VT_BSTR, get_ParentNamespace(&result.bstrVal));
        case 5: return read_into(result, VT_BSTR, get_DisplayName(&result.bstrVal));
        case 6: return read_into(result, VT_BSTR, get_Class(&result.bstrVal));
        case 7: return read_into(result, VT_BOOL, get_IsClass(&result.boolVal));
        case 8: return read_into(result, VT_BOOL, get_IsSingleton(&result.boolVal));
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    std::wstring value_of(std::wstring_view name) const {
        const auto* text = std::get_if<std::wstring>(&system_.values[property_index(*system_.definition, name)]);
        return text ? *text : std::wstring();
    }
    HRESULT text(const char* method, std::wstring_view name, BSTR* out) {
        return guarded(*this, method, [&]() -> HRESULT {
            if (!out) return E_POINTER;
            return hand_out_text(value_of(name), out);
        });
    }
    const Instance system_;
};

// ---- ISWbemObject

const com::InterfaceMethods kWbemObjectMethods{
    "ISWbemObject", true, {"get_Properties_", "get_Path_", "get_SystemProperties_"}};

// A script reads an object's properties as its own members, under these identifiers.
constexpr DISPID kFirstPropertyId = 1000;

class WbemObject final : public Dispatch<ISWbemObject> {
public:
    explicit WbemObject(std::shared_ptr<const Instance> instance)
        : Dispatch("ISWbemObject", IID_ISWbemObject), instance_(std::move(instance)) {}

    HRESULT STDMETHODCALLTYPE get_Properties_(ISWbemPropertySet** objWbemPropertySet) override {
        return guarded(*this, "get_Properties_", [&]() -> HRESULT {
            if (!objWbemPropertySet) return E_POINTER;
            *objWbemPropertySet = make_object<PropertySet>(instance_);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_Path_(ISWbemObjectPath** objWbemObjectPath) override {
        return guarded(*this, "get_Path_", [&]() -> HRESULT {
            if (!objWbemObjectPath) return E_POINTER;
            *objWbemObjectPath = make_object<ObjectPathObject>(*instance_);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                            DISPID* rgDispId) override {
        const HRESULT own = Dispatch::GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
        if (own != DISP_E_UNKNOWNNAME || !rgszNames || !rgszNames[0] || cNames != 1) return own;
        return guarded(*this, "GetIDsOfNames", [&]() -> HRESULT {
            const int index = property_index(*instance_->definition, rgszNames[0]);
            if (index < 0) return DISP_E_UNKNOWNNAME;
            rgDispId[0] = kFirstPropertyId + index;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_SystemProperties_(ISWbemPropertySet** objWbemPropertySet) override {
        return guarded(*this, "get_SystemProperties_", [&]() -> HRESULT {
            if (!objWbemPropertySet) return E_POINTER;
            *objWbemPropertySet =
                make_object<PropertySet>(std::make_shared<const Instance>(system_properties_of(*instance_)));
            return S_OK;
        });
    }

protected:
    std::span<const Member> members() const override {
        static constexpr Member table[] = {{L"Properties_", 1}, {L"SystemProperties_", 2}, {L"Path_", 3}};
        return table;
    }
    HRESULT invoke_member(DISPID id, const Arguments& args, VARIANT& result) override {
        if (HRESULT hr = args.check(0, 0); FAILED(hr)) return hr;
        const auto& definitions = instance_->definition->properties;
        if (id >= kFirstPropertyId && static_cast<std::size_t>(id - kFirstPropertyId) < definitions.size()) {
            const std::size_t i = id - kFirstPropertyId;
            return to_variant(instance_->values[i], definitions[i], Door::Scripting, result);
        }
        if (id == 3) {
            ISWbemObjectPath* path = nullptr;
            const HRESULT hr = get_Path_(&path);
            result.pdispVal = path;
            return read_into(result, VT_DISPATCH, hr);
        }
        if (id != 1 && id != 2) return DISP_E_MEMBERNOTFOUND;
        ISWbemPropertySet* properties = nullptr;
        const HRESULT hr = id == 1 ? get_Properties_(&properties) : get_SystemProperties_(&properties);
        result.pdispVal = properties;
        return read_into(result, VT_DISPATCH, hr);
    }
    void discard() override { instance_.reset(); }

private:
    std::shared_ptr<const Instance> instance_;
};

// ---- ISWbemObjectSet

const com::InterfaceMethods kObjectSetMethods{
    "ISWbemObjectSet", true, {"get__NewEnum", "Item", "get_Count", "ItemIndex"}};

class ObjectSet final : public Dispatch<ISWbemObjectSet> {
public:
    explicit ObjectSet(std::shared_ptr<const Instances> instances)
        : Dispatch("ISWbemObjectSet", IID_ISWbemObjectSet), instances_(std::move(instances)) {}
    // A query run with wbemFlagReturnImmediately reports its failure when it is read.
    explicit ObjectSet(HRESULT failure)
        : Dispatch("ISWbemObjectSet", IID_ISWbemObjectSet),
          instances_(std::make_shared<const Instances>()),
          failure_(failure) {}

    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** pUnk) override {
        return guarded(*this, "get__NewEnum", [&]() -> HRESULT {
            if (!pUnk) return E_POINTER;
            *pUnk = nullptr;
            if (FAILED(failure_)) return failure_;
            auto instances = instances_;
            hand_out(make_object<Enumerator>(instances->size(),
                                             [instances](std::size_t i) -> IDispatch* {
                                                 return make_object<WbemObject>((*instances)[i]);
                                             }),
                     pUnk);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Item(BSTR strObjectPath, LONG iFlags, ISWbemObject** objWbemObject) override {
        return guarded(*this, "Item", [&]() -> HRESULT {
            if (!objWbemObject) return E_POINTER;
            *objWbemObject = nullptr;
            if (FAILED(failure_)) return failure_;
            if (iFlags != 0 || !strObjectPath) return wbemErrInvalidParameter;
            std::shared_ptr<const Instance> instance;
            if (HRESULT hr = find_object(com::bstr_text(strObjectPath), instances_.get(), instance); FAILED(hr))
                return hr == wbemErrInvalidObjectPath ? hr : wbemErrNotFound;
            *objWbemObject = make_object<WbemObject>(std::move(instance));
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* iCount) override {
        return guarded(*this, "get_Count", [&]() -> HRESULT {
            if (!iCount) return E_POINTER;
            *iCount = 0;
            if (FAILED(failure_)) return failure_;
            *iCount = static_cast<LONG>(instances_->size());
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE ItemIndex(LONG lIndex, ISWbemObject** objWbemObject) override {
        return guarded(*this, "ItemIndex", [&]() -> HRESULT {
            if (!objWbemObject) return E_POINTER;
            *objWbemObject = nullptr;
            if (FAILED(failure_)) return failure_;
            if (lIndex < 0 || static_cast<std::size_t>(lIndex) >= instances_->size()) return wbemErrNotFound;
            *objWbemObject = make_object<WbemObject>((*instances_)[lIndex]);
            return S_OK;
        });
    }

protected:
    std::span<const Member> members() const override {
        static constexpr Member table[] = {
            {L"Item", DISPID_VALUE}, {L"Count", 1}, {L"ItemIndex", 2}, {L"_NewEnum", DISPID_NEWENUM}};
        return table;
    }
    HRESULT invoke_member(DISPID id, const Arguments& args, VARIANT& result) override {
        switch (id) {
        case DISPID_VALUE: {
            std::optional<std::wstring> path;
            LONG flags = 0;
            if (HRESULT hr = read_arguments(args, 1, 2, {&path}, {{1, &flags}}); FAILED(hr)) return hr;
            ArgumentText text(path);
            if (text.failed()) return E_OUTOFMEMORY;
            ISWbemObject* object = nullptr;
            const HRESULT hr = Item(text, flags, &object);
            result.pdispVal = object;
            return read_into(result, VT_DISPATCH, hr);
        }
        case 1:
            if (HRESULT hr = args.check(0, 0); FAILED(hr)) return hr;
            return read_into(result, VT_I4, get_Count(&result.lVal));
        case 2: {
            LONG index = 0;
            if (HRESULT hr = read_arguments(args, 1, 1, {}, {{0, &index}}); FAILED(hr)) return hr;
            ISWbemObject* object = nullptr;
            const HRESULT hr = ItemIndex(index, &object);
            result.pdispVal = object;
            return read_into(result, VT_DISPATCH, hr);
        }
        case DISPID_NEWENUM:
            if (HRESULT hr = args.check(0, 0); FAILED(hr)) return hr;
            return read_into(result, VT_UNKNOWN, get__NewEnum(&result.punkVal));
        }
        return DISP_E_MEMBERNOTFOUND;
    }
    void discard() override { instances_.reset(); }

private:
    std::shared_ptr<const Instances> instances_;
    HRESULT failure_ = S_OK;
};

// ---- ISWbemServices

constexpr LONG kQueryFlags = wbemFlagReturnImmediately | wbemFlagForwardOnly | wbemFlagNoErrorObject |
                             wbemFlagSendStatus | wbemFlagEnsureLocatable | wbemFlagDirectRead |
                             wbemFlagUseAmendedQualifiers;

const com::InterfaceMethods kServicesMethods{"ISWbemServices", true, {"Get", "InstancesOf", "ExecQuery"}};

class Services final : public Dispatch<ISWbemServices> {
public:
    Services() : Dispatch("ISWbemServices", IID_ISWbemServices) {}

    HRESULT STDMETHODCALLTYPE Get(BSTR strObjectPath, LONG iFlags, IDispatch*, ISWbemObject** objWbemObject) override {
        return guarded(*this, "Get", [&]() -> HRESULT {
            if (!objWbemObject) return E_POINTER;
            *objWbemObject = nullptr;
            if (iFlags & ~(wbemFlagUseAmendedQualifiers | wbemFlagDirectRead)) return wbemErrInvalidParameter;
            // An empty path asks for a new class to define, which is not modelled.
            if (com::bstr_text(strObjectPath).empty()) return wbemErrNotSupported;
            std::shared_ptr<const Instance> instance;
            if (HRESULT hr = find_object(com::bstr_text(strObjectPath), nullptr, instance); FAILED(hr)) return hr;
            *objWbemObject = make_object<WbemObject>(std::move(instance));
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE InstancesOf(BSTR strClass, LONG iFlags, IDispatch*,
                                          ISWbemObjectSet** objWbemObjectSet) override {
        return guarded(*this, "InstancesOf", [&]() -> HRESULT {
            if (!objWbemObjectSet) return E_POINTER;
            *objWbemObjectSet = nullptr;
            if (iFlags & ~kQueryFlags) return wbemErrInvalidParameter;
            if (com::bstr_text(strClass).empty()) return wbemErrInvalidParameter;
            Query query;
            query.class_name = std::wstring(com::bstr_text(strClass));
            return answer(&query, iFlags, objWbemObjectSet);
        });
    }
    HRESULT STDMETHODCALLTYPE ExecQuery(BSTR strQuery, BSTR strQueryLanguage, LONG iFlags, IDispatch*,
                                        ISWbemObjectSet** objWbemObjectSet) override {
        return guarded(*this, "ExecQuery", [&]() -> HRESULT {
            if (!objWbemObjectSet) return E_POINTER;
            *objWbemObjectSet = nullptr;
            if (iFlags & ~kQueryFlags) return wbemErrInvalidParameter;
            if (com::bstr_text(strQuery).empty()) return wbemErrInvalidParameter;
            if (strQueryLanguage && !equal_ignoring_case(com::bstr_text(strQueryLanguage), L"WQL"))
                return wbemErrInvalidQueryType;
            const auto query = parse_query(com::bstr_text(strQuery));
            return answer(query ? &*query : nullptr, iFlags, objWbemObjectSet);
        });
    }

protected:
    std::span<const Member> members() const override {
        static constexpr Member table[] = {{L"ExecQuery", 1}, {L"InstancesOf", 2}, {L"Get", 3}};
        return table;
    }
    HRESULT invoke_member(DISPID id, const Arguments& args, VARIANT& result) override {
        // Scripts get their results as they come unless they ask otherwise.
        LONG flags = wbemFlagReturnImmediately;
        ISWbemObjectSet* set = nullptr;
        HRESULT hr = DISP_E_MEMBERNOTFOUND;
        if (id == 1) {
            std::optional<std::wstring> query, language;
            hr = read_arguments(args, 1, 4, {&query, &language}, {{2, &flags}});
            if (FAILED(hr)) return hr;
            ArgumentText query_text(query), language_text(language ? language : std::wstring(L"WQL"));
            if (query_text.failed() || language_text.failed()) return E_OUTOFMEMORY;
            hr = ExecQuery(query_text, language_text, flags, nullptr, &set);
        } else if (id == 2) {
            std::optional<std::wstring> name;
            hr = read_arguments(args, 1, 3, {&name}, {{1, &flags}});
            if (FAILED(hr)) return hr;
            ArgumentText class_text(name);
            if (class_text.failed()) return E_OUTOFMEMORY;
            hr = InstancesOf(class_text, flags, nullptr, &set);
        } else if (id == 3) {
            std::optional<std::wstring> path;
            LONG get_flags = 0;
            hr = read_arguments(args, 0, 3, {&path}, {{1, &get_flags}});
            if (FAILED(hr)) return hr;
            ArgumentText path_text(path);
            if (path_text.failed()) return E_OUTOFMEMORY;
            ISWbemObject* object = nullptr;
            hr = Get(path_text, get_flags, nullptr, &object);
            result.pdispVal = object;
            return read_into(result, VT_DISPATCH, hr);
        }
        result.pdispVal = set;
        return read_into(result, VT_DISPATCH, hr);
    }

private:
    // `query` null: text that is no query.
    static HRESULT answer(const Query* query, LONG flags, ISWbemObjectSet** out) {
        std::shared_ptr<const Instances> instances;
        const HRESULT hr = query ? run_query(*query, instances) : wbemErrInvalidQuery;
        if (FAILED(hr)) {
            if (!(flags & wbemFlagReturnImmediately)) return hr;
            *out = make_object<ObjectSet>(hr);
            return S_OK;
        }
        *out = make_object<ObjectSet>(std::move(instances));
        return S_OK;
    }
};

// ---- ISWbemLocator

const com::InterfaceMethods kLocatorMethods{"ISWbemLocator", true, {"ConnectServer"}};

class Locator final : public Dispatch<ISWbemLocator> {
public:
    Locator() : Dispatch("ISWbemLocator", IID_ISWbemLocator) {}

    HRESULT STDMETHODCALLTYPE ConnectServer(BSTR strServer, BSTR strNamespace, BSTR strUser, BSTR strPassword,
                                            BSTR, BSTR, LONG iSecurityFlags, IDispatch*,
                                            ISWbemServices** objWbemServices) override {
        return guarded(*this, "ConnectServer", [&]() -> HRESULT {
            if (!objWbemServices) return E_POINTER;
            *objWbemServices = nullptr;
            if (iSecurityFlags != 0 && iSecurityFlags != 0x80) return wbemErrInvalidParameter;
            if (HRESULT hr = connect(com::bstr_text(strServer), com::bstr_text(strNamespace), com::bstr_text(strUser),
                                     com::bstr_text(strPassword));
                FAILED(hr))
                return hr;
            *objWbemServices = make_object<Services>();
            return S_OK;
        });
    }

protected:
    std::span<const Member> members() const override {
        static constexpr Member table[] = {{L"ConnectServer", 1}};
        return table;
    }
    HRESULT invoke_member(DISPID id, const Arguments& args, VARIANT& result) override {
        if (id != 1) return DISP_E_MEMBERNOTFOUND;
        std::optional<std::wstring> server, name_space, user, password, locale, authority;
        LONG security_flags = 0;
        if (HRESULT hr =
                read_arguments(args, 0, 8, {&server, &name_space, &user, &password, &locale, &authority},
                               {{6, &security_flags}});
            FAILED(hr))
            return hr;
        ArgumentText texts[] = {ArgumentText(server),   ArgumentText(name_space), ArgumentText(user),
                                ArgumentText(password), ArgumentText(locale),     ArgumentText(authority)};
        for (const auto& t : texts)
            if (t.failed()) return E_OUTOFMEMORY;
        ISWbemServices* services = nullptr;
        const HRESULT hr = ConnectServer(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5],
                                         security_flags, nullptr, &services);
        result.pdispVal = services;
        return read_into(result, VT_DISPATCH, hr);
    }
};

}  // namespace

IUnknown* make_locator() { return make_object<Locator>()->unknown(); }

}  // namespace winsim::wmi
