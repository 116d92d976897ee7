// Safe arrays through the Windows API alone: the descriptor's layout, bounds and indices,
// elements copied in and out as their type asks, locks, copies, and VARIANTs that hold them.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// An object that only counts its references, to see who takes and drops them.
struct Counted : IUnknown {
    ULONG references = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown) return E_NOINTERFACE;
        *out = this;
        ++references;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
};

std::wstring text_of(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : L"(null)"; }

TEST(SafeArray, DescribesEachElementTypeInItsDescriptor) {
    struct Case {
        VARTYPE vt;
        ULONG size;
        USHORT type_flag;  // the one of FADF_BSTR, _VARIANT, _UNKNOWN, _DISPATCH it carries, or none
    };
    const Case cases[] = {
        {VT_UI1, 1, 0},
        {VT_BOOL, sizeof(VARIANT_BOOL), 0},
        {VT_I4, 4, 0},
        {VT_R8, 8, 0},
        {VT_BSTR, sizeof(BSTR), FADF_BSTR},
        {VT_VARIANT, sizeof(VARIANT), FADF_VARIANT},
        {VT_UNKNOWN, sizeof(IUnknown*), FADF_UNKNOWN},
        {VT_DISPATCH, sizeof(IDispatch*), FADF_DISPATCH},
    };
    constexpr USHORT kTypeFlags = FADF_BSTR | FADF_VARIANT | FADF_UNKNOWN | FADF_DISPATCH | FADF_RECORD;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vt);
        SAFEARRAY* array = SafeArrayCreateVector(c.vt, 0, 3);
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->cDims, 1);
        EXPECT_EQ(array->cbElements, c.size);
        EXPECT_EQ(array->fFeatures & kTypeFlags, c.type_flag);
        EXPECT_EQ(array->cLocks, 0u);
        EXPECT_NE(array->pvData, nullptr);
        EXPECT_EQ(array->rgsabound[0].cElements, 3u);
        EXPECT_EQ(SafeArrayGetDim(array), 1u);
        EXPECT_EQ(SafeArrayGetElemsize(array), c.size);
        VARTYPE vt = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
        EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    }
}

TEST(SafeArray, RefusesTypesAndShapesItCannotHold) {
    SAFEARRAYBOUND bound{2, 0};
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4 | VT_BYREF, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
}

// The first bound given is the first index, the one that varies fastest in memory, and
// dimension 1 of the bound functions; the descriptor lists the bounds the other way round.
TEST(SafeArray, LaysOutDimensionsAsWindowsDoes) {
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, -1}};
    SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->cDims, 2);
    EXPECT_EQ(array->rgsabound[0].cElements, 2u);
    EXPECT_EQ(array->rgsabound[0].lLbound, -1);
    EXPECT_EQ(array->rgsabound[1].cElements, 3u);
    EXPECT_EQ(array->rgsabound[1].lLbound, 1);
    struct Bound {
        UINT dimension;
        HRESULT result;
        LONG lower, upper;
    };
    const Bound expected[] = {
        {1, S_OK, 1, 3}, {2, S_OK, -1, 0}, {0, DISP_E_BADINDEX, 0, 0}, {3, DISP_E_BADINDEX, 0, 0}};
    for (const Bound& b : expected) {
        SCOPED_TRACE(b.dimension);
        LONG lower = 0, upper = 0;
        EXPECT_EQ(SafeArrayGetLBound(array, b.dimension, &lower), b.result);
        EXPECT_EQ(SafeArrayGetUBound(array, b.dimension, &upper), b.result);
        if (b.result == S_OK) {
            EXPECT_EQ(lower, b.lower);
            EXPECT_EQ(upper, b.upper);
        }
    }
    EXPECT_EQ(SafeArrayGetLBound(array, 1, nullptr), E_INVALIDARG);

    for (LONG j = -1; j <= 0; ++j)
        for (LONG i = 1; i <= 3; ++i) {
            LONG at[2] = {i, j};
            LONG value = 10 * i + j;
            ASSERT_EQ(SafeArrayPutElement(array, at, &value), S_OK);
        }
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
    EXPECT_EQ(array->cLocks, 1u);
    for (LONG j = -1; j <= 0; ++j)
        for (LONG i = 1; i <= 3; ++i) EXPECT_EQ(data[(i - 1) + (j + 1) * 3], 10 * i + j) << i << "," << j;
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);

    struct Index {
        LONG i, j;
    };
    for (const Index& bad : {Index{0, 0}, Index{4, 0}, Index{1, -2}, Index{1, 1}}) {
        LONG at[2] = {bad.i, bad.j};
        LONG value = 7;
        EXPECT_EQ(SafeArrayPutElement(array, at, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetElement(array, at, &value), DISP_E_BADINDEX);
        EXPECT_EQ(value, 7);
    }
    LONG at[2] = {2, 0};
    LONG value = 0;
    EXPECT_EQ(SafeArrayGetElement(array, at, &value), S_OK);
    EXPECT_EQ(value, 20);
    EXPECT_EQ(SafeArrayGetElement(array, nullptr, &value), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetElement(array, at, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, CopiesStringsInAndOut) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 5, 2);
    ASSERT_NE(array, nullptr);
    BSTR given = SysAllocString(L"Name");
    LONG at = 5;
    ASSERT_EQ(SafeArrayPutElement(array, &at, given), S_OK);
    SysFreeString(given);  // the array holds a copy of its own
    BSTR replaced = SysAllocString(L"Domain");
    ASSERT_EQ(SafeArrayPutElement(array, &at, replaced), S_OK);
    SysFreeString(replaced);

    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array, &at, &out), S_OK);
    EXPECT_EQ(text_of(out), L"Domain");
    BSTR* held = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&held)), S_OK);
    EXPECT_NE(held[0], out);
    EXPECT_EQ(held[1], nullptr);
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    SysFreeString(out);

    at = 6;
    BSTR empty = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(SafeArrayGetElement(array, &at, &empty), S_OK);
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(SafeArrayPutElement(array, &at, nullptr), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, TakesAndDropsInterfaceReferences) {
    Counted object;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    ASSERT_NE(array, nullptr);
    LONG at = 0;
    ASSERT_EQ(SafeArrayPutElement(array, &at, static_cast<IUnknown*>(&object)), S_OK);
    EXPECT_EQ(object.references, 2u);
    at = 1;
    ASSERT_EQ(SafeArrayPutElement(array, &at, static_cast<IUnknown*>(&object)), S_OK);
    EXPECT_EQ(object.references, 3u);
    ASSERT_EQ(SafeArrayPutElement(array, &at, nullptr), S_OK);  // the one replaced is released
    EXPECT_EQ(object.references, 2u);

    IUnknown* out = nullptr;
    at = 0;
    ASSERT_EQ(SafeArrayGetElement(array, &at, &out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown*>(&object));
    EXPECT_EQ(object.references, 3u);
    out->Release();

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
    EXPECT_EQ(object.references, 3u);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(object.references, 1u);
}

TEST(SafeArray, CopiesVariantsDeeply) {
    SAFEARRAY* inner = SafeArrayCreateVector(VT_BSTR, 0, 1);
    ASSERT_NE(inner, nullptr);
    LONG at = 0;
    BSTR word = SysAllocString(L"nested");
    ASSERT_EQ(SafeArrayPutElement(inner, &at, word), S_OK);
    SysFreeString(word);

    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    ASSERT_NE(outer, nullptr);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"text");
    ASSERT_EQ(SafeArrayPutElement(outer, &at, &v), S_OK);
    VariantClear(&v);
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = inner;  // the variant owns it now
    at = 1;
    ASSERT_EQ(SafeArrayPutElement(outer, &at, &v), S_OK);
    EXPECT_EQ(VariantClear(&v), S_OK);  // the element is a copy: this destroys only `inner`

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(outer, &copy), S_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(SafeArrayDestroy(outer), S_OK);

    VARIANT out;
    VariantInit(&out);
    at = 0;
    ASSERT_EQ(SafeArrayGetElement(copy, &at, &out), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(text_of(out.bstrVal), L"text");
    VariantClear(&out);
    at = 1;
    ASSERT_EQ(SafeArrayGetElement(copy, &at, &out), S_OK);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_BSTR);
    BSTR nested = nullptr;
    at = 0;
    ASSERT_EQ(SafeArrayGetElement(out.parray, &at, &nested), S_OK);
    EXPECT_EQ(text_of(nested), L"nested");
    SysFreeString(nested);
    VariantClear(&out);
    at = 2;
    ASSERT_EQ(SafeArrayGetElement(copy, &at, &out), S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(SafeArray, ALockedArrayIsNotDestroyed) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 1);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayLock(array), S_OK);
    EXPECT_EQ(SafeArrayLock(array), S_OK);
    EXPECT_EQ(array->cLocks, 2u);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_ARRAY | VT_BSTR;
    holder.parray = array;
    EXPECT_EQ(VariantClear(&holder), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(holder.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(SafeArrayUnlock(array), S_OK);
    EXPECT_EQ(SafeArrayUnlock(array), S_OK);
    EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
    EXPECT_EQ(array->cLocks, 0u);
    EXPECT_EQ(VariantClear(&holder), S_OK);
    EXPECT_EQ(holder.vt, VT_EMPTY);
}

TEST(SafeArray, VariantCopyCopiesTheArray) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BOOL, 0, 2);
    ASSERT_NE(array, nullptr);
    LONG at = 1;
    VARIANT_BOOL yes = VARIANT_TRUE;
    ASSERT_EQ(SafeArrayPutElement(array, &at, &yes), S_OK);
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_ARRAY | VT_BOOL;
    source.parray = array;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    ASSERT_EQ(copy.vt, VT_ARRAY | VT_BOOL);
    EXPECT_NE(copy.parray, array);
    EXPECT_EQ(VariantClear(&source), S_OK);
    VARIANT_BOOL out = VARIANT_FALSE;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &at, &out), S_OK);
    EXPECT_EQ(out, VARIANT_TRUE);
    EXPECT_EQ(VariantClear(&copy), S_OK);
}

}  // namespace
