#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/objects.h"
#include "winsim/kernel/resources.h"
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Dummy : winsim::kernel::Object {
    const char* type_name() const override { return "dummy"; }
};

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        winsim::kernel::reset();
        winsim::resources::reset();
        winsim::faults::clear();
    }
};

TEST_F(KernelTest, CloseHandleRefusesInvalidAndClosedHandles) {
    HANDLE h = winsim::kernel::insert(std::make_shared<Dummy>(), 0);
    EXPECT_EQ(winsim::resources::count(winsim::resources::Kind::Handle), 1u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(winsim::resources::count(winsim::resources::Kind::Handle), 0u);

    for (HANDLE bad : {h, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x1234)}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST_F(KernelTest, PseudoHandlesNameTheCurrentProcessAndThread) {
    EXPECT_EQ(winsim::kernel::lookup_as<winsim::kernel::Process>(GetCurrentProcess()),
              winsim::kernel::current_process());
    EXPECT_EQ(winsim::kernel::lookup_as<winsim::kernel::Thread>(GetCurrentThread()),
              winsim::kernel::current_thread());
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
}

TEST_F(KernelTest, LookupAsAnswersForTheObjectsTypeAndItsBasesOnly) {
    auto object = std::make_shared<Dummy>();
    HANDLE h = winsim::kernel::insert(object, 0x0A);
    ACCESS_MASK access = 0;
    EXPECT_EQ(winsim::kernel::lookup_as<Dummy>(h, &access), object);
    EXPECT_EQ(access, 0x0Au);
    EXPECT_EQ(winsim::kernel::lookup_as<winsim::kernel::Object>(h), object);
    access = 0;
    EXPECT_EQ(winsim::kernel::lookup_as<winsim::kernel::Process>(h, &access), nullptr);
    EXPECT_EQ(access, 0u) << "nothing is granted through the wrong type";
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(winsim::kernel::lookup_as<Dummy>(h), nullptr);
}

TEST_F(KernelTest, DuplicateHandleSharesTheObjectAndKeepsOrSetsAccess) {
    auto object = std::make_shared<Dummy>();
    HANDLE source = winsim::kernel::insert(object, 0x0A);

    HANDLE same = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &same, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    ASSERT_NE(same, source);
    auto entry = winsim::kernel::lookup(same);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->object, object);
    EXPECT_EQ(entry->access, 0x0Au);

    HANDLE other = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &other, 0x08, FALSE,
                                DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(winsim::kernel::lookup(other)->access, 0x08u);
    EXPECT_FALSE(winsim::kernel::lookup(source)) << "the source is closed";

    EXPECT_TRUE(CloseHandle(same));
    EXPECT_TRUE(CloseHandle(other));
    EXPECT_EQ(winsim::resources::count(winsim::resources::Kind::Handle), 0u);
}

TEST_F(KernelTest, DuplicateHandleRefusesBadHandles) {
    HANDLE target = nullptr;
    HANDLE object = winsim::kernel::insert(std::make_shared<Dummy>(), 0);
    struct Case {
        HANDLE source_process, source, target_process;
    } cases[] = {
        {GetCurrentProcess(), reinterpret_cast<HANDLE>(0x999), GetCurrentProcess()},
        {object, object, GetCurrentProcess()},  // not a process
        {GetCurrentProcess(), object, nullptr},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(DuplicateHandle(c.source_process, c.source, c.target_process, &target, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    CloseHandle(object);
}

TEST_F(KernelTest, LocalFreeFailsCleanlyForForeignAndFreedBlocks) {
    auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, 16));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
    EXPECT_EQ(winsim::resources::count(winsim::resources::Kind::LocalMemory), 1u);
    EXPECT_EQ(LocalFree(block), nullptr);
    EXPECT_EQ(winsim::resources::count(winsim::resources::Kind::LocalMemory), 0u);

    int on_stack = 0;
    for (void* bad : {static_cast<void*>(block), static_cast<void*>(&on_stack)}) {
        SetLastError(0);
        EXPECT_EQ(LocalFree(bad), bad);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST_F(KernelTest, LocalAllocOfZeroBytesIsAFreeableBlock) {
    void* block = LocalAlloc(LMEM_FIXED, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LocalFree(block), nullptr);
}

TEST_F(KernelTest, LastErrorIsPerThread) {
    SetLastError(5);
    DWORD seen_there = 1;
    std::thread([&] {
        seen_there = GetLastError();
        SetLastError(87);
    }).join();
    EXPECT_EQ(seen_there, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST_F(KernelTest, FaultsFailTheNthProgramCallOnly) {
    winsim::faults::install({{"LocalAlloc", 2, ERROR_OUTOFMEMORY}});
    void* first = LocalAlloc(LMEM_FIXED, 4);
    SetLastError(0);
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, 4), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
    void* third = LocalAlloc(LMEM_FIXED, 4);
    EXPECT_NE(third, nullptr);
    LocalFree(first);
    LocalFree(third);
    EXPECT_EQ(winsim::faults::calls("LocalAlloc"), 3u);
}

TEST_F(KernelTest, FaultOnEveryCallWithCallZero) {
    winsim::faults::install({{"CloseHandle", 0, ERROR_ACCESS_DENIED}});
    HANDLE h = winsim::kernel::insert(std::make_shared<Dummy>(), 0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    winsim::faults::clear();
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(KernelTest, CallsMadeWhileServingTheProgramAreNotCounted) {
    winsim::faults::install({{"LocalAlloc", 1, ERROR_OUTOFMEMORY}});
    winsim::api_call("SomeConversion", FALSE, []() -> BOOL {
        void* inner = LocalAlloc(LMEM_FIXED, 4);  // winsim's own use
        EXPECT_NE(inner, nullptr);
        LocalFree(inner);
        return TRUE;
    });
    EXPECT_EQ(winsim::faults::calls("LocalAlloc"), 0u);
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, 4), nullptr) << "the program's first call still fails";
}

// One entry may serve several functions, and a name may be built in a buffer that is reused:
// each call counts toward the function it names.
TEST_F(KernelTest, AnEntryServingSeveralNamesCountsEachOnItsOwn) {
    const auto probe = [](std::string_view name) {
        return winsim::api_call(name, FALSE, []() -> BOOL { return TRUE; });
    };
    winsim::faults::install({{"ProbeB", 2, ERROR_ACCESS_DENIED}});
    std::string name = "ProbeA";
    EXPECT_TRUE(probe(name));
    name.back() = 'B';  // same buffer, same length
    EXPECT_TRUE(probe(name));
    EXPECT_TRUE(probe("ProbeA"));
    EXPECT_FALSE(probe(name));
    EXPECT_EQ(winsim::faults::calls("ProbeA"), 2u);
    EXPECT_EQ(winsim::faults::calls("ProbeB"), 2u);
}

// A fault that no call reached is what the scenario runner refuses: it tests nothing.
TEST_F(KernelTest, UnfiredFaultsAreThoseNoCallReached) {
    const auto probe = [](std::string_view name) {
        return winsim::api_call(name, FALSE, []() -> BOOL { return TRUE; });
    };
    struct Case {
        const char* what;
        std::vector<winsim::faults::Fault> faults;
        int probe_calls;             // calls of "Probe"
        std::vector<uint32_t> left;  // the calls of the unfired faults
    };
    const Case cases[] = {
        {"the call came", {{"Probe", 2, 5}}, 2, {}},
        {"too few calls", {{"Probe", 3, 5}}, 2, {3}},
        {"every call, one made", {{"Probe", 0, 5}}, 1, {}},
        {"every call, none made", {{"Probe", 0, 5}}, 0, {0}},
        {"two on one function", {{"Probe", 1, 5}, {"Probe", 4, 8}}, 2, {4}},
        {"another function's calls", {{"Other", 1, 5}}, 3, {1}},
        // The first fault that matches a call gives its code; the second can never act.
        {"shadowed by every call", {{"Probe", 0, 5}, {"Probe", 1, 8}}, 2, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        winsim::faults::install(c.faults);
        for (int i = 0; i < c.probe_calls; ++i) probe("Probe");
        std::vector<uint32_t> left;
        for (const auto& fault : winsim::faults::unfired()) left.push_back(fault.call);
        EXPECT_EQ(left, c.left);
    }
    winsim::faults::install({{"Probe", 1, 5}});
    probe("Probe");
    winsim::faults::install({{"Probe", 1, 5}});
    EXPECT_EQ(winsim::faults::unfired().size(), 1u) << "install starts every fault unfired";
    EXPECT_EQ(winsim::faults::unfired_report(),
              std::vector<std::string>{"winsim: fault never fired: Probe call 1 error 5"});
}

// The program may end through _Exit, past anything run at exit: the list must be right at
// every moment, not only written at the end.
TEST_F(KernelTest, TheListOfUnfiredFaultsIsKeptCurrentInItsFile) {
    const auto probe = [] { return winsim::api_call("Probe", FALSE, []() -> BOOL { return TRUE; }); };
    const winsim::testing::TemporaryFolder temporary;
    const std::string folder = temporary.path().string();
    const std::string file = folder + "/unfired";
    const auto listed = [&] {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return in ? text : std::string("(no file)");
    };
    winsim::faults::report_unfired_to(file);
    EXPECT_EQ(listed(), "(no file)") << "nothing is written before the faults are installed";
    winsim::faults::install({{"Probe", 1, 5}, {"Probe", 2, 8}});
    EXPECT_EQ(listed(),
              "winsim: fault never fired: Probe call 1 error 5\n"
              "winsim: fault never fired: Probe call 2 error 8\n");
    probe();
    EXPECT_EQ(listed(), "winsim: fault never fired: Probe call 2 error 8\n");
    probe();
    EXPECT_EQ(listed(), "");
    winsim::faults::report_unfired_to("");
    winsim::faults::install({{"Probe", 1, 5}});
    EXPECT_EQ(listed(), "") << "an empty path stops the list";

    // A file that cannot be written is said once, not at every fault.
    winsim::faults::report_unfired_to(folder + "/missing/unfired");
    ::testing::internal::CaptureStderr();
    winsim::faults::install({{"Probe", 1, 5}});
    probe();
    const std::string said = ::testing::internal::GetCapturedStderr();
    winsim::faults::report_unfired_to("");
    EXPECT_EQ(said, "winsim: cannot write the list of unfired faults to " + folder + "/missing/unfired\n");
}

TEST(Resources, DescribeNamesKindIdAndWhat) {
    EXPECT_EQ(winsim::resources::describe({winsim::resources::Kind::Handle, 0x8, "token"}),
              "handle 0x8 (token)");
    EXPECT_EQ(winsim::resources::describe({winsim::resources::Kind::Impersonation, 0x1004, ""}),
              "impersonation 0x1004");
}

}  // namespace

namespace entry {

struct ThrowCase {
    const char* name;
    void (*raise)();
    DWORD error;
    HRESULT hresult;
    const char* diagnostic;  // empty when nothing is written
};

const ThrowCase kThrowCases[] = {
    {"bad_alloc", [] { throw std::bad_alloc(); }, ERROR_NOT_ENOUGH_MEMORY, E_OUTOFMEMORY, ""},
    {"std::exception", [] { throw std::invalid_argument("no such thing"); }, ERROR_INTERNAL_ERROR,
     E_UNEXPECTED, "winsim: Probe failed inside winsim: no such thing\n"},
    {"anything else", [] { throw 42; }, ERROR_INTERNAL_ERROR, E_UNEXPECTED,
     "winsim: Probe failed inside winsim: an exception that is not a std::exception\n"},
};

TEST_F(KernelTest, AnExceptionFromTheModelBecomesWindowsFailure) {
    for (const auto& c : kThrowCases) {
        SCOPED_TRACE(c.name);
        SetLastError(ERROR_SUCCESS);
        testing::internal::CaptureStderr();
        const BOOL result = winsim::api_call("Probe", FALSE, [&]() -> BOOL {
            c.raise();
            return TRUE;
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostic);
        EXPECT_EQ(result, FALSE);
        EXPECT_EQ(GetLastError(), c.error);

        testing::internal::CaptureStderr();
        const HRESULT hr = winsim::com_call("Probe", [&]() -> HRESULT {
            c.raise();
            return S_OK;
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostic);
        EXPECT_EQ(hr, c.hresult);

        testing::internal::CaptureStderr();
        const DWORD status = winsim::status_call("Probe", [&]() -> DWORD {
            c.raise();
            return ERROR_SUCCESS;
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostic);
        EXPECT_EQ(status, c.error);
    }
}

TEST_F(KernelTest, AThrowingCallStillLeavesTheNextOneThePrograms) {
    testing::internal::CaptureStderr();
    winsim::api_call("Probe", FALSE, []() -> BOOL { throw 1; });
    testing::internal::GetCapturedStderr();
    winsim::faults::install({{"LocalAlloc", 1, ERROR_OUTOFMEMORY}});
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, 4), nullptr) << "the depth came back to zero";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
}

TEST_F(KernelTest, FaultsFailWithTheirCodeAndSkipTheBody) {
    winsim::faults::install(
        {{"Probe", 1, ERROR_ACCESS_DENIED}, {"ComProbe", 1, static_cast<uint32_t>(E_ACCESSDENIED)}});
    bool ran = false;
    EXPECT_EQ(winsim::api_call("Probe", DWORD{0},
                               [&] {
                                   ran = true;
                                   return DWORD{7};
                               }),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(winsim::com_call("ComProbe",
                               [&]() -> HRESULT {
                                   ran = true;
                                   return S_OK;
                               }),
              E_ACCESSDENIED);
    EXPECT_FALSE(ran);
    // A function Windows gives no failure counts the call but runs regardless.
    winsim::faults::install({{"Probe", 0, ERROR_ACCESS_DENIED}});
    EXPECT_EQ(winsim::api_call("Probe", [] { return DWORD{7}; }), 7u);
    EXPECT_EQ(winsim::faults::calls("Probe"), 1u);
}

}  // namespace entry

namespace {

DWORD WINAPI wait_on(LPVOID event) { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); }
DWORD WINAPI mark_run(LPVOID ran) {
    *static_cast<std::atomic<bool>*>(ran) = true;
    return 0;
}

// A host thread cannot be stopped part-way through its routine, so suspending another thread
// that runs is refused and changes nothing; one still suspended when the machine stops ends
// without having run.
TEST(ThreadSuspension, StopsAHostedThreadOnlyBeforeItStarts) {
    std::atomic<bool> ran{false};
    {
        const winsim::testing::Machine machine{winsim::testing::workstation_profile()};
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE running = CreateThread(nullptr, 0, wait_on, go, 0, nullptr);
        ASSERT_NE(running, nullptr);
        // Suspending it succeeds until it has begun its routine.
        DWORD previous = 0;
        while ((previous = SuspendThread(running)) != static_cast<DWORD>(-1)) {
            ASSERT_EQ(ResumeThread(running), previous + 1);
            Sleep(1);
        }
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        EXPECT_EQ(ResumeThread(running), 0u);
        ASSERT_TRUE(SetEvent(go));
        EXPECT_EQ(WaitForSingleObject(running, INFINITE), WAIT_OBJECT_0);

        HANDLE never = CreateThread(nullptr, 0, mark_run, &ran, CREATE_SUSPENDED, nullptr);
        ASSERT_NE(never, nullptr);
        EXPECT_TRUE(CloseHandle(never));
        EXPECT_TRUE(CloseHandle(running));
        EXPECT_TRUE(CloseHandle(go));
    }  // the machine stops
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran);
}

}  // namespace
