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
