#include "winsim/wmi/wbem.h"

#include "winsim/com/bstr.h"
#include "winsim/com/call_security.h"
#include "winsim/com/object.h"
#include "winsim/com/safe_array.h"
#include "winsim/wmi/classes.h"
#include "winsim/wmi/service.h"
#include "winsim/wmi/wql.h"

#include <wbemidl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

extern "C" const CLSID CLSID_WbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
extern "C" const IID IID_IWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
extern "C" const IID IID_IWbemServices = {
    0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
extern "C" const IID IID_IEnumWbemClassObject = {
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
extern "C" const IID IID_IWbemClassObject = {
    0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

namespace winsim::wmi {

namespace {

using com::guarded;
using com::make_object;

// ---- IWbemClassObject

const com::InterfaceMethods kClassObjectMethods{
    "IWbemClassObject",
    false,
    {"GetQualifierSet", "Get", "Put", "Delete", "GetNames", "BeginEnumeration", "Next", "EndEnumeration",
     "GetPropertyQualifierSet", "Clone", "GetObjectText", "SpawnDerivedClass", "SpawnInstance", "CompareTo",
     "GetPropertyOrigin", "InheritsFrom", "GetMethod", "PutMethod", "DeleteMethod", "BeginMethodEnumeration",
     "NextMethod", "EndMethodEnumeration", "GetMethodQualifierSet", "GetMethodOrigin"}};

constexpr LONG kOriginFlags[] = {0,
                                 WBEM_FLAG_LOCAL_ONLY,
                                 WBEM_FLAG_PROPAGATED_ONLY,
                                 WBEM_FLAG_SYSTEM_ONLY,
                                 WBEM_FLAG_NONSYSTEM_ONLY};

class ClassObject final : public com::Object<IWbemClassObject> {
public:
    explicit ClassObject(std::shared_ptr<const Instance> instance)
        : Object("IWbemClassObject", IID_IWbemClassObject),
          instance_(std::move(instance)),
          system_(std::make_shared<const Instance>(system_properties_of(*instance_))) {}

    HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet** ppQualSet) override {
        return unsupported("GetQualifierSet", ppQualSet);
    }
    HRESULT STDMETHODCALLTYPE Get(LPCWSTR wszName, LONG lFlags, VARIANT* pVal, CIMTYPE* pType,
                                  LONG* plFlavor) override {
        return guarded(*this, "Get", [&]() -> HRESULT {
            if (!wszName || lFlags != 0) return WBEM_E_INVALID_PARAMETER;
            const auto found = find(wszName);
            if (!found) return WBEM_E_NOT_FOUND;
            return describe(*found, nullptr, pVal, pType, plFlavor);
        });
    }
    HRESULT STDMETHODCALLTYPE Put(LPCWSTR, LONG, VARIANT*, CIMTYPE) override { return read_only("Put"); }
    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override { return read_only("Delete"); }
    HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR wszQualifierName, LONG lFlags, VARIANT* pQualifierVal,
                                       SAFEARRAY** pNames) override {
        return guarded(*this, "GetNames", [&]() -> HRESULT {
            // It must point to NULL: an array already there is the caller's, not replaced.
            if (!pNames || *pNames) return WBEM_E_INVALID_PARAMETER;
            const LONG condition = lFlags & WBEM_MASK_PRIMARY_CONDITION;
            const LONG kinds = lFlags & (WBEM_FLAG_KEYS_ONLY | WBEM_FLAG_REFS_ONLY);
            const LONG origin = lFlags & WBEM_MASK_CONDITION_ORIGIN;
            bool known = false;
            for (LONG f : kOriginFlags) known = known || origin == f;
            // One flag of each group; the class flags mean nothing for an instance.
            if (!known || kinds == (WBEM_FLAG_KEYS_ONLY | WBEM_FLAG_REFS_ONLY) ||
                (lFlags & ~(WBEM_MASK_PRIMARY_CONDITION | WBEM_FLAG_KEYS_ONLY | WBEM_FLAG_REFS_ONLY |
                            WBEM_MASK_CONDITION_ORIGIN)))
                return WBEM_E_INVALID_PARAMETER;
            if (condition != WBEM_FLAG_ALWAYS && !wszQualifierName) return WBEM_E_INVALID_PARAMETER;
            if (condition == WBEM_FLAG_ONLY_IF_IDENTICAL && !pQualifierVal) return WBEM_E_INVALID_PARAMETER;
            // The one qualifier winsim knows is `key` (true on each key property); other
            // qualifiers are not modelled, so no answer about them would be Windows'.
            if (condition != WBEM_FLAG_ALWAYS && !equal_ignoring_case(wszQualifierName, L"key"))
                return WBEM_E_NOT_SUPPORTED;
            const bool identical_true = condition == WBEM_FLAG_ONLY_IF_IDENTICAL &&
                                        pQualifierVal->vt == VT_BOOL && pQualifierVal->boolVal == VARIANT_TRUE;
            std::vector<const wchar_t*> names;
            for (std::size_t i = 0; i < property_count(); ++i) {
                const Found found = at(i);
                if (!listed(found, kinds | origin)) continue;
                const bool key = !is_system(found) && found.instance->definition->properties[found.index].key;
                if ((condition == WBEM_FLAG_ONLY_IF_TRUE && !key) || (condition == WBEM_FLAG_ONLY_IF_FALSE && key) ||
                    (condition == WBEM_FLAG_ONLY_IF_IDENTICAL && !(key && identical_true)))
                    continue;
                names.push_back(found.instance->definition->properties[found.index].name);
            }
            const SAFEARRAYBOUND bound{static_cast<ULONG>(names.size()), 0};
            SAFEARRAY* array = com::create_array(VT_BSTR, std::span<const SAFEARRAYBOUND>(&bound, 1));
            if (!array) return WBEM_E_OUT_OF_MEMORY;
            for (std::size_t i = 0; i < names.size(); ++i) {
                BSTR name = com::allocate_bstr(names[i]);
                if (!name) {
                    com::destroy_array(array);
                    return WBEM_E_OUT_OF_MEMORY;
                }
                static_cast<BSTR*>(array->pvData)[i] = name;
            }
            *pNames = array;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG lEnumFlags) override {
        return guarded(*this, "BeginEnumeration", [&]() -> HRESULT {
            const LONG origin = lEnumFlags & WBEM_MASK_CONDITION_ORIGIN;
            bool known = false;
            for (LONG f : kOriginFlags) known = known || origin == f;
            if (!known || (lEnumFlags & ~(WBEM_MASK_CONDITION_ORIGIN | WBEM_FLAG_KEYS_ONLY | WBEM_FLAG_REFS_ONLY)))
                return WBEM_E_INVALID_PARAMETER;
            std::lock_guard guard(lock_);
            enumeration_ = Enumeration{lEnumFlags, 0};
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Next(LONG lFlags, BSTR* strName, VARIANT* pVal, CIMTYPE* pType,
                                   LONG* plFlavor) override {
        return guarded(*this, "Next", [&]() -> HRESULT {
            if (lFlags != 0) return WBEM_E_INVALID_PARAMETER;
            std::lock_guard guard(lock_);
            if (!enumeration_) return WBEM_E_UNEXPECTED;
            while (enumeration_->position < property_count()) {
                const Found found = at(enumeration_->position++);
                if (!listed(found, enumeration_->flags)) continue;
                return describe(found, strName, pVal, pType, plFlavor);
            }
            return WBEM_S_NO_MORE_DATA;
        });
    }
    HRESULT STDMETHODCALLTYPE EndEnumeration() override {
        return guarded(*this, "EndEnumeration", [&]() -> HRESULT {
            std::lock_guard guard(lock_);
            enumeration_.reset();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet** ppQualSet) override {
        return unsupported("GetPropertyQualifierSet", ppQualSet);
    }
    HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject** ppCopy) override {
        return guarded(*this, "Clone", [&]() -> HRESULT {
            if (!ppCopy) return WBEM_E_INVALID_PARAMETER;
            *ppCopy = make_object<ClassObject>(instance_);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR* pstrObjectText) override {
        return unsupported("GetObjectText", pstrObjectText);
    }
    HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject** ppNewClass) override {
        return unsupported("SpawnDerivedClass", ppNewClass);
    }
    HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject** ppNewInstance) override {
        return unsupported("SpawnInstance", ppNewInstance);
    }
    HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override {
        return guarded(*this, "CompareTo", [] { return WBEM_E_NOT_SUPPORTED; });
    }
    HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR wszName, BSTR* pstrClassName) override {
        return guarded(*this, "GetPropertyOrigin", [&]() -> HRESULT {
            if (!wszName || !pstrClassName) return WBEM_E_INVALID_PARAMETER;
            *pstrClassName = nullptr;
            const auto found = find(wszName);
            if (!found) return WBEM_E_NOT_FOUND;
            *pstrClassName = com::allocate_bstr(origin(*found));
            return *pstrClassName ? S_OK : WBEM_E_OUT_OF_MEMORY;
        });
    }
    HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR strAncestor) override {
        return guarded(*this, "InheritsFrom", [&]() -> HRESULT {
            if (!strAncestor) return WBEM_E_INVALID_PARAMETER;
            for (const wchar_t* ancestor : derivation_of(*instance_->definition))
                if (equal_ignoring_case(ancestor, strAncestor)) return S_OK;
            return WBEM_S_FALSE;
        });
    }
    HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, LONG, IWbemClassObject** ppInSignature,
                                        IWbemClassObject** ppOutSignature) override {
        return guarded(*this, "GetMethod", [&]() -> HRESULT {
            if (ppInSignature) *ppInSignature = nullptr;
            if (ppOutSignature) *ppOutSignature = nullptr;
            // The served classes have no methods here.
            return WBEM_E_NOT_FOUND;
        });
    }
    HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override {
        return read_only("PutMethod");
    }
    HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override { return read_only("DeleteMethod"); }
    HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override {
        return guarded(*this, "BeginMethodEnumeration", [] { return S_OK; });
    }
    HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR* pstrName, IWbemClassObject** ppInSignature,
                                         IWbemClassObject** ppOutSignature) override {
        return guarded(*this, "NextMethod", [&]() -> HRESULT {
            if (pstrName) *pstrName = nullptr;
            if (ppInSignature) *ppInSignature = nullptr;
            if (ppOutSignature) *ppOutSignature = nullptr;
            return WBEM_S_NO_MORE_DATA;
        });
    }
    HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override {
        return guarded(*this, "EndMethodEnumeration", [] { return S_OK; });
    }
    HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet** ppQualSet) override {
        return unsupported("GetMethodQualifierSet", ppQualSet);
    }
    HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR* pstrClassName) override {
        return guarded(*this, "GetMethodOrigin", [&]() -> HRESULT {
            if (pstrClassName) *pstrClassName = nullptr;
            return WBEM_E_NOT_FOUND;
        });
    }

protected:
    void discard() override {
        std::lock_guard guard(lock_);
        instance_.reset();
        system_.reset();
    }

private:
    struct Found {
        const Instance* instance;
        int index;
    };
    struct Enumeration {
        LONG flags;
        std::size_t position;
    };

    std::optional<Found> find(std::wstring_view name) const {
        if (int i = property_index(*system_->definition, name); i >= 0) return Found{system_.get(), i};
        if (int i = property_index(*instance_->definition, name); i >= 0) return Found{instance_.get(), i};
        return std::nullopt;
    }
    // The properties in the enumeration's order: the system properties, then the class's.
    std::size_t property_count() const { return system_->values.size() + instance_->values.size(); }
    Found at(std::size_t i) const {
        const std::size_t system_count = system_->values.size();
        return i < system_count ? Found{system_.get(), static_cast<int>(i)}
                                : Found{instance_.get(), static_cast<int>(i - system_count)};
    }
    bool is_system(const Found& f) const { return f.instance == system_.get(); }
    const wchar_t* origin(const Found& f) const {
        return origin_of(*f.instance->definition, f.instance->definition->properties[f.index]);
    }
    LONG flavor(const Found& f) const {
        if (is_system(f)) return WBEM_FLAVOR_ORIGIN_SYSTEM;
        return equal_ignoring_case(origin(f), instance_->definition->name) ? WBEM_FLAVOR_ORIGIN_LOCAL
                                                                           : WBEM_FLAVOR_ORIGIN_PROPAGATED;
    }
    bool listed(const Found& f, LONG flags) const {
        const PropertyDefinition& p = f.instance->definition->properties[f.index];
        if ((flags & WBEM_FLAG_KEYS_ONLY) && (is_system(f) || !p.key)) return false;
        if ((flags & WBEM_FLAG_REFS_ONLY) && p.type != wbemCimtypeReference) return false;
        switch (flags & WBEM_MASK_CONDITION_ORIGIN) {
        case WBEM_FLAG_LOCAL_ONLY: return flavor(f) == WBEM_FLAVOR_ORIGIN_LOCAL;
        case WBEM_FLAG_PROPAGATED_ONLY: return flavor(f) == WBEM_FLAVOR_ORIGIN_PROPAGATED;
        case WBEM_FLAG_SYSTEM_ONLY: return is_system(f);
        case WBEM_FLAG_NONSYSTEM_ONLY: return !is_system(f);
        }
        return true;
    }
    // Fills whichever of the outputs were given; none is written when one cannot be made.
    HRESULT describe(const Found& f, BSTR* name, VARIANT* value, CIMTYPE* type, LONG* flavour) const {
        const PropertyDefinition& p = f.instance->definition->properties[f.index];
        BSTR made_name = nullptr;
        if (name) {
            made_name = com::allocate_bstr(p.name);
            if (!made_name) return WBEM_E_OUT_OF_MEMORY;
        }
        if (value) {
            if (FAILED(to_variant(f.instance->values[f.index], p, Door::Com, *value))) {
                SysFreeString(made_name);
                return WBEM_E_OUT_OF_MEMORY;
            }
        }
        if (name) *name = made_name;
        if (type) *type = p.array ? CIMTYPE{p.type} | CIMTYPE{CIM_FLAG_ARRAY} : CIMTYPE{p.type};
        if (flavour) *flavour = flavor(f);
        return S_OK;
    }
    template <class T>
    HRESULT unsupported(const char* method, T** out) {
        return guarded(*this, method, [&]() -> HRESULT {
            if (out) *out = nullptr;
            return WBEM_E_NOT_SUPPORTED;
        });
    }
    HRESULT read_only(const char* method) {
        return guarded(*this, method, [] { return WBEM_E_ACCESS_DENIED; });
    }

    std::mutex lock_;
    std::shared_ptr<const Instance> instance_;
    std::shared_ptr<const Instance> system_;
    std::optional<Enumeration> enumeration_;
};

// ---- IEnumWbemClassObject

const com::InterfaceMethods kEnumMethods{"IEnumWbemClassObject", false,
                                         {"Reset", "Next", "NextAsync", "Clone", "Skip"}};

class ClassObjectEnum final : public com::Object<IEnumWbemClassObject> {
public:
    ClassObjectEnum(std::shared_ptr<const Instances> instances, bool forward_only, HRESULT failure = S_OK,
                    std::size_t position = 0)
        : Object("IEnumWbemClassObject", IID_IEnumWbemClassObject),
          instances_(std::move(instances)),
          forward_only_(forward_only),
          failure_(failure),
          position_(position) {}

    HRESULT STDMETHODCALLTYPE Reset() override {
        return guarded(*this, "Reset", [&]() -> HRESULT {
            // A forward-only enumerator keeps no objects it has handed out to go back to.
            if (forward_only_) return WBEM_E_INVALID_OPERATION;
            std::lock_guard guard(lock_);
            position_ = 0;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Next(LONG lTimeout, ULONG uCount, IWbemClassObject** apObjects,
                                   ULONG* puReturned) override {
        // Cleared whatever the outcome, a fault's included.
        if (puReturned) *puReturned = 0;
        return guarded(*this, "Next", [&]() -> HRESULT {
            if (!puReturned || !apObjects || (lTimeout < 0 && lTimeout != WBEM_INFINITE))
                return WBEM_E_INVALID_PARAMETER;
            *puReturned = 0;
            if (FAILED(failure_)) return failure_;
            std::lock_guard guard(lock_);
            ULONG fetched = 0;
            // The results are all at hand, so no wait, however short, runs out before them.
            while (fetched < uCount && position_ < instances_->size()) {
                apObjects[fetched++] = make_object<ClassObject>((*instances_)[position_]);
                ++position_;
            }
            *puReturned = fetched;
            return fetched == uCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
        });
    }
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override {
        return guarded(*this, "NextAsync", [] { return WBEM_E_NOT_SUPPORTED; });
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject** ppEnum) override {
        return guarded(*this, "Clone", [&]() -> HRESULT {
            if (!ppEnum) return WBEM_E_INVALID_PARAMETER;
            *ppEnum = nullptr;
            if (forward_only_) return WBEM_E_INVALID_OPERATION;
            std::lock_guard guard(lock_);
            *ppEnum = make_object<ClassObjectEnum>(instances_, false, failure_, position_);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Skip(LONG lTimeout, ULONG nCount) override {
        return guarded(*this, "Skip", [&]() -> HRESULT {
            if (lTimeout < 0 && lTimeout != WBEM_INFINITE) return WBEM_E_INVALID_PARAMETER;
            if (FAILED(failure_)) return failure_;
            std::lock_guard guard(lock_);
            const std::size_t left = instances_->size() - position_;
            if (nCount > left) {
                position_ = instances_->size();
                return WBEM_S_FALSE;
            }
            position_ += nCount;
            return WBEM_S_NO_ERROR;
        });
    }

protected:
    void discard() override {
        std::lock_guard guard(lock_);
        instances_.reset();
    }

private:
    std::mutex lock_;
    std::shared_ptr<const Instances> instances_;
    bool forward_only_;
    HRESULT failure_;
    std::size_t position_;
};

// ---- IWbemServices

constexpr LONG kEnumFlags = WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_NO_ERROR_OBJECT |
                            WBEM_FLAG_SEND_STATUS | WBEM_FLAG_ENSURE_LOCATABLE | WBEM_FLAG_DIRECT_READ |
                            WBEM_FLAG_USE_AMENDED_QUALIFIERS | WBEM_FLAG_BIDIRECTIONAL;
constexpr LONG kGetObjectFlags =
    WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_USE_AMENDED_QUALIFIERS | WBEM_FLAG_DIRECT_READ;

const com::InterfaceMethods kServicesMethods{
    "IWbemServices",
    false,
    {"OpenNamespace", "CancelAsyncCall", "QueryObjectSink", "GetObject", "GetObjectAsync", "PutClass",
     "PutClassAsync", "DeleteClass", "DeleteClassAsync", "CreateClassEnum", "CreateClassEnumAsync",
     "PutInstance", "PutInstanceAsync", "DeleteInstance", "DeleteInstanceAsync", "CreateInstanceEnum",
     "CreateInstanceEnumAsync", "ExecQuery", "ExecQueryAsync", "ExecNotificationQuery",
     "ExecNotificationQueryAsync", "ExecMethod", "ExecMethodAsync"}};

class Services final : public com::Object<IWbemServices> {
public:
    Services() : Object("IWbemServices", IID_IWbemServices) {}

    HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices** ppWorkingNamespace,
                                            IWbemCallResult** ppResult) override {
        return guarded(*this, "OpenNamespace", [&]() -> HRESULT {
            if (ppWorkingNamespace) *ppWorkingNamespace = nullptr;
            if (ppResult) *ppResult = nullptr;
            // No namespace below the served ones is modelled.
            return WBEM_E_INVALID_NAMESPACE;
        });
    }
    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override { return none("CancelAsyncCall"); }
    HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink** ppResponseHandler) override {
        return guarded(*this, "QueryObjectSink", [&]() -> HRESULT {
            if (ppResponseHandler) *ppResponseHandler = nullptr;
            return WBEM_E_NOT_SUPPORTED;
        });
    }
    HRESULT STDMETHODCALLTYPE GetObject(const BSTR strObjectPath, LONG lFlags, IWbemContext*,
                                        IWbemClassObject** ppObject, IWbemCallResult** ppCallResult) override {
        // Cleared whatever the outcome, a fault's included.
        if (ppObject) *ppObject = nullptr;
        if (ppCallResult) *ppCallResult = nullptr;
        return guarded(*this, "GetObject", [&]() -> HRESULT {
            if (ppObject) *ppObject = nullptr;
            if (ppCallResult) *ppCallResult = nullptr;
            if (lFlags & ~kGetObjectFlags) return WBEM_E_INVALID_PARAMETER;
            // The call result of a semisynchronous call is not modelled: every call completes.
            if (lFlags & WBEM_FLAG_RETURN_IMMEDIATELY) return WBEM_E_NOT_SUPPORTED;
            // A null path asks for an empty class to derive from, which is not modelled.
            if (!strObjectPath || !*strObjectPath) return WBEM_E_NOT_SUPPORTED;
            std::shared_ptr<const Instance> instance;
            if (HRESULT hr = find_object(com::bstr_text(strObjectPath), nullptr, instance); FAILED(hr)) return hr;
            if (ppObject) *ppObject = make_object<ClassObject>(std::move(instance));
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return none("GetObjectAsync");
    }
    HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult** r) override {
        return refused("PutClass", r);
    }
    HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override {
        return none("PutClassAsync");
    }
    HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*, IWbemCallResult** r) override {
        return refused("DeleteClass", r);
    }
    HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return none("DeleteClassAsync");
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject** ppEnum) override {
        return guarded(*this, "CreateClassEnum", [&]() -> HRESULT {
            if (ppEnum) *ppEnum = nullptr;
            // Class objects are not modelled.
            return WBEM_E_NOT_SUPPORTED;
        });
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return none("CreateClassEnumAsync");
    }
    HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult** r) override {
        return refused("PutInstance", r);
    }
    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override {
        return none("PutInstanceAsync");
    }
    HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, LONG, IWbemContext*, IWbemCallResult** r) override {
        return refused("DeleteInstance", r);
    }
    HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return none("DeleteInstanceAsync");
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR strFilter, LONG lFlags, IWbemContext*,
                                                 IEnumWbemClassObject** ppEnum) override {
        // Cleared whatever the outcome, a fault's included.
        if (ppEnum) *ppEnum = nullptr;
        return guarded(*this, "CreateInstanceEnum", [&]() -> HRESULT {
            if (!ppEnum) return WBEM_E_INVALID_PARAMETER;
            *ppEnum = nullptr;
            if ((lFlags & ~(kEnumFlags | WBEM_FLAG_SHALLOW)) || com::bstr_text(strFilter).empty())
                return WBEM_E_INVALID_PARAMETER;
            Query query;
            query.class_name = std::wstring(com::bstr_text(strFilter));
            return answer(&query, lFlags, ppEnum);
        });
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return none("CreateInstanceEnumAsync");
    }
    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags,
                                        IWbemContext*, IEnumWbemClassObject** ppEnum) override {
        // Cleared whatever the outcome, a fault's included.
        if (ppEnum) *ppEnum = nullptr;
        return guarded(*this, "ExecQuery", [&]() -> HRESULT {
            if (!ppEnum) return WBEM_E_INVALID_PARAMETER;
            *ppEnum = nullptr;
            if ((lFlags & ~kEnumFlags) || com::bstr_text(strQuery).empty()) return WBEM_E_INVALID_PARAMETER;
            if (!equal_ignoring_case(com::bstr_text(strQueryLanguage), L"WQL")) return WBEM_E_INVALID_QUERY_TYPE;
            const auto query = parse_query(com::bstr_text(strQuery));
            return answer(query ? &*query : nullptr, lFlags, ppEnum);
        });
    }
    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return none("ExecQueryAsync");
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                                    IEnumWbemClassObject** ppEnum) override {
        return guarded(*this, "ExecNotificationQuery", [&]() -> HRESULT {
            if (ppEnum) *ppEnum = nullptr;
            return WBEM_E_NOT_SUPPORTED;
        });
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                                         IWbemObjectSink*) override {
        return none("ExecNotificationQueryAsync");
    }
    HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                         IWbemClassObject** ppOutParams, IWbemCallResult** ppCallResult) override {
        return guarded(*this, "ExecMethod", [&]() -> HRESULT {
            if (ppOutParams) *ppOutParams = nullptr;
            if (ppCallResult) *ppCallResult = nullptr;
            return WBEM_E_NOT_SUPPORTED;
        });
    }
    HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                              IWbemObjectSink*) override {
        return none("ExecMethodAsync");
    }

private:
    // Asynchronous calls, which need a sink in the program's process, are not modelled.
    HRESULT none(const char* method) {
        return guarded(*this, method, [] { return WBEM_E_NOT_SUPPORTED; });
    }
    // The served classes are computed from the machine: nothing is written through WMI.
    HRESULT refused(const char* method, IWbemCallResult** result) {
        return guarded(*this, method, [&]() -> HRESULT {
            if (result) *result = nullptr;
            return WBEM_E_ACCESS_DENIED;
        });
    }
    // `query` null: text that is no query.
    static HRESULT answer(const Query* query, LONG flags, IEnumWbemClassObject** out) {
        std::shared_ptr<const Instances> instances;
        const HRESULT hr = query ? run_query(*query, instances) : WBEM_E_INVALID_QUERY;
        const bool forward_only = flags & WBEM_FLAG_FORWARD_ONLY;
        if (FAILED(hr)) {
            if (!(flags & WBEM_FLAG_RETURN_IMMEDIATELY)) return hr;
            *out = make_object<ClassObjectEnum>(std::make_shared<const Instances>(), forward_only, hr);
            return S_OK;
        }
        *out = make_object<ClassObjectEnum>(std::move(instances), forward_only);
        return S_OK;
    }
};

// ---- IWbemLocator

const com::InterfaceMethods kLocatorMethods{"IWbemLocator", false, {"ConnectServer"}};

// `\\server\namespace` or a namespace alone, either slash.
void split_resource(std::wstring_view resource, std::wstring_view& server, std::wstring_view& name_space) {
    server = {};
    name_space = resource;
    if (resource.size() >= 2 && (resource[0] == L'\\' || resource[0] == L'/') && resource[1] == resource[0]) {
        resource.remove_prefix(2);
        const std::size_t end = resource.find_first_of(L"\\/");
        server = resource.substr(0, end);
        name_space = end == std::wstring_view::npos ? std::wstring_view() : resource.substr(end + 1);
    }
}

class Locator final : public com::Object<IWbemLocator> {
public:
    Locator() : Object("IWbemLocator", IID_IWbemLocator) {}

    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource, const BSTR strUser,
                                            const BSTR strPassword, const BSTR, LONG lSecurityFlags, const BSTR,
                                            IWbemContext*, IWbemServices** ppNamespace) override {
        // Cleared whatever the outcome, a fault's included.
        if (ppNamespace) *ppNamespace = nullptr;
        return guarded(*this, "ConnectServer", [&]() -> HRESULT {
            if (!ppNamespace) return WBEM_E_INVALID_PARAMETER;
            *ppNamespace = nullptr;
            if (lSecurityFlags != 0 && lSecurityFlags != WBEM_FLAG_CONNECT_USE_MAX_WAIT)
                return WBEM_E_INVALID_PARAMETER;
            std::wstring_view server, name_space;
            split_resource(com::bstr_text(strNetworkResource), server, name_space);
            // Unlike the scripting locator's, this one has no default namespace.
            if (name_space.empty()) return WBEM_E_INVALID_NAMESPACE;
            if (HRESULT hr = connect(server, name_space, com::bstr_text(strUser), com::bstr_text(strPassword));
                FAILED(hr))
                return hr;
            // The connection sets the process's default call security when it had none.
            com::settle_call_security();
            *ppNamespace = make_object<Services>();
            return WBEM_S_NO_ERROR;
        });
    }
};

}  // namespace

IUnknown* make_wbem_locator() { return make_object<Locator>()->unknown(); }

}  // namespace winsim::wmi
