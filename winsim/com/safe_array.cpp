#include "winsim/com/safe_array.h"

#include "winsim/com/bstr.h"
#include "winsim/com/variant.h"
#include "winsim/kernel/resources.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace winsim::com {

namespace {

// What the descriptor said when the array was made, kept where the caller has no pointer to.
struct Hidden {
    VARTYPE vt;
    USHORT dims;
    USHORT features;
    ULONG element_size;
    ULONG locks;
    void* data;
    std::size_t count;
    SAFEARRAYBOUND* bounds;  // as in the descriptor, left-most dimension first
};

constexpr std::size_t kHeader = (sizeof(Hidden) + 15) / 16 * 16;
// Before each descriptor: the interface's IID (FADF_HAVEIID), or the element type in its last
// four bytes (FADF_HAVEVARTYPE), where Windows keeps them.
constexpr std::size_t kPrefix = 16;
// Windows counts an array's bytes in 32 bits; the cap keeps every offset in a signed one.
constexpr std::size_t kMaxBytes = 0x7FFFFFFF;
// VARIANT elements may hold arrays; a deeper nest than this is refused rather than recursed.
constexpr int kMaxNesting = 32;
// The lock count's field is a ULONG, but Windows' wire form keeps only its low word.
constexpr ULONG kMaxLocks = 0xFFFF;

std::recursive_mutex& arrays_lock() {
    static std::recursive_mutex lock;
    return lock;
}

thread_local int nesting = 0;

std::size_t descriptor_bytes(USHORT dims) {
    return offsetof(SAFEARRAY, rgsabound) + std::size_t{dims} * sizeof(SAFEARRAYBOUND);
}
BYTE* block_of(SAFEARRAY* array) { return reinterpret_cast<BYTE*>(array) - kPrefix - kHeader; }
Hidden& hidden(SAFEARRAY* array) { return *reinterpret_cast<Hidden*>(block_of(array)); }
resources::Id id_of(SAFEARRAY* array) { return reinterpret_cast<resources::Id>(array); }

ULONG size_of(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8: return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    }
    return 0;
}

USHORT features_of(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    case VT_UNKNOWN: return FADF_HAVEIID | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEIID | FADF_DISPATCH;
    }
    return FADF_HAVEVARTYPE;
}

const char* type_name(VARTYPE vt) {
    switch (vt) {
    case VT_I1: return "VT_I1";
    case VT_UI1: return "VT_UI1";
    case VT_I2: return "VT_I2";
    case VT_UI2: return "VT_UI2";
    case VT_BOOL: return "VT_BOOL";
    case VT_I4: return "VT_I4";
    case VT_UI4: return "VT_UI4";
    case VT_INT: return "VT_INT";
    case VT_UINT: return "VT_UINT";
    case VT_R4: return "VT_R4";
    case VT_ERROR: return "VT_ERROR";
    case VT_R8: return "VT_R8";
    case VT_CY: return "VT_CY";
    case VT_DATE: return "VT_DATE";
    case VT_I8: return "VT_I8";
    case VT_BSTR: return "VT_BSTR";
    case VT_UNKNOWN: return "VT_UNKNOWN";
    case VT_DISPATCH: return "VT_DISPATCH";
    case VT_VARIANT: return "VT_VARIANT";
    }
    return "VT_?";
}

BYTE* element_at(const Hidden& h, std::size_t index) { return static_cast<BYTE*>(h.data) + index * h.element_size; }

// The element's position, or none when an index is outside its dimension's bounds.
bool position_of(const Hidden& h, const LONG* indices, std::size_t& position) {
    std::size_t stride = 1;
    position = 0;
    // indices[0] goes with the right-most dimension, the last bound in the descriptor.
    for (USHORT i = 0; i < h.dims; ++i) {
        const SAFEARRAYBOUND& b = h.bounds[h.dims - 1 - i];
        const int64_t offset = int64_t{indices[i]} - b.lLbound;
        if (offset < 0 || offset >= int64_t{b.cElements}) return false;
        position += static_cast<std::size_t>(offset) * stride;
        stride *= b.cElements;
    }
    return true;
}

void free_element(VARTYPE vt, BYTE* element) {
    switch (vt) {
    case VT_BSTR: {
        BSTR text;
        std::memcpy(&text, element, sizeof text);
        if (text) SysFreeString(text);  // a foreign one is reported there, not freed
        break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* object;
        std::memcpy(&object, element, sizeof object);
        if (object) object->Release();
        break;
    }
    case VT_VARIANT: clear_variant(*reinterpret_cast<VARIANT*>(element)); break;
    }
}

// Copies one element into empty storage `to`; nothing is left there on failure.
HRESULT copy_element(VARTYPE vt, const BYTE* from, BYTE* to, std::size_t size) {
    switch (vt) {
    case VT_BSTR: {
        BSTR text;
        std::memcpy(&text, from, sizeof text);
        BSTR copy = nullptr;
        if (text) {
            const auto bytes = bstr_bytes(text);
            if (!bytes) return E_INVALIDARG;
            copy = allocate_bstr(text, *bytes);
            if (!copy) return E_OUTOFMEMORY;
        }
        std::memcpy(to, &copy, sizeof copy);
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* object;
        std::memcpy(&object, from, sizeof object);
        if (object) object->AddRef();
        std::memcpy(to, &object, sizeof object);
        return S_OK;
    }
    case VT_VARIANT: {
        VARIANT* out = reinterpret_cast<VARIANT*>(to);
        VariantInit(out);
        return copy_variant(*out, *reinterpret_cast<const VARIANT*>(from));
    }
    }
    std::memcpy(to, from, size);
    return S_OK;
}

// The array's hidden record when it is a live one of winsim's whose descriptor the caller left
// as made; the caller holds arrays_lock().
Hidden* intact(SAFEARRAY* array) {
    if (!array || !resources::is_live(resources::Kind::SafeArray, id_of(array))) return nullptr;
    Hidden& h = hidden(array);
    if (array->cDims != h.dims || array->fFeatures != h.features || array->cbElements != h.element_size ||
        array->cLocks != h.locks || array->pvData != h.data)
        return nullptr;
    if (std::memcmp(array->rgsabound, h.bounds, h.dims * sizeof(SAFEARRAYBOUND)) != 0) return nullptr;
    return &h;
}

// Frees the storage of an array already out of the account; its elements were freed first.
void free_storage(SAFEARRAY* array) {
    std::free(hidden(array).data);
    std::free(block_of(array));
}

}  // namespace

bool is_array_element_type(VARTYPE vt) { return size_of(vt) != 0; }

SAFEARRAY* create_array(VARTYPE vt, std::span<const SAFEARRAYBOUND> bounds) {
    const ULONG element_size = size_of(vt);
    if (!element_size || bounds.empty() || bounds.size() > std::numeric_limits<USHORT>::max()) return nullptr;
    std::size_t count = 1;
    for (const SAFEARRAYBOUND& b : bounds) {
        // Every index and the upper bound GetUBound gives must be a LONG.
        const int64_t upper = int64_t{b.lLbound} + b.cElements - 1;
        if (upper > std::numeric_limits<LONG>::max() || upper < std::numeric_limits<LONG>::min()) return nullptr;
        if (b.cElements == 0) count = 0;
        else if (count && count > kMaxBytes / element_size / b.cElements) return nullptr;
        else count *= b.cElements;
    }
    const USHORT dims = static_cast<USHORT>(bounds.size());
    const std::size_t shadow_offset = kHeader + kPrefix + descriptor_bytes(dims);
    BYTE* block = static_cast<BYTE*>(std::calloc(1, shadow_offset + dims * sizeof(SAFEARRAYBOUND)));
    if (!block) return nullptr;
    // Never a null pvData, even for no elements: callers test it after SafeArrayAccessData.
    void* data = std::calloc(count ? count : 1, element_size);
    if (!data) {
        std::free(block);
        return nullptr;
    }
    SAFEARRAY* array = reinterpret_cast<SAFEARRAY*>(block + kHeader + kPrefix);
    Hidden* h = new (block) Hidden{vt, dims, features_of(vt), element_size, 0, data, count,
                                   reinterpret_cast<SAFEARRAYBOUND*>(block + shadow_offset)};
    array->cDims = dims;
    array->fFeatures = h->features;
    array->cbElements = element_size;
    array->cLocks = 0;
    array->pvData = data;
    for (USHORT i = 0; i < dims; ++i) array->rgsabound[dims - 1 - i] = bounds[i];
    std::memcpy(h->bounds, array->rgsabound, dims * sizeof(SAFEARRAYBOUND));
    BYTE* prefix = block + kHeader;
    if (h->features & FADF_HAVEIID) {
        const IID& iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
        std::memcpy(prefix, &iid, sizeof iid);
    } else {
        const DWORD type = vt;
        std::memcpy(prefix + kPrefix - sizeof type, &type, sizeof type);
    }
    try {
        resources::acquire(resources::Kind::SafeArray, id_of(array),
                           std::to_string(count) + " " + type_name(vt) + " elements");
    } catch (...) {
        // An unaccounted array could not be told from a foreign one: none is handed out.
        std::free(data);
        std::free(block);
        return nullptr;
    }
    return array;
}

HRESULT destroy_array(SAFEARRAY* array) {
    if (!array) return S_OK;
    std::lock_guard guard(arrays_lock());
    Hidden* h = intact(array);
    if (!h) return E_INVALIDARG;
    if (h->locks) return DISP_E_ARRAYISLOCKED;
    // Out of the account first, so an element that leads back to the array finds it gone.
    resources::release(resources::Kind::SafeArray, id_of(array));
    if (h->vt == VT_BSTR || h->vt == VT_VARIANT || h->vt == VT_UNKNOWN || h->vt == VT_DISPATCH)
        for (std::size_t i = 0; i < h->count; ++i) free_element(h->vt, element_at(*h, i));
    free_storage(array);
    return S_OK;
}

HRESULT copy_array(SAFEARRAY* array, SAFEARRAY*& copy) {
    copy = nullptr;
    if (!array) return S_OK;
    std::lock_guard guard(arrays_lock());
    const Hidden* h = intact(array);
    if (!h) return E_INVALIDARG;
    if (nesting >= kMaxNesting) return E_INVALIDARG;
    std::vector<SAFEARRAYBOUND> bounds(h->bounds, h->bounds + h->dims);
    std::reverse(bounds.begin(), bounds.end());
    SAFEARRAY* made = create_array(h->vt, bounds);
    if (!made) return E_OUTOFMEMORY;
    ++nesting;
    HRESULT hr = S_OK;
    for (std::size_t i = 0; i < h->count && SUCCEEDED(hr); ++i)
        hr = copy_element(h->vt, element_at(*h, i), element_at(hidden(made), i), h->element_size);
    --nesting;
    if (FAILED(hr)) {
        destroy_array(made);
        return hr;
    }
    copy = made;
    return S_OK;
}

bool is_intact_array(SAFEARRAY* array) {
    std::lock_guard guard(arrays_lock());
    return intact(array) != nullptr;
}

HRESULT array_vartype(SAFEARRAY* array, VARTYPE& vt) {
    std::lock_guard guard(arrays_lock());
    const Hidden* h = intact(array);
    if (!h) return E_INVALIDARG;
    vt = h->vt;
    return S_OK;
}

HRESULT array_bound(SAFEARRAY* array, UINT dimension, bool upper, LONG& bound) {
    std::lock_guard guard(arrays_lock());
    const Hidden* h = intact(array);
    if (!h) return E_INVALIDARG;
    if (dimension < 1 || dimension > h->dims) return DISP_E_BADINDEX;
    // Dimension 1 is the left-most, the first of the bounds SafeArrayCreate was given.
    const SAFEARRAYBOUND& b = h->bounds[h->dims - dimension];
    bound = upper ? static_cast<LONG>(int64_t{b.lLbound} + b.cElements - 1) : b.lLbound;
    return S_OK;
}

UINT array_dimensions(SAFEARRAY* array) {
    std::lock_guard guard(arrays_lock());
    const Hidden* h = intact(array);
    return h ? h->dims : 0;
}

UINT array_element_size(SAFEARRAY* array) {
    std::lock_guard guard(arrays_lock());
    const Hidden* h = intact(array);
    return h ? h->element_size : 0;
}

HRESULT lock_array(SAFEARRAY* array) {
    std::lock_guard guard(arrays_lock());
    Hidden* h = intact(array);
    if (!h) return E_INVALIDARG;
    if (h->locks >= kMaxLocks) return E_UNEXPECTED;
    array->cLocks = ++h->locks;
    return S_OK;
}

HRESULT unlock_array(SAFEARRAY* array) {
    std::lock_guard guard(arrays_lock());
    Hidden* h = intact(array);
    if (!h) return E_INVALIDARG;
    if (h->locks == 0) return E_UNEXPECTED;
    array->cLocks = --h->locks;
    return S_OK;
}

HRESULT get_element(SAFEARRAY* array, const LONG* indices, void* value) {
    std::lock_guard guard(arrays_lock());
    const Hidden* h = intact(array);
    if (!h || !indices || !value) return E_INVALIDARG;
    std::size_t position = 0;
    if (!position_of(*h, indices, position)) return DISP_E_BADINDEX;
    return copy_element(h->vt, element_at(*h, position), static_cast<BYTE*>(value), h->element_size);
}

HRESULT put_element(SAFEARRAY* array, const LONG* indices, void* value) {
    std::lock_guard guard(arrays_lock());
    const Hidden* h = intact(array);
    // A BSTR or an interface is passed itself, and may be null; other types by reference.
    const bool by_value = h && (h->vt == VT_BSTR || h->vt == VT_UNKNOWN || h->vt == VT_DISPATCH);
    if (!h || !indices || (!value && !by_value)) return E_INVALIDARG;
    std::size_t position = 0;
    if (!position_of(*h, indices, position)) return DISP_E_BADINDEX;
    BYTE* element = element_at(*h, position);
    alignas(VARIANT) BYTE made[sizeof(VARIANT)];
    const HRESULT hr = by_value ? copy_element(h->vt, reinterpret_cast<const BYTE*>(&value), made, h->element_size)
                                : copy_element(h->vt, static_cast<const BYTE*>(value), made, h->element_size);
    if (FAILED(hr)) return hr;
    if (h->vt == VT_VARIANT) {
        // The old value is cleared before the new one lands; one that cannot be is left as it was.
        if (const HRESULT cleared = clear_variant(*reinterpret_cast<VARIANT*>(element)); FAILED(cleared)) {
            clear_variant(*reinterpret_cast<VARIANT*>(made));
            return cleared;
        }
    } else {
        free_element(h->vt, element);
    }
    std::memcpy(element, made, h->element_size);
    return S_OK;
}

}  // namespace winsim::com
