#include "winsim/com/variant.h"

#include "winsim/com/bstr.h"
#include "winsim/com/safe_array.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <limits>
#include <optional>
#include <string>

namespace winsim::com {

namespace {

constexpr VARTYPE kSupported[] = {VT_EMPTY, VT_NULL, VT_I1,   VT_I2,   VT_I4,       VT_INT,    VT_R4,
                                  VT_R8,    VT_CY,   VT_DATE, VT_BSTR, VT_ERROR,    VT_BOOL,   VT_UI1,
                                  VT_UI2,   VT_UI4,  VT_UINT, VT_I8,   VT_DISPATCH, VT_UNKNOWN};

// What VT_BYREF or VT_ARRAY may carry: a value type, or a VARIANT.
bool is_element_type(VARTYPE base) {
    if (base == VT_VARIANT) return true;
    if (base == VT_EMPTY || base == VT_NULL) return false;
    for (VARTYPE t : kSupported)
        if (t == base) return true;
    return false;
}

// VT_BYREF over a value, VT_ARRAY (by reference or not) over elements.
bool is_valid_type(VARTYPE vt) {
    if (vt & ~(VT_BYREF | VT_ARRAY | VT_TYPEMASK)) return false;
    if (vt & (VT_BYREF | VT_ARRAY)) return is_element_type(vt & VT_TYPEMASK);
    return is_supported_type(vt);
}

constexpr int64_t kCurrencyScale = 10000;

// A number on its way between types: integers stay exact, the rest are doubles.
struct Number {
    bool integral = true;
    int64_t whole = 0;
    double real = 0;
    double as_double() const { return integral ? static_cast<double>(whole) : real; }
};

// Banker's rounding, as Windows rounds a real to an integer type.
std::optional<int64_t> round_to_integer(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::nearbyint(value);  // the default mode rounds half to even
    if (rounded < -9.2233720368547758e18 || rounded >= 9.2233720368547758e18) return std::nullopt;
    return static_cast<int64_t>(rounded);
}

// Ten-thousandths, exactly where the number is whole; DISP_E_OVERFLOW past the currency range.
HRESULT to_currency(const Number& n, int64_t& out) {
    if (n.integral) {
        if (n.whole > INT64_MAX / kCurrencyScale || n.whole < INT64_MIN / kCurrencyScale)
            return DISP_E_OVERFLOW;
        out = n.whole * kCurrencyScale;
        return S_OK;
    }
    const auto scaled = round_to_integer(n.real * kCurrencyScale);
    if (!scaled) return DISP_E_OVERFLOW;
    out = *scaled;
    return S_OK;
}

Number from_currency(int64_t value) {
    if (value % kCurrencyScale == 0) return {true, value / kCurrencyScale, 0};
    return {false, 0, static_cast<double>(value) / kCurrencyScale};
}

// Fixed point, without trailing zeros: 1.5, -0.0001, 3.
std::wstring format_currency(int64_t value) {
    const bool negative = value < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::wstring text = std::to_wstring(magnitude / kCurrencyScale);
    uint64_t fraction = magnitude % kCurrencyScale;
    if (fraction) {
        wchar_t digits[8];
        std::swprintf(digits, 8, L"%04llu", static_cast<unsigned long long>(fraction));
        std::wstring tail = digits;
        while (tail.back() == L'0') tail.pop_back();
        text += L'.' + tail;
    }
    return negative ? L'-' + text : text;
}

std::wstring trim(std::wstring_view text) {
    std::size_t first = 0, last = text.size();
    while (first < last && std::iswspace(text[first])) ++first;
    while (last > first && std::iswspace(text[last - 1])) --last;
    return std::wstring(text.substr(first, last - first));
}

bool equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

// A number in the invariant format: sign, digits, an optional fraction and exponent.
std::optional<Number> parse_number(std::wstring_view raw) {
    const std::wstring text = trim(raw);
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
    std::size_t count = digits();
    bool integral = true;
    if (i < text.size() && text[i] == L'.') {
        ++i;
        count += digits();
        integral = false;
    }
    if (count == 0) return std::nullopt;
    if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
        ++i;
        if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
        if (digits() == 0) return std::nullopt;
        integral = false;
    }
    if (i != text.size()) return std::nullopt;
    std::string narrow(text.begin(), text.end());
    Number n;
    if (integral) {
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(narrow.c_str(), &end, 10);
        if (errno != ERANGE) {
            n.whole = value;
            return n;
        }
    }
    n.integral = false;
    n.real = std::strtod(narrow.c_str(), nullptr);
    return n;
}

// DATE: days since 30 December 1899, the fraction the time of day (of the day's own sign).
struct CivilTime {
    int64_t year, month, day, hour, minute, second;
};

CivilTime civil_from_date(DATE date) {
    const double day_part = std::trunc(date);
    double fraction = std::fabs(date - day_part);
    int64_t seconds = static_cast<int64_t>(std::llround(fraction * 86400.0));
    int64_t days = static_cast<int64_t>(day_part);
    if (seconds >= 86400) {
        seconds -= 86400;
        days += date < 0 ? -1 : 1;
    }
    // Days from 1970-01-01, then the civil calendar (proleptic Gregorian).
    int64_t z = days - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    return {y, m, d, seconds / 3600, seconds / 60 % 60, seconds % 60};
}

// Days from 30 December 1899 to the civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 25569;
}

// A date in the invariant format: "MM/DD/YYYY", "HH:MM[:SS]", or both with a blank between.
std::optional<DATE> parse_date(std::wstring_view raw) {
    const std::wstring text = trim(raw);
    std::size_t i = 0;
    auto number = [&](int most_digits, int64_t& out) {
        const std::size_t start = i;
        out = 0;
        while (i < text.size() && i - start < static_cast<std::size_t>(most_digits) && text[i] >= L'0' &&
               text[i] <= L'9')
            out = out * 10 + (text[i++] - L'0');
        return i > start;
    };
    auto expect = [&](wchar_t c) { return i < text.size() && text[i] == c ? (++i, true) : false; };
    double day = 0, time = 0;
    bool has_day = false, has_time = false;
    int64_t a = 0, b = 0, c = 0;
    const std::size_t start = i;
    if (number(2, a) && expect(L'/')) {
        if (!number(2, b) || !expect(L'/') || !number(4, c)) return std::nullopt;
        static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (c % 4 == 0 && c % 100 != 0) || c % 400 == 0;
        if (a < 1 || a > 12 || b < 1 || b > kDays[a - 1] || (a == 2 && b == 29 && !leap) || c < 100)
            return std::nullopt;
        day = static_cast<double>(days_from_civil(c, a, b));
        has_day = true;
        if (i < text.size() && !expect(L' ')) return std::nullopt;
    } else {
        i = start;
    }
    if (i < text.size()) {
        int64_t h = 0, m = 0, sec = 0;
        if (!number(2, h) || !expect(L':') || !number(2, m)) return std::nullopt;
        if (expect(L':') && !number(2, sec)) return std::nullopt;
        if (h > 23 || m > 59 || sec > 59) return std::nullopt;
        time = (h * 3600 + m * 60 + sec) / 86400.0;
        has_time = true;
    }
    if (i != text.size() || (!has_day && !has_time)) return std::nullopt;
    // Before 1899 the time of day still counts forward from the day's start.
    return day < 0 ? day - time : day + time;
}

std::wstring format_date(DATE date) {
    const CivilTime t = civil_from_date(date);
    wchar_t text[64];
    const bool has_day = std::trunc(date) != 0;
    const bool has_time = t.hour || t.minute || t.second;
    if (has_day && has_time)
        std::swprintf(text, 64, L"%02lld/%02lld/%04lld %02lld:%02lld:%02lld", (long long)t.month,
                      (long long)t.day, (long long)t.year, (long long)t.hour, (long long)t.minute,
                      (long long)t.second);
    else if (has_day)
        std::swprintf(text, 64, L"%02lld/%02lld/%04lld", (long long)t.month, (long long)t.day,
                      (long long)t.year);
    else
        std::swprintf(text, 64, L"%02lld:%02lld:%02lld", (long long)t.hour, (long long)t.minute,
                      (long long)t.second);
    return text;
}

std::wstring format_real(double value, int digits = 15) {
    wchar_t text[64];
    std::swprintf(text, 64, L"%.*G", digits, value);
    return text;
}

constexpr double kMinDate = -657434.0;         // 1 January 100
constexpr double kMaxDate = 2958465.99999999;  // 31 December 9999, the day's last moment

HRESULT value_property(const VARIANT& source, VARIANT& value) {
    IDispatch* object = source.pdispVal;
    if (!object) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantInit(&value);
    return object->Invoke(DISPID_VALUE, IID_IUnknown, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                          &value, nullptr, nullptr);
}

// The number `source` holds; DISP_E_TYPEMISMATCH when it holds none.
HRESULT number_of(const VARIANT& source, Number& n) {
    switch (source.vt) {
    case VT_EMPTY: n = {}; return S_OK;
    case VT_BOOL: n = {true, source.boolVal ? -1 : 0, 0}; return S_OK;
    case VT_I1: n = {true, static_cast<signed char>(source.cVal), 0}; return S_OK;
    case VT_UI1: n = {true, source.bVal, 0}; return S_OK;
    case VT_I2: n = {true, source.iVal, 0}; return S_OK;
    case VT_UI2: n = {true, source.uiVal, 0}; return S_OK;
    case VT_I4: n = {true, source.lVal, 0}; return S_OK;
    case VT_INT: n = {true, source.intVal, 0}; return S_OK;
    case VT_UI4: n = {true, source.ulVal, 0}; return S_OK;
    case VT_UINT: n = {true, source.uintVal, 0}; return S_OK;
    case VT_I8: n = {true, source.llVal, 0}; return S_OK;
    case VT_R4: n = {false, 0, source.fltVal}; return S_OK;
    case VT_R8: n = {false, 0, source.dblVal}; return S_OK;
    case VT_CY: n = from_currency(source.cyVal.int64); return S_OK;
    case VT_DATE: n = {false, 0, source.date}; return S_OK;
    case VT_BSTR: {
        const std::wstring_view text(source.bstrVal ? source.bstrVal : L"",
                                     source.bstrVal ? SysStringLen(source.bstrVal) : 0);
        if (auto parsed = parse_number(text)) {
            n = *parsed;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT to_integer(const Number& n, int64_t low, int64_t high, int64_t& out) {
    std::optional<int64_t> value = n.integral ? std::optional<int64_t>(n.whole) : round_to_integer(n.real);
    if (!value || *value < low || *value > high) return DISP_E_OVERFLOW;
    out = *value;
    return S_OK;
}

HRESULT to_bstr(VARIANT& result, const VARIANT& source, USHORT flags) {
    std::wstring text;
    switch (source.vt) {
    case VT_EMPTY: break;
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL)
            text = source.boolVal ? L"True" : L"False";
        else
            text = source.boolVal ? L"-1" : L"0";
        break;
    case VT_R4: text = format_real(source.fltVal, 7); break;
    case VT_R8: text = format_real(source.dblVal); break;
    case VT_CY: text = format_currency(source.cyVal.int64); break;
    case VT_DATE: text = format_date(source.date); break;
    case VT_BSTR:
        text.assign(source.bstrVal ? source.bstrVal : L"", source.bstrVal ? SysStringLen(source.bstrVal) : 0);
        break;
    default: {
        Number n;
        if (FAILED(number_of(source, n))) return DISP_E_TYPEMISMATCH;
        text = std::to_wstring(n.whole);
    }
    }
    BSTR bstr = allocate_bstr(text);
    if (!bstr) return E_OUTOFMEMORY;
    result.vt = VT_BSTR;
    result.bstrVal = bstr;
    return S_OK;
}

HRESULT to_interface(VARIANT& result, const VARIANT& source, VARTYPE vt) {
    if (source.vt == VT_EMPTY) {
        result.vt = vt;
        result.punkVal = nullptr;
        return S_OK;
    }
    if (source.vt != VT_DISPATCH && source.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    if (!source.punkVal) {
        result.vt = vt;
        result.punkVal = nullptr;
        return S_OK;
    }
    void* found = nullptr;
    const HRESULT hr =
        source.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &found);
    if (FAILED(hr)) return hr;
    result.vt = vt;
    result.punkVal = static_cast<IUnknown*>(found);
    return S_OK;
}

// A view of the value a VT_BYREF source refers to; it owns nothing.
HRESULT referenced_value(const VARIANT& source, VARIANT& view) {
    if (!source.byref) return E_INVALIDARG;
    const VARTYPE base = source.vt & VT_TYPEMASK;
    if (base == VT_VARIANT) {
        view = *source.pvarVal;
        // A VARIANT by reference holds a value, never another reference to a VARIANT.
        return view.vt == (VT_BYREF | VT_VARIANT) ? DISP_E_BADVARTYPE : S_OK;
    }
    VariantInit(&view);
    view.vt = base;
    const void* p = source.byref;
    switch (base) {
    case VT_I1: view.cVal = *static_cast<const CHAR*>(p); break;
    case VT_UI1: view.bVal = *static_cast<const BYTE*>(p); break;
    case VT_I2: view.iVal = *static_cast<const SHORT*>(p); break;
    case VT_UI2: view.uiVal = *static_cast<const USHORT*>(p); break;
    case VT_BOOL: view.boolVal = *static_cast<const VARIANT_BOOL*>(p); break;
    case VT_I4: view.lVal = *static_cast<const LONG*>(p); break;
    case VT_UI4: view.ulVal = *static_cast<const ULONG*>(p); break;
    case VT_INT: view.intVal = *static_cast<const INT*>(p); break;
    case VT_UINT: view.uintVal = *static_cast<const UINT*>(p); break;
    case VT_ERROR: view.scode = *static_cast<const SCODE*>(p); break;
    case VT_R4: view.fltVal = *static_cast<const FLOAT*>(p); break;
    case VT_R8: view.dblVal = *static_cast<const DOUBLE*>(p); break;
    case VT_DATE: view.date = *static_cast<const DATE*>(p); break;
    case VT_I8: view.llVal = *static_cast<const LONGLONG*>(p); break;
    case VT_CY: view.cyVal = *static_cast<const CY*>(p); break;
    case VT_BSTR: view.bstrVal = *static_cast<const BSTR*>(p); break;
    case VT_DISPATCH: view.pdispVal = *static_cast<IDispatch* const*>(p); break;
    case VT_UNKNOWN: view.punkVal = *static_cast<IUnknown* const*>(p); break;
    default: return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

}  // namespace

bool is_supported_type(VARTYPE vt) {
    for (VARTYPE t : kSupported)
        if (t == vt) return true;
    return false;
}

HRESULT clear_variant(VARIANT& v) {
    if (!is_valid_type(v.vt)) return DISP_E_BADVARTYPE;
    // An array not made here is not ours to destroy; a locked one stays, with the VARIANT.
    if ((v.vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY && v.parray)
        if (const HRESULT hr = destroy_array(v.parray); FAILED(hr)) return hr;
    if (v.vt & (VT_BYREF | VT_ARRAY)) {
        v.vt = VT_EMPTY;
        return S_OK;
    }
    if (v.vt == VT_BSTR && v.bstrVal) SysFreeString(v.bstrVal);
    if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal) v.punkVal->Release();
    v.vt = VT_EMPTY;
    v.llVal = 0;
    return S_OK;
}

HRESULT copy_variant(VARIANT& destination, const VARIANT& source) {
    if (!is_valid_type(source.vt)) return DISP_E_BADVARTYPE;
    VARIANT copy = source;
    if ((source.vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY && source.parray)
        if (const HRESULT hr = copy_array(source.parray, copy.parray); FAILED(hr)) return hr;
    if (source.vt == VT_BSTR && source.bstrVal) {
        copy.bstrVal = allocate_bstr(source.bstrVal, SysStringByteLen(source.bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    }
    if ((source.vt == VT_DISPATCH || source.vt == VT_UNKNOWN) && source.punkVal) source.punkVal->AddRef();
    const HRESULT cleared = clear_variant(destination);
    if (FAILED(cleared)) {
        clear_variant(copy);
        return cleared;
    }
    destination = copy;
    return S_OK;
}

HRESULT change_type(VARIANT& result, const VARIANT& source, USHORT flags, VARTYPE vt) {
    if (!is_supported_type(vt) || !is_valid_type(source.vt)) return DISP_E_BADVARTYPE;
    if (source.vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
    if (source.vt & VT_BYREF) {
        VARIANT view;
        const HRESULT hr = referenced_value(source, view);
        return FAILED(hr) ? hr : change_type(result, view, flags, vt);
    }
    if (source.vt == vt) return copy_variant(result, source);
    if (source.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
    // An error code is a value of its own: it becomes no other type and none becomes it.
    if (source.vt == VT_ERROR || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) return to_interface(result, source, vt);
    if (source.vt == VT_DISPATCH) {
        if (flags & VARIANT_NOVALUEPROP) return DISP_E_TYPEMISMATCH;
        VARIANT value;
        HRESULT hr = value_property(source, value);
        if (FAILED(hr)) return hr == DISP_E_MEMBERNOTFOUND ? DISP_E_TYPEMISMATCH : hr;
        hr = value.vt == VT_DISPATCH ? DISP_E_TYPEMISMATCH : change_type(result, value, flags, vt);
        clear_variant(value);
        return hr;
    }
    if (source.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    switch (vt) {
    case VT_EMPTY: return DISP_E_TYPEMISMATCH;
    case VT_NULL:
        if (source.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        result.vt = VT_NULL;
        return S_OK;
    case VT_BSTR: return to_bstr(result, source, flags);
    case VT_BOOL: {
        if (source.vt == VT_BSTR && source.bstrVal) {
            const std::wstring text = trim(bstr_text(source.bstrVal));
            if (equal_ignoring_case(text, L"True") || equal_ignoring_case(text, L"False")) {
                result.vt = VT_BOOL;
                result.boolVal = equal_ignoring_case(text, L"True") ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            }
        }
        Number n;
        if (HRESULT hr = number_of(source, n); FAILED(hr)) return hr;
        result.vt = VT_BOOL;
        result.boolVal = n.as_double() != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    case VT_CY: {
        Number n;
        if (HRESULT hr = number_of(source, n); FAILED(hr)) return hr;
        int64_t value = 0;
        if (HRESULT hr = to_currency(n, value); FAILED(hr)) return hr;
        result.vt = VT_CY;
        result.cyVal.int64 = value;
        return S_OK;
    }
    case VT_R4: {
        Number n;
        if (HRESULT hr = number_of(source, n); FAILED(hr)) return hr;
        const double value = n.as_double();
        if (!(std::fabs(value) <= std::numeric_limits<float>::max())) return DISP_E_OVERFLOW;
        result.vt = VT_R4;
        result.llVal = 0;
        result.fltVal = static_cast<FLOAT>(value);
        return S_OK;
    }
    case VT_R8:
    case VT_DATE: {
        if (vt == VT_DATE && source.vt == VT_BSTR) {
            const auto date = parse_date(std::wstring_view(
                source.bstrVal ? source.bstrVal : L"", source.bstrVal ? SysStringLen(source.bstrVal) : 0));
            if (!date) return DISP_E_TYPEMISMATCH;
            result.vt = VT_DATE;
            result.date = *date;
            return S_OK;
        }
        Number n;
        if (HRESULT hr = number_of(source, n); FAILED(hr)) return hr;
        const double value = n.as_double();
        if (vt == VT_DATE && !(value >= kMinDate && value <= kMaxDate)) return DISP_E_OVERFLOW;
        result.vt = vt;
        result.dblVal = value;
        return S_OK;
    }
    default: {
        Number n;
        if (HRESULT hr = number_of(source, n); FAILED(hr)) return hr;
        int64_t value = 0;
        HRESULT hr = S_OK;
        switch (vt) {
        case VT_I1: hr = to_integer(n, INT8_MIN, INT8_MAX, value); break;
        case VT_UI1: hr = to_integer(n, 0, 255, value); break;
        case VT_I2: hr = to_integer(n, INT16_MIN, INT16_MAX, value); break;
        case VT_UI2: hr = to_integer(n, 0, UINT16_MAX, value); break;
        case VT_I4:
        case VT_INT: hr = to_integer(n, INT32_MIN, INT32_MAX, value); break;
        case VT_UI4:
        case VT_UINT: hr = to_integer(n, 0, UINT32_MAX, value); break;
        default: hr = to_integer(n, INT64_MIN, INT64_MAX, value); break;
        }
        if (FAILED(hr)) return hr;
        result.vt = vt;
        result.llVal = 0;
        switch (vt) {
        case VT_I1: result.cVal = static_cast<CHAR>(value); break;
        case VT_UI1: result.bVal = static_cast<BYTE>(value); break;
        case VT_I2: result.iVal = static_cast<SHORT>(value); break;
        case VT_UI2: result.uiVal = static_cast<USHORT>(value); break;
        case VT_I4: result.lVal = static_cast<LONG>(value); break;
        case VT_INT: result.intVal = static_cast<INT>(value); break;
        case VT_UI4: result.ulVal = static_cast<ULONG>(value); break;
        case VT_UINT: result.uintVal = static_cast<UINT>(value); break;
        default: result.llVal = value; break;
        }
        return S_OK;
    }
    }
}

}  // namespace winsim::com
