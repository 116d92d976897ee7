// Apartments, object creation, reference tracking and the thread's error object.
#include "winsim/com/apartment.h"
#include "winsim/com/class_registry.h"
#include "winsim/com/com_state.h"
#include "winsim/com/object.h"
#include "winsim/com/tracker.h"
#include "winsim/kernel/resources.h"

#include <ole2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "winsim_testing.h"

namespace winsim::com {
namespace {

constexpr char kProfile[] = R"(
[[account]]
name = "user"
rid = 1001
type = "user"

[logon]
user = "user"
)";

const CLSID kTestClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const IID kOtherIid = {0x99999999, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// The smallest object: an IEnumVARIANT over nothing.
class Empty final : public Object<IEnumVARIANT> {
public:
    Empty() : Object("IEnumVARIANT", IID_IEnumVARIANT) {}
    HRESULT STDMETHODCALLTYPE Next(ULONG, VARIANT*, ULONG* fetched) override {
        return guarded(*this, "Next", [&]() -> HRESULT {
            if (fetched) *fetched = 0;
            return S_FALSE;
        });
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }
};

IUnknown* make_empty() { return make_object<Empty>()->unknown(); }

class ComTest : public ::testing::Test {
protected:
    testing::Machine machine{kProfile};
    void SetUp() override { register_class(kTestClass, &make_empty); }
    void TearDown() override { unregister_class(kTestClass); }
};

TEST_F(ComTest, ApartmentsNestAndRefuseTheOtherModel) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(apartment_entries(), 2);  // the refused call is not counted
    CoUninitialize();
    EXPECT_EQ(resources::count(resources::Kind::ComInitialization), 1u);
    CoUninitialize();
    EXPECT_EQ(resources::count(resources::Kind::ComInitialization), 0u);
    CoUninitialize();  // one too many is ignored
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(current_model(), Model::MultiThreaded);
    CoUninitialize();
}

TEST_F(ComTest, ApartmentsBelongToTheirThread) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    HRESULT elsewhere = E_FAIL;
    std::thread([&] {
        elsewhere = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CoUninitialize();
    }).join();
    EXPECT_EQ(elsewhere, S_OK);
    EXPECT_EQ(current_model(), Model::SingleThreaded);
    CoUninitialize();
}

TEST_F(ComTest, InitialisationRefusesReservedArguments) {
    int reserved = 0;
    EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
    EXPECT_EQ(CoInitializeEx(nullptr, 0x80), E_INVALIDARG);
    EXPECT_EQ(apartment_entries(), 0);
}

TEST_F(ComTest, CreateInstanceAnswersAsWindowsDoes) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CO_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoCreateInstance(kOtherIid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out),
              REGDB_E_CLASSNOTREG);
    IUnknown* outer = make_empty();
    EXPECT_EQ(CoCreateInstance(kTestClass, outer, CLSCTX_ALL, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    outer->Release();
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, kOtherIid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(live_objects(), 0u);  // the refused object went at once
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumVARIANT, &out), S_OK);
    EXPECT_EQ(OleRun(static_cast<IUnknown*>(out)), S_OK);
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
    EXPECT_EQ(static_cast<IEnumVARIANT*>(out)->Release(), 0u);
    CoUninitialize();
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
}

TEST_F(ComTest, QueryInterfaceAnswersExactlyItsInterfaces) {
    IUnknown* object = make_empty();
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IEnumVARIANT, &out), S_OK);
    EXPECT_EQ(out, object);
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, &out), S_OK);
    // Not a dispatch interface, so no IDispatch.
    EXPECT_EQ(object->QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(object->QueryInterface(IID_IEnumVARIANT, nullptr), E_POINTER);
    EXPECT_EQ(object->Release(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(ComTest, ReferencesAreTrackedReleasedInOrderAndMisuseIsRecorded) {
    IUnknown* first = make_empty();
    IUnknown* second = make_empty();
    EXPECT_EQ(first->AddRef(), 2u);
    EXPECT_EQ(testing::live_resources().size(), 2u);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(first->Release(), 1u);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(testing::com_release_log(),
              (std::vector<std::string>{"IEnumVARIANT 0", "IEnumVARIANT 1", "IEnumVARIANT 0"}));
    EXPECT_EQ(testing::live_resources(), std::vector<std::string>{});
    // The released object's storage is kept, so these are recorded, not a use after free.
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(first->AddRef(), 0u);
    ULONG fetched = 5;
    EXPECT_EQ(static_cast<IEnumVARIANT*>(static_cast<void*>(first))->Next(1, nullptr, &fetched),
              RPC_E_DISCONNECTED);
    const auto misuses = testing::com_misuses();
    ASSERT_EQ(misuses.size(), 2u);
    EXPECT_NE(misuses[0].find("Release on IEnumVARIANT"), std::string::npos);
    EXPECT_NE(misuses[0].find("once too often"), std::string::npos);
    EXPECT_NE(misuses[1].find("AddRef on IEnumVARIANT"), std::string::npos);
}

TEST_F(ComTest, ALiveReferenceIsReportedWithItsCount) {
    IUnknown* object = make_empty();
    object->AddRef();
    const auto live = testing::live_resources();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].rfind("COM reference 0x", 0), 0u);
    EXPECT_NE(live[0].find("(IEnumVARIANT, 2 references)"), std::string::npos);
    object->Release();
    object->Release();
}

TEST_F(ComTest, MethodsFailAsTheProfileAsks) {
    testing::Machine faulty(std::string(kProfile) +
                            "[[fault]]\nfunction = \"IEnumVARIANT::Next\"\ncall = 2\nerror = 0x80041001\n");
    register_class(kTestClass, &make_empty);
    auto* object = static_cast<IEnumVARIANT*>(static_cast<void*>(make_empty()));
    ULONG fetched = 0;
    VARIANT v;
    EXPECT_EQ(object->Next(1, &v, &fetched), S_FALSE);
    EXPECT_EQ(object->Next(1, &v, &fetched), static_cast<HRESULT>(0x80041001));
    EXPECT_EQ(object->Next(1, &v, &fetched), S_FALSE);
    object->Release();
}

// An object whose model throws what it is told to.
class Throwing final : public Object<IEnumVARIANT> {
public:
    explicit Throwing(void (*raise)()) : Object("IEnumVARIANT", IID_IEnumVARIANT), raise_(raise) {}
    HRESULT STDMETHODCALLTYPE Next(ULONG, VARIANT*, ULONG*) override {
        return guarded(*this, "Next", [&]() -> HRESULT {
            raise_();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

private:
    void (*raise_)();
};

TEST_F(ComTest, AnExceptionFromAMethodsModelBecomesItsHresult) {
    struct Case {
        const char* name;
        void (*raise)();
        HRESULT hresult;
        const char* diagnostic;
    };
    const Case cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, ""},
        {"std::exception", [] { throw std::invalid_argument("no such thing"); }, E_UNEXPECTED,
         "winsim: IEnumVARIANT::Next failed inside winsim: no such thing\n"},
        {"anything else", [] { throw 42; }, E_UNEXPECTED,
         "winsim: IEnumVARIANT::Next failed inside winsim: an exception that is not a std::exception\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* object = make_object<Throwing>(c.raise);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(object->Next(1, nullptr, nullptr), c.hresult);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.diagnostic);
        EXPECT_EQ(object->Release(), 0u);
    }
    // The depth came back: the next method call is the program's own and meets its fault.
    testing::Machine faulty(std::string(kProfile) +
                            "[[fault]]\nfunction = \"IEnumVARIANT::Next\"\ncall = 1\nerror = 0x80041001\n");
    auto* object = make_object<Throwing>([] { throw 1; });
    EXPECT_EQ(object->Next(1, nullptr, nullptr), static_cast<HRESULT>(0x80041001));
    object->Release();
}

TEST_F(ComTest, CountsHoldUnderManyThreads) {
    IUnknown* object = make_empty();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < 1000; ++i) {
                object->AddRef();
                object->Release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(testing::com_misuses(), std::vector<std::string>{});
}

// A minimal error object, to see SetErrorInfo hold a reference and GetErrorInfo hand it over.
class Error final : public Object<IErrorInfo> {
public:
    Error() : Object("IErrorInfo", IID_IErrorInfo) {}
    HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD*) override { return E_NOTIMPL; }
};

TEST_F(ComTest, ErrorInfoIsHandedOverOnce) {
    IErrorInfo* taken = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
    EXPECT_EQ(taken, nullptr);
    Error* error = make_object<Error>();
    EXPECT_EQ(SetErrorInfo(0, error), S_OK);
    EXPECT_EQ(error->Release(), 1u);  // the thread holds the other
    EXPECT_EQ(GetErrorInfo(0, &taken), S_OK);
    EXPECT_EQ(taken, error);
    EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
    EXPECT_EQ(error->Release(), 0u);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace winsim::com
