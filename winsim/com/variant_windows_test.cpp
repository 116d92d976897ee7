// VARIANTs: clearing, copying and the conversions between the supported types, through the
// Windows API alone (the expected texts are those of the English (United States) locale).
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

namespace winsim {
namespace {

VARIANT of_type(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}
VARIANT i4(LONG value) {
    VARIANT v = of_type(VT_I4);
    v.lVal = value;
    return v;
}
VARIANT r8(double value, VARTYPE vt = VT_R8) {
    VARIANT v = of_type(vt);
    v.dblVal = value;
    return v;
}
VARIANT boolean(bool value) {
    VARIANT v = of_type(VT_BOOL);
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
VARIANT text(const wchar_t* value) {
    VARIANT v = of_type(VT_BSTR);
    v.bstrVal = SysAllocString(value);
    return v;
}

// By value: mingw-w64 declares the source of VariantChangeType without const.
std::wstring as_text(VARIANT source, HRESULT& result, USHORT flags = 0) {
    VARIANT out;
    VariantInit(&out);
    result = VariantChangeType(&out, &source, flags, VT_BSTR);
    std::wstring s = out.vt == VT_BSTR ? std::wstring(out.bstrVal, SysStringLen(out.bstrVal)) : L"(none)";
    VariantClear(&out);
    return s;
}

TEST(Variant, ConvertsToTextAsWindowsDoes) {
    struct Case {
        const char* what;
        VARIANT value;
        HRESULT result;
        const wchar_t* expected;
    };
    VARIANT i8 = of_type(VT_I8);
    i8.llVal = -9000000000LL;
    VARIANT ui1 = of_type(VT_UI1);
    ui1.bVal = 200;
    VARIANT i2 = of_type(VT_I2);
    i2.iVal = -32768;
    VARIANT ui4 = of_type(VT_UI4);
    ui4.ulVal = 4000000000u;
    const Case cases[] = {
        {"empty", of_type(VT_EMPTY), S_OK, L""},
        {"null", of_type(VT_NULL), DISP_E_TYPEMISMATCH, L"(none)"},
        {"true", boolean(true), S_OK, L"-1"},
        {"false", boolean(false), S_OK, L"0"},
        {"I2", i2, S_OK, L"-32768"},
        {"I4", i4(42), S_OK, L"42"},
        {"UI4", ui4, S_OK, L"4000000000"},
        {"I8", i8, S_OK, L"-9000000000"},
        {"UI1", ui1, S_OK, L"200"},
        {"R8 fraction", r8(2.5), S_OK, L"2.5"},
        {"R8 whole", r8(3.0), S_OK, L"3"},
        {"R8 tiny", r8(1e-20), S_OK, L"1E-20"},
        {"R8 fifteen digits", r8(0.1 + 0.2), S_OK, L"0.3"},
        {"date and time", r8(45000.75, VT_DATE), S_OK, L"03/15/2023 18:00:00"},
        {"date only", r8(2.0, VT_DATE), S_OK, L"01/01/1900"},
        {"time only", r8(0.5, VT_DATE), S_OK, L"12:00:00"},
        {"before 1900", r8(-1.25, VT_DATE), S_OK, L"12/29/1899 06:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT result = E_FAIL;
        EXPECT_EQ(as_text(c.value, result), c.expected);
        EXPECT_EQ(result, c.result);
    }
    HRESULT result = E_FAIL;
    EXPECT_EQ(as_text(boolean(true), result, VARIANT_ALPHABOOL), L"True");
}

TEST(Variant, ConvertsBetweenNumbersWithRangeChecks) {
    struct Case {
        const char* what;
        VARIANT value;
        VARTYPE to;
        HRESULT result;
        LONGLONG expected;  // read as the target type
    };
    const Case cases[] = {
        {"R8 rounds half to even", r8(2.5), VT_I4, S_OK, 2},
        {"R8 rounds half to even upward", r8(3.5), VT_I4, S_OK, 4},
        {"negative R8", r8(-1.5), VT_I2, S_OK, -2},
        {"I4 too big for I2", i4(40000), VT_I2, DISP_E_OVERFLOW, 0},
        {"negative to UI4", i4(-1), VT_UI4, DISP_E_OVERFLOW, 0},
        {"I4 to UI1", i4(255), VT_UI1, S_OK, 255},
        {"I4 to UI1 overflow", i4(256), VT_UI1, DISP_E_OVERFLOW, 0},
        {"true to I4", boolean(true), VT_I4, S_OK, -1},
        {"number text to I4", text(L" 123 "), VT_I4, S_OK, 123},
        {"real text to I8", text(L"1.5e3"), VT_I8, S_OK, 1500},
        {"not a number", text(L"12a"), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"empty text", text(L""), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"null to I4", of_type(VT_NULL), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"empty to I4", of_type(VT_EMPTY), VT_I4, S_OK, 0},
        {"I4 to BOOL", i4(7), VT_BOOL, S_OK, VARIANT_TRUE},
        {"text True to BOOL", text(L"true"), VT_BOOL, S_OK, VARIANT_TRUE},
        {"text 0 to BOOL", text(L"0"), VT_BOOL, S_OK, VARIANT_FALSE},
        {"huge R8 to I8", r8(1e300), VT_I8, DISP_E_OVERFLOW, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VARIANT source = c.value;
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(VariantChangeType(&out, &source, 0, c.to), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(out.vt, c.to);
            LONGLONG got = 0;
            switch (c.to) {
            case VT_I2: got = out.iVal; break;
            case VT_I4: got = out.lVal; break;
            case VT_UI4: got = out.ulVal; break;
            case VT_UI1: got = out.bVal; break;
            case VT_BOOL: got = out.boolVal; break;
            default: got = out.llVal; break;
            }
            EXPECT_EQ(got, c.expected);
        } else {
            EXPECT_EQ(out.vt, VT_EMPTY);  // a failure leaves the destination as it was
        }
        VariantClear(&source);
        VariantClear(&out);
    }
}

VARIANT r4(float value) {
    VARIANT v = of_type(VT_R4);
    v.fltVal = value;
    return v;
}
VARIANT currency(LONGLONG ten_thousandths) {
    VARIANT v = of_type(VT_CY);
    v.cyVal.int64 = ten_thousandths;
    return v;
}

// The value of `v`, whatever its integer-like type, widened for comparison.
LONGLONG integer_of(const VARIANT& v) {
    switch (v.vt) {
    case VT_I1: return static_cast<signed char>(v.cVal);
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: return v.lVal;
    case VT_UI4: return v.ulVal;
    case VT_INT: return v.intVal;
    case VT_UINT: return v.uintVal;
    case VT_BOOL: return v.boolVal;
    case VT_ERROR: return v.scode;
    case VT_CY: return v.cyVal.int64;
    default: return v.llVal;
    }
}

TEST(Variant, CoercesTheFurtherNumericTypes) {
    struct Case {
        const char* what;
        VARIANT value;
        VARTYPE to;
        HRESULT result;
        LONGLONG expected;  // integers as the target type; CY in ten-thousandths
    };
    VARIANT i1 = of_type(VT_I1);
    i1.cVal = -128;
    VARIANT ui2 = of_type(VT_UI2);
    ui2.uiVal = 65535;
    VARIANT int_ = of_type(VT_INT);
    int_.intVal = -7;
    VARIANT uint_ = of_type(VT_UINT);
    uint_.uintVal = 4000000000u;
    VARIANT error = of_type(VT_ERROR);
    error.scode = DISP_E_PARAMNOTFOUND;
    const Case cases[] = {
        {"I1 to I4", i1, VT_I4, S_OK, -128},
        {"I4 to I1", i4(127), VT_I1, S_OK, 127},
        {"I4 too big for I1", i4(128), VT_I1, DISP_E_OVERFLOW, 0},
        {"UI2 to I4", ui2, VT_I4, S_OK, 65535},
        {"UI2 too big for I2", ui2, VT_I2, DISP_E_OVERFLOW, 0},
        {"I4 to UI2", i4(65535), VT_UI2, S_OK, 65535},
        {"I4 too big for UI2", i4(65536), VT_UI2, DISP_E_OVERFLOW, 0},
        {"negative to UI2", i4(-1), VT_UI2, DISP_E_OVERFLOW, 0},
        {"INT to I2", int_, VT_I2, S_OK, -7},
        {"I4 to INT", i4(-2147483647 - 1), VT_INT, S_OK, -2147483647LL - 1},
        {"UINT to I8", uint_, VT_I8, S_OK, 4000000000LL},
        {"UINT too big for I4", uint_, VT_I4, DISP_E_OVERFLOW, 0},
        {"negative to UINT", i4(-1), VT_UINT, DISP_E_OVERFLOW, 0},
        {"R4 rounds half to even", r4(2.5f), VT_I4, S_OK, 2},
        {"R4 too big for I2", r4(1e6f), VT_I2, DISP_E_OVERFLOW, 0},
        {"I4 to CY", i4(-3), VT_CY, S_OK, -30000},
        {"R8 to CY keeps four places", r8(1.23456), VT_CY, S_OK, 12346},
        {"R8 past the currency range", r8(1e15), VT_CY, DISP_E_OVERFLOW, 0},
        {"text to CY", text(L"2.5"), VT_CY, S_OK, 25000},
        {"true to CY", boolean(true), VT_CY, S_OK, -10000},
        {"CY rounds half to even", currency(25000), VT_I4, S_OK, 2},
        {"CY to UI1", currency(2000000), VT_UI1, S_OK, 200},
        {"CY to BOOL", currency(1), VT_BOOL, S_OK, VARIANT_TRUE},
        {"ERROR to I4", error, VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"ERROR to ERROR", error, VT_ERROR, S_OK, DISP_E_PARAMNOTFOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VARIANT source = c.value;
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(VariantChangeType(&out, &source, 0, c.to), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(out.vt, c.to);
            EXPECT_EQ(integer_of(out), c.expected);
        } else {
            EXPECT_EQ(out.vt, VT_EMPTY);
        }
        VariantClear(&source);
        VariantClear(&out);
    }
}

TEST(Variant, FurtherTypesToAndFromText) {
    struct Case {
        const char* what;
        VARIANT value;
        const wchar_t* expected;
    };
    VARIANT i1 = of_type(VT_I1);
    i1.cVal = -5;
    VARIANT ui2 = of_type(VT_UI2);
    ui2.uiVal = 60000;
    VARIANT uint_ = of_type(VT_UINT);
    uint_.uintVal = 4000000000u;
    const Case cases[] = {
        {"I1", i1, L"-5"},
        {"UI2", ui2, L"60000"},
        {"UINT", uint_, L"4000000000"},
        {"R4 fraction", r4(2.5f), L"2.5"},
        {"R4 seven digits", r4(0.1f), L"0.1"},
        {"CY fraction", currency(15000), L"1.5"},
        {"CY whole", currency(-30000), L"-3"},
        {"CY smallest", currency(-1), L"-0.0001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT result = E_FAIL;
        EXPECT_EQ(as_text(c.value, result), c.expected);
        EXPECT_EQ(result, S_OK);
    }
    VARIANT source = text(L"0.25");
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(VariantChangeType(&out, &source, 0, VT_R4), S_OK);
    EXPECT_EQ(out.vt, VT_R4);
    EXPECT_EQ(out.fltVal, 0.25f);
    VARIANT huge = r8(1e300);
    EXPECT_EQ(VariantChangeType(&out, &huge, 0, VT_R4), DISP_E_OVERFLOW);
    VariantClear(&source);
    VariantClear(&out);
}

TEST(Variant, ReferencesAreCoercedFromWhatTheyReferTo) {
    LONG number = 42;
    BSTR name = SysAllocString(L"17");
    VARIANT held = r8(2.5);
    VARIANT by_i4 = of_type(VT_BYREF | VT_I4);
    by_i4.plVal = &number;
    VARIANT by_bstr = of_type(VT_BYREF | VT_BSTR);
    by_bstr.pbstrVal = &name;
    VARIANT by_variant = of_type(VT_BYREF | VT_VARIANT);
    by_variant.pvarVal = &held;

    HRESULT result = E_FAIL;
    EXPECT_EQ(as_text(by_i4, result), L"42");
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(as_text(by_variant, result), L"2.5");
    EXPECT_EQ(result, S_OK);

    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(VariantChangeType(&out, &by_bstr, 0, VT_I4), S_OK);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 17);
    // The same type without the reference: a copy of its own, the original left as it was.
    EXPECT_EQ(VariantChangeType(&out, &by_bstr, 0, VT_BSTR), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_NE(out.bstrVal, name);
    EXPECT_EQ(std::wstring(out.bstrVal), L"17");
    EXPECT_EQ(VariantClear(&out), S_OK);
    EXPECT_EQ(std::wstring(name), L"17");

    // Copying a reference copies the reference; clearing it leaves the value alone.
    VARIANT copy;
    VariantInit(&copy);
    EXPECT_EQ(VariantCopy(&copy, &by_i4), S_OK);
    EXPECT_EQ(copy.vt, VT_BYREF | VT_I4);
    EXPECT_EQ(copy.plVal, &number);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(number, 42);
    SysFreeString(name);
}

TEST(Variant, ClearRefusesATypeThatIsNone) {
    VARIANT odd = of_type(0x7777);
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    VARIANT odd_reference = of_type(VT_BYREF | 0x777);
    EXPECT_EQ(VariantClear(&odd_reference), DISP_E_BADVARTYPE);
    VARIANT copy;
    VariantInit(&copy);
    EXPECT_EQ(VariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
}

TEST(Variant, ReadsDatesInTheFormatItWrites) {
    struct Case {
        const wchar_t* text;
        HRESULT result;
        DATE expected;
    };
    const Case cases[] = {
        {L"03/15/2023 18:00:00", S_OK, 45000.75},
        {L"01/01/1900", S_OK, 2.0},
        {L"12:00", S_OK, 0.5},
        {L"12/29/1899 06:00:00", S_OK, -1.25},
        {L"02/29/2024", S_OK, 45351.0},
        {L"02/29/2023", DISP_E_TYPEMISMATCH, 0},
        {L"13/01/2020", DISP_E_TYPEMISMATCH, 0},
        {L"12:60", DISP_E_TYPEMISMATCH, 0},
        {L"1.5", DISP_E_TYPEMISMATCH, 0},
        {L"", DISP_E_TYPEMISMATCH, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.text));
        VARIANT source = text(c.text);
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(VariantChangeType(&out, &source, 0, VT_DATE), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(out.vt, VT_DATE);
            EXPECT_NEAR(out.date, c.expected, 1e-9);
            // And back to the same text, where the text was in the written form.
            HRESULT back = E_FAIL;
            if (std::wstring(c.text).size() != 5) {
                EXPECT_EQ(as_text(out, back), c.text);
            }
        }
        VariantClear(&source);
        VariantClear(&out);
    }
}

TEST(Variant, ChangesTypeInPlaceAndRefusesUnknownTypes) {
    VARIANT v = i4(-5);
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::wstring(v.bstrVal), L"-5");
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK);
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_EQ(v.dblVal, -5.0);
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_DECIMAL), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeTypeEx(&v, &v, 0x0407, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::wstring(v.bstrVal), L"-5");
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(VariantChangeType(nullptr, &v, 0, VT_I4), E_INVALIDARG);
    VARIANT odd = of_type(VT_DECIMAL);
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
}

TEST(Variant, CopiesDeeplyAndClearsWhatItHolds) {
    VARIANT source = text(L"name");
    VARIANT copy;
    VariantInit(&copy);
    EXPECT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(std::wstring(copy.bstrVal), L"name");
    EXPECT_EQ(VariantClear(&source), S_OK);
    EXPECT_EQ(source.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&copy), S_OK);
}

TEST(Variant, InterfacesConvertOnlyToInterfaces) {
    VARIANT empty = of_type(VT_EMPTY);
    VARIANT out;
    VariantInit(&out);
    // An empty value becomes a null object pointer.
    EXPECT_EQ(VariantChangeType(&out, &empty, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(out.vt, VT_DISPATCH);
    EXPECT_EQ(out.pdispVal, nullptr);
    VARIANT number = i4(1);
    EXPECT_EQ(VariantChangeType(&out, &number, 0, VT_UNKNOWN), DISP_E_TYPEMISMATCH);
    VARIANT null = of_type(VT_NULL);
    EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_NULL), S_OK);
    EXPECT_EQ(VariantChangeType(&out, &empty, 0, VT_NULL), S_OK);
}

}  // namespace
}  // namespace winsim
