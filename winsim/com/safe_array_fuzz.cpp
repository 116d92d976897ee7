// Any shape of array, any change a caller makes to its descriptor, any indices: a changed
// descriptor is refused by every function and nothing is read through it; an index is
// accepted exactly when it lies within its dimension; the array is freed once, whole.
#include "winsim/com/safe_array.h"
#include "winsim/kernel/resources.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = w << 8 | byte();
        return w;
    }
};

// Element types whose elements stay null or empty here, so freeing them calls no export.
constexpr VARTYPE kTypes[] = {VT_UI1, VT_BOOL, VT_I4, VT_R8, VT_BSTR, VT_VARIANT, VT_UNKNOWN, VT_DISPATCH};

bool same(const SAFEARRAY& a, const SAFEARRAY& b, USHORT dims) {
    // Field by field: the padding after cLocks is no part of the descriptor.
    return a.cDims == b.cDims && a.fFeatures == b.fFeatures && a.cbElements == b.cbElements &&
           a.cLocks == b.cLocks && a.pvData == b.pvData &&
           std::memcmp(a.rgsabound, b.rgsabound, dims * sizeof(SAFEARRAYBOUND)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace winsim::com;
    Input in{data, size};
    const VARTYPE vt = kTypes[in.byte() % std::size(kTypes)];
    const unsigned dims = in.byte() % 4 + 1;
    std::vector<SAFEARRAYBOUND> bounds(dims);
    for (SAFEARRAYBOUND& b : bounds) b = {static_cast<ULONG>(in.byte() % 6), static_cast<int8_t>(in.byte())};
    SAFEARRAY* array = create_array(vt, bounds);
    if (!array) std::abort();  // every shape here is small and within a LONG
    const size_t descriptor = offsetof(SAFEARRAY, rgsabound) + dims * sizeof(SAFEARRAYBOUND);
    std::vector<uint8_t> as_made(descriptor);
    std::memcpy(as_made.data(), array, descriptor);
    const SAFEARRAY& made = *reinterpret_cast<const SAFEARRAY*>(as_made.data());

    while (in.more()) {
        // One byte of the descriptor set to a value, or a look at an element.
        const uint8_t what = in.byte();
        if (what & 0x80) {
            const size_t offset = in.byte() % descriptor;
            // pvData is set whole, to another pointer, never to bytes that half point.
            if (offset >= offsetof(SAFEARRAY, pvData) && offset < offsetof(SAFEARRAY, pvData) + sizeof(void*))
                array->pvData = (what & 1) ? static_cast<void*>(&bounds) : made.pvData;
            else
                reinterpret_cast<uint8_t*>(array)[offset] = in.byte();
        }
        const bool intact = same(*array, made, static_cast<USHORT>(dims));
        if (is_intact_array(array) != intact) std::abort();
        VARTYPE type = 0;
        if ((array_vartype(array, type) == S_OK) != intact || (intact && type != vt)) std::abort();
        if ((array_dimensions(array) == dims) != intact) std::abort();
        std::vector<LONG> indices(dims);
        bool inside = true;
        for (unsigned d = 0; d < dims; ++d) {
            indices[d] = static_cast<int8_t>(in.byte());
            const SAFEARRAYBOUND& b = bounds[d];
            inside = inside && indices[d] >= b.lLbound && int64_t{indices[d]} < int64_t{b.lLbound} + b.cElements;
        }
        alignas(VARIANT) uint8_t value[sizeof(VARIANT)] = {};
        const HRESULT got = get_element(array, indices.data(), value);
        if (!intact) {
            if (got != E_INVALIDARG || lock_array(array) != E_INVALIDARG || destroy_array(array) != E_INVALIDARG)
                std::abort();
            continue;
        }
        if (got != (inside ? S_OK : DISP_E_BADINDEX)) std::abort();
        // What came out is null or empty, as every element here is.
        for (uint8_t b : value)
            if (b) std::abort();
    }
    std::memcpy(array, as_made.data(), descriptor);
    if (destroy_array(array) != S_OK || winsim::resources::count(winsim::resources::Kind::SafeArray) != 0)
        std::abort();
    return 0;
}
