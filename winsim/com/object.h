// The common part of winsim's COM objects: IUnknown with tracked counts, the guard every
// method runs under (fault, liveness, no exception out), and IDispatch by name tables.
#pragma once

#include "winsim/com/dispatch_arguments.h"
#include "winsim/com/tracker.h"
#include "winsim/com/variant.h"
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"

#include <objbase.h>
#include <oleauto.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace winsim::com {

// Registers the methods of an interface winsim's objects answer to under the names faults give
// them ("Interface::Method"): `methods`, IUnknown's QueryInterface and, for a dispatch
// interface, IDispatch's four; AddRef and Release cannot fail. One beside each class; the
// names are literals, which the registry keeps views of.
struct InterfaceMethods {
    InterfaceMethods(std::string_view interface, bool dispatch,
                     std::initializer_list<std::string_view> methods) {
        const auto add = [&](std::string_view method, faults::Failure failure) {
            faults::Registration(interface, method, failure);
        };
        for (std::string_view method : methods) add(method, faults::Failure::Possible);
        add("QueryInterface", faults::Failure::Possible);
        if (dispatch) {
            for (std::string_view method : {"GetTypeInfoCount", "GetTypeInfo", "GetIDsOfNames", "Invoke"})
                add(method, faults::Failure::Possible);
        }
        add("AddRef", faults::Failure::Impossible);
        add("Release", faults::Failure::Impossible);
    }
};

// Runs a method body through the entry every exported function takes: an injected fault for
// "Interface::Method" answers first, a released object answers RPC_E_DISCONNECTED, and an
// exception becomes E_OUTOFMEMORY or E_UNEXPECTED with winsim's diagnostic.
template <class Body>
HRESULT guarded(const Tracked& self, std::string_view method, Body&& body) noexcept {
    std::string name;
    try {
        name = std::string(self.interface_name()) + "::" + std::string(method);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return com_call(name, [&]() -> HRESULT {
        if (!self.alive()) return RPC_E_DISCONNECTED;
        return body();
    });
}

// An object that answers exactly IUnknown, IDispatch when Interface is a dispatch interface,
// and Interface itself.
template <class Interface>
class Object : public Interface, public Tracked {
public:
    Object(const char* interface_name, const IID& iid) : Tracked(interface_name), iid_(iid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        return guarded(*this, "QueryInterface", [&]() -> HRESULT {
            if (!ppvObject) return E_POINTER;
            *ppvObject = nullptr;
            const bool dispatch = std::is_base_of_v<IDispatch, Interface>;
            if (riid == IID_IUnknown || riid == iid_ || (dispatch && riid == IID_IDispatch)) {
                add_reference();
                *ppvObject = static_cast<Interface*>(this);
                return S_OK;
            }
            return E_NOINTERFACE;
        });
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_reference(); }
    ULONG STDMETHODCALLTYPE Release() override { return release_reference(); }

    IUnknown* unknown() { return static_cast<Interface*>(this); }

private:
    IID iid_;
};

// The IDispatch part of a scripting object: its members by name, each invoked as a method or
// read as a property with the arguments Invoke was given.
template <class Interface>
class Dispatch : public Object<Interface> {
public:
    using Object<Interface>::Object;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
        return guarded(*this, "GetTypeInfoCount", [&]() -> HRESULT {
            if (!pctinfo) return E_POINTER;
            *pctinfo = 0;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        return guarded(*this, "GetTypeInfo", [&]() -> HRESULT {
            if (!ppTInfo) return E_POINTER;
            *ppTInfo = nullptr;
            return DISP_E_BADINDEX;
        });
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID,
                                            DISPID* rgDispId) override {
        return guarded(*this, "GetIDsOfNames", [&]() -> HRESULT {
            if (!rgszNames || !rgDispId) return E_POINTER;
            // The names after the first would be parameter names, which no member takes.
            HRESULT result = S_OK;
            for (UINT i = 0; i < cNames; ++i) {
                rgDispId[i] = i == 0 ? find_member(members(), rgszNames[i]) : DISPID_UNKNOWN;
                if (rgDispId[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
            }
            return result;
        });
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO*, UINT*) override {
        return guarded(*this, "Invoke", [&]() -> HRESULT {
            if (!(wFlags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
            if (pDispParams && pDispParams->cArgs && !pDispParams->rgvarg) return E_INVALIDARG;
            if (pDispParams && pDispParams->cNamedArgs) return DISP_E_NONAMEDARGS;
            VARIANT result;
            VariantInit(&result);
            const HRESULT outcome = invoke_member(dispIdMember, Arguments(pDispParams), result);
            if (FAILED(outcome)) return outcome;
            if (pVarResult)
                *pVarResult = result;
            else
                clear_variant(result);
            return S_OK;
        });
    }

protected:
    virtual std::span<const Member> members() const = 0;
    // Member `id` with `args` into `result`, which is empty on entry; DISP_E_MEMBERNOTFOUND
    // for an id the object lacks.
    virtual HRESULT invoke_member(DISPID id, const Arguments& args, VARIANT& result) = 0;
};

}  // namespace winsim::com
