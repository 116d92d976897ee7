// Safe arrays as winsim accounts and guards them: the leak report, descriptors the caller
// changed or never got from winsim, the limits and faults. What Windows itself shows is in
// safe_array_windows_test.cpp, use from several threads in safe_array_stress_test.cpp.
#include "winsim/kernel/resources.h"

#include <oleauto.h>

#include <gtest/gtest.h>

#include <limits>
#include <functional>
#include <string>
#include <vector>

#include "winsim_testing.h"

namespace winsim {
namespace {

constexpr char kProfile[] = "[logon]\nuser = \"SYSTEM\"\n";
// A LONG is 32 bits, as on Windows; the host's long is not.
constexpr LONG kLowest = std::numeric_limits<LONG>::min();
constexpr LONG kHighest = std::numeric_limits<LONG>::max();

TEST(SafeArrayAccount, ALiveArrayIsReportedAndItsElementsGoWithIt) {
    testing::Machine machine(kProfile);
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 3);
    ASSERT_NE(array, nullptr);
    for (LONG i = 0; i < 3; ++i) {
        BSTR text = SysAllocString(L"element");
        ASSERT_EQ(SafeArrayPutElement(array, &i, text), S_OK);
        SysFreeString(text);
    }
    auto live = testing::live_resources();
    ASSERT_EQ(live.size(), 4u);  // the array and the three strings it holds
    EXPECT_EQ(resources::count(resources::Kind::SafeArray), 1u);
    bool reported = false;
    for (const std::string& line : live)
        reported = reported || (line.rfind("safe array 0x", 0) == 0 && line.find("(3 VT_BSTR elements)") != std::string::npos);
    EXPECT_TRUE(reported) << testing::live_resources().front();
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
    EXPECT_EQ(testing::com_misuses(), std::vector<std::string>{});
}

// Every function reads the descriptor before trusting it: one winsim never made, or one whose
// fields the caller changed, is refused and nothing is read or freed through it.
TEST(SafeArrayAccount, RefusesADescriptorThatIsNotAsMade) {
    testing::Machine machine(kProfile);
    using Change = std::function<void(SAFEARRAY&)>;
    struct Case {
        const char* what;
        Change change;
    };
    const Case cases[] = {
        {"more dimensions", [](SAFEARRAY& a) { a.cDims = 2; }},
        {"no dimensions", [](SAFEARRAY& a) { a.cDims = 0; }},
        {"another element type's flag", [](SAFEARRAY& a) { a.fFeatures = FADF_HAVEVARTYPE | FADF_VARIANT; }},
        {"reserved flags", [](SAFEARRAY& a) { a.fFeatures |= 0x8000; }},
        {"a larger element", [](SAFEARRAY& a) { a.cbElements = 64; }},
        {"a lock count of its own", [](SAFEARRAY& a) { a.cLocks = 3; }},
        {"other data", [](SAFEARRAY& a) { a.pvData = &a; }},
        {"more elements", [](SAFEARRAY& a) { a.rgsabound[0].cElements = 1000; }},
        {"another lower bound", [](SAFEARRAY& a) { a.rgsabound[0].lLbound = kLowest; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
        ASSERT_NE(array, nullptr);
        const SAFEARRAY as_made = *array;
        c.change(*array);
        LONG at = 0;
        BSTR out = nullptr;
        VARTYPE vt = VT_EMPTY;
        LONG bound = 0;
        void* data = nullptr;
        SAFEARRAY* copy = nullptr;
        EXPECT_EQ(SafeArrayGetDim(array), 0u);
        EXPECT_EQ(SafeArrayGetElemsize(array), 0u);
        EXPECT_EQ(SafeArrayGetVartype(array, &vt), E_INVALIDARG);
        EXPECT_EQ(SafeArrayGetLBound(array, 1, &bound), E_INVALIDARG);
        EXPECT_EQ(SafeArrayGetUBound(array, 1, &bound), E_INVALIDARG);
        EXPECT_EQ(SafeArrayGetElement(array, &at, &out), E_INVALIDARG);
        EXPECT_EQ(SafeArrayPutElement(array, &at, nullptr), E_INVALIDARG);
        EXPECT_EQ(SafeArrayLock(array), E_INVALIDARG);
        EXPECT_EQ(SafeArrayUnlock(array), E_INVALIDARG);
        EXPECT_EQ(SafeArrayAccessData(array, &data), E_INVALIDARG);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(SafeArrayCopy(array, &copy), E_INVALIDARG);
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(SafeArrayDestroy(array), E_INVALIDARG);
        VARIANT holder;
        VariantInit(&holder);
        holder.vt = VT_ARRAY | VT_BSTR;
        holder.parray = array;
        EXPECT_EQ(VariantClear(&holder), E_INVALIDARG);
        EXPECT_EQ(holder.vt, VT_ARRAY | VT_BSTR);
        // Put back as it was, the array is whole again.
        *array = as_made;
        EXPECT_EQ(SafeArrayGetDim(array), 1u);
        EXPECT_EQ(VariantClear(&holder), S_OK);
    }

    SAFEARRAY foreign{};
    foreign.cDims = 1;
    foreign.fFeatures = FADF_AUTO;
    foreign.cbElements = sizeof(LONG);
    LONG storage[2] = {1, 2};
    foreign.pvData = storage;
    foreign.rgsabound[0] = {2, 0};
    LONG at = 1, value = 0;
    EXPECT_EQ(SafeArrayGetElement(&foreign, &at, &value), E_INVALIDARG);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(SafeArrayDestroy(&foreign), E_INVALIDARG);
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
}

TEST(SafeArrayAccount, HoldsToWindowsLimits) {
    testing::Machine machine(kProfile);
    // More bytes than a signed 32-bit count, in one dimension or across several.
    EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT, 0, 0x10000000), nullptr);
    SAFEARRAYBOUND wide[3] = {{0x10000, 0}, {0x10000, 0}, {2, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 3, wide), nullptr);
    // An upper bound past a LONG.
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, kHighest, 2), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, kLowest, 0), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_DECIMAL, 0, 1), nullptr);
    // A dimension of no elements is an empty array, with data to point at all the same.
    SAFEARRAYBOUND empty[2] = {{0, 0}, {0x10000000, 0}};
    SAFEARRAY* none = SafeArrayCreate(VT_VARIANT, 2, empty);
    ASSERT_NE(none, nullptr);
    EXPECT_NE(none->pvData, nullptr);
    LONG bound = 0;
    EXPECT_EQ(SafeArrayGetUBound(none, 1, &bound), S_OK);
    EXPECT_EQ(bound, -1);
    LONG at[2] = {0, 0};
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(SafeArrayGetElement(none, at, &v), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayDestroy(none), S_OK);

    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, kHighest, 1);
    ASSERT_NE(array, nullptr);
    HRESULT locked = S_OK;
    int locks = 0;
    while (locks < 0x20000 && (locked = SafeArrayLock(array)) == S_OK) ++locks;
    EXPECT_EQ(locked, E_UNEXPECTED);
    EXPECT_EQ(locks, 0xFFFF);
    while (locks-- > 0) ASSERT_EQ(SafeArrayUnlock(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArrayAccount, NullIsNoArrayAndChangesNothing) {
    testing::Machine machine(kProfile);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
    SAFEARRAY* copy = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
    EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 1);
    EXPECT_EQ(SafeArrayCopy(array, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetVartype(array, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAccessData(array, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

// A VARIANT element written through the data pointer may lead back to its own array: a copy
// stops at the nesting limit, and destroying it frees it once.
TEST(SafeArrayAccount, AnArrayThatHoldsItselfIsNeitherCopiedNorFreedTwice) {
    testing::Machine machine(kProfile);
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    ASSERT_NE(array, nullptr);
    VARIANT* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
    data[0].vt = VT_ARRAY | VT_VARIANT;
    data[0].parray = array;
    ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
    SAFEARRAY* copy = nullptr;
    EXPECT_EQ(SafeArrayCopy(array, &copy), E_INVALIDARG);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(testing::live_resources().size(), 1u);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
}

TEST(SafeArrayAccount, EachFunctionMeetsItsFault) {
    const char* const functions[] = {"SafeArrayCreateVector", "SafeArrayPutElement", "SafeArrayGetElement",
                                     "SafeArrayCopy", "SafeArrayDestroy"};
    for (const char* function : functions) {
        SCOPED_TRACE(function);
        testing::Machine machine(std::string(kProfile) + "[[fault]]\nfunction = \"" + function +
                                 "\"\ncall = 1\nerror = 0x8007000E\n");
        SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 1);
        if (std::string(function) == "SafeArrayCreateVector") {
            EXPECT_EQ(array, nullptr);
            continue;
        }
        ASSERT_NE(array, nullptr);
        LONG at = 0;
        BSTR text = SysAllocString(L"x");
        const HRESULT put = SafeArrayPutElement(array, &at, text);
        SysFreeString(text);
        BSTR out = nullptr;
        const HRESULT get = SafeArrayGetElement(array, &at, &out);
        SysFreeString(out);
        SAFEARRAY* copy = nullptr;
        const HRESULT copied = SafeArrayCopy(array, &copy);
        const HRESULT destroyed = SafeArrayDestroy(array);
        const std::string name = function;
        EXPECT_EQ(put, name == "SafeArrayPutElement" ? E_OUTOFMEMORY : S_OK);
        EXPECT_EQ(get, name == "SafeArrayGetElement" ? E_OUTOFMEMORY : S_OK);
        EXPECT_EQ(copied, name == "SafeArrayCopy" ? E_OUTOFMEMORY : S_OK);
        EXPECT_EQ(destroyed, name == "SafeArrayDestroy" ? E_OUTOFMEMORY : S_OK);
        // A faulted destroy leaves the array whole, to be destroyed again.
        if (FAILED(destroyed)) {
            EXPECT_EQ(SafeArrayDestroy(array), S_OK);
        }
        SafeArrayDestroy(copy);
        EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace winsim
