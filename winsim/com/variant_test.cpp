// VARIANT answers where winsim chooses: safe arrays it did not make, references to nothing.
#include <oleauto.h>

#include <gtest/gtest.h>

namespace winsim::com {
namespace {

TEST(VariantChoices, ArraysAndNullReferences) {
    struct Case {
        const char* what;
        VARTYPE vt;
        bool null_pointer;
        HRESULT copy, clear, to_text;
    };
    const Case cases[] = {
        {"a null array", VT_ARRAY | VT_I4, true, S_OK, S_OK, DISP_E_TYPEMISMATCH},
        {"an array of VARIANTs, null", VT_ARRAY | VT_VARIANT, true, S_OK, S_OK, DISP_E_TYPEMISMATCH},
        // An array winsim did not make is foreign: left untouched.
        {"an array not made here", VT_ARRAY | VT_BSTR, false, E_INVALIDARG, E_INVALIDARG,
         DISP_E_TYPEMISMATCH},
        {"an array of nothing", VT_ARRAY | VT_EMPTY, true, DISP_E_BADVARTYPE, DISP_E_BADVARTYPE,
         DISP_E_BADVARTYPE},
        {"a reference to nothing", VT_BYREF | VT_I4, true, S_OK, S_OK, E_INVALIDARG},
        {"a reference to a VARIANT, null", VT_BYREF | VT_VARIANT, true, S_OK, S_OK, E_INVALIDARG},
    };
    static long not_an_array = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VARIANT v;
        VariantInit(&v);
        v.vt = c.vt;
        v.byref = c.null_pointer ? nullptr : &not_an_array;
        VARIANT copy;
        VariantInit(&copy);
        EXPECT_EQ(VariantCopy(&copy, &v), c.copy);
        if (c.copy == S_OK) {
            EXPECT_EQ(copy.vt, c.vt);
            EXPECT_EQ(copy.byref, v.byref);
        }
        VARIANT text;
        VariantInit(&text);
        EXPECT_EQ(VariantChangeType(&text, &v, 0, VT_BSTR), c.to_text);
        EXPECT_EQ(text.vt, VT_EMPTY);
        EXPECT_EQ(VariantClear(&v), c.clear);
        EXPECT_EQ(v.vt, c.clear == S_OK ? VARTYPE{VT_EMPTY} : c.vt);
    }
}

TEST(VariantChoices, AReferenceToAReferenceToAVariantIsRefused) {
    VARIANT inner;
    VariantInit(&inner);
    VARIANT held;
    VariantInit(&held);
    held.vt = VT_BYREF | VT_VARIANT;
    held.pvarVal = &inner;
    VARIANT outer;
    VariantInit(&outer);
    outer.vt = VT_BYREF | VT_VARIANT;
    outer.pvarVal = &held;
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(VariantChangeType(&out, &outer, 0, VT_I4), DISP_E_BADVARTYPE);
    // A reference is no target type.
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    EXPECT_EQ(VariantChangeType(&out, &number, 0, VT_BYREF | VT_I4), DISP_E_BADVARTYPE);
}

}  // namespace
}  // namespace winsim::com
