// Events, mutexes, semaphores, sections and threads through the Windows API alone: names,
// waits, ownership, their descriptors, and the refusals.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

// Closes the handle at the end of the scope.
struct Handle {
    HANDLE h = nullptr;
    Handle(HANDLE handle = nullptr) : h(handle) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    operator HANDLE() const { return h; }
};

// A name no other test or run uses, with `prefix` ("Global\\", "Local\\" or none).
std::wstring unique_name(const wchar_t* what, const wchar_t* prefix = L"") {
    return prefix + std::wstring(L"winsim-test-") + what + L"-" + std::to_wstring(GetCurrentProcessId());
}

// The SDDL text of the handle's DACL, or "<error>".
std::wstring dacl_text(HANDLE handle) {
    DWORD needed = 0;
    if (GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return L"<" + std::to_wstring(GetLastError()) + L">";
    std::string buffer(needed, '\0');
    if (!GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, buffer.data(), needed, &needed))
        return L"<" + std::to_wstring(GetLastError()) + L">";
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, nullptr))
        return L"<unconvertible>";
    std::wstring out = text;
    LocalFree(text);
    return out;
}

TEST(NamedObjects, ASecondCreateOpensTheSameObjectAndSaysSo) {
    const std::wstring name = unique_name(L"event");
    Handle first = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(first.h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The state asked the second time is ignored: the object exists.
    Handle second = CreateEventW(nullptr, FALSE, TRUE, name.c_str());
    ASSERT_NE(second.h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    Handle opened = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(opened.h, nullptr);
    ASSERT_TRUE(SetEvent(opened));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // manual reset: still set

    // The ANSI form reaches the same name.
    const std::string narrow(name.begin(), name.end());
    Handle ansi = CreateEventA(nullptr, FALSE, FALSE, narrow.c_str());
    ASSERT_NE(ansi.h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST(NamedObjects, NamesAreRefusedAsWindowsRefusesThem) {
    const std::wstring event_name = unique_name(L"typed");
    Handle event = CreateEventW(nullptr, FALSE, FALSE, event_name.c_str());
    ASSERT_NE(event.h, nullptr);
    const std::wstring too_long(MAX_PATH + 1, L'x');
    const std::wstring missing = unique_name(L"missing");
    const struct {
        const char* what;
        HANDLE (*call)(const wchar_t* name);
        std::wstring name;
        DWORD error;
    } cases[] = {
        {"a mutex under an event's name", [](const wchar_t* n) { return CreateMutexW(nullptr, FALSE, n); },
         event_name, ERROR_INVALID_HANDLE},
        {"opening a semaphore under an event's name",
         [](const wchar_t* n) { return OpenSemaphoreW(SYNCHRONIZE, FALSE, n); }, event_name,
         ERROR_INVALID_HANDLE},
        {"opening a name nobody made", [](const wchar_t* n) { return OpenEventW(SYNCHRONIZE, FALSE, n); },
         missing, ERROR_FILE_NOT_FOUND},
        {"a folder that does not exist",
         [](const wchar_t* n) { return CreateEventW(nullptr, FALSE, FALSE, n); },
         L"no-such-folder\\" + missing, ERROR_PATH_NOT_FOUND},
        {"a name longer than MAX_PATH",
         [](const wchar_t* n) { return CreateEventW(nullptr, FALSE, FALSE, n); }, too_long,
         ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        HANDLE handle = c.call(c.name.c_str());
        EXPECT_EQ(handle, nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        if (handle) CloseHandle(handle);
    }
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(NamedObjects, LocalIsTheDefaultFolderAndANameEndsWithItsLastHandle) {
    const std::wstring bare = unique_name(L"folders");
    {
        Handle local = CreateMutexW(nullptr, FALSE, (L"Local\\" + bare).c_str());
        ASSERT_NE(local.h, nullptr);
        Handle same = OpenMutexW(SYNCHRONIZE, FALSE, bare.c_str());
        EXPECT_NE(same.h, nullptr);
        Handle global = OpenMutexW(SYNCHRONIZE, FALSE, (L"Global\\" + bare).c_str());
        EXPECT_EQ(global.h, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, bare.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Events, AnAutoResetEventReleasesOneWaitAndAManualOneEvery) {
    for (const BOOL manual : {FALSE, TRUE}) {
        Handle event = CreateEventW(nullptr, manual, TRUE, nullptr);
        ASSERT_NE(event.h, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << manual;
        EXPECT_EQ(WaitForSingleObject(event, 0), manual ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT))
            << manual;
        ASSERT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 10), static_cast<DWORD>(WAIT_TIMEOUT)) << manual;
    }
}

DWORD WINAPI take_and_keep(LPVOID mutex) { return WaitForSingleObject(static_cast<HANDLE>(mutex), INFINITE); }

DWORD WINAPI try_release(LPVOID mutex) {
    return ReleaseMutex(static_cast<HANDLE>(mutex)) ? 0 : GetLastError();
}

// Runs `routine` on a new thread to its end and answers its exit code.
DWORD run_thread(LPTHREAD_START_ROUTINE routine, HANDLE argument) {
    DWORD id = 0;
    Handle thread = CreateThread(nullptr, 0, routine, argument, 0, &id);
    EXPECT_NE(thread.h, nullptr);
    if (!thread.h) return WAIT_FAILED;
    EXPECT_EQ(GetThreadId(thread), id);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    return code;
}

TEST(Mutexes, AreOwnedRecursivelyReleasedOnlyByTheirOwnerAndAbandonedByAnEndingOne) {
    Handle mutex = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(mutex.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // held twice now
    EXPECT_EQ(run_thread(try_release, mutex), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    // A thread that ends holding it leaves it abandoned: the next wait says so, once.
    EXPECT_EQ(run_thread(take_and_keep, mutex), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_ABANDONED_0));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

DWORD WINAPI create_owned(LPVOID name) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, static_cast<const wchar_t*>(name));
    if (!mutex) return 1;
    const DWORD existed = GetLastError();
    // An existing mutex is opened, not taken.
    const DWORD answer = existed == ERROR_ALREADY_EXISTS && !ReleaseMutex(mutex) ? GetLastError() : 2;
    CloseHandle(mutex);
    return answer;
}

TEST(Mutexes, AnInitialOwnerIsOnlyTheOneThatMadeIt) {
    std::wstring name = unique_name(L"owned");
    Handle mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex.h, nullptr);
    EXPECT_EQ(run_thread(create_owned, const_cast<wchar_t*>(name.c_str())), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(Semaphores, CountWithinTheirMaximum) {
    const struct { LONG initial, maximum; } invalid[] = {{0, 0}, {-1, 1}, {2, 1}, {0, -5}};
    for (const auto& c : invalid) {
        EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr)
            << c.initial << "/" << c.maximum;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    Handle semaphore = CreateSemaphoreW(nullptr, 1, 2, nullptr);
    ASSERT_NE(semaphore.h, nullptr);
    LONG previous = -1;
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 1);
    // Past the maximum nothing changes.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Waits, ForAnyTakeTheFirstSignaledAndForAllTakeNothingUntilEveryOneIs) {
    Handle unset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Handle set = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    Handle semaphore = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    ASSERT_TRUE(unset.h && set.h && semaphore.h);
    HANDLE any[] = {unset, set, semaphore};
    EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 5), static_cast<DWORD>(WAIT_TIMEOUT));

    ASSERT_TRUE(SetEvent(set));
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
    // One of them unset: a wait for all times out and consumes none.
    EXPECT_EQ(WaitForMultipleObjects(3, any, TRUE, 5), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(SetEvent(set));
    ASSERT_TRUE(SetEvent(unset));
    EXPECT_EQ(WaitForMultipleObjects(3, any, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, any, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Waits, RefuseWhatCannotBeWaitedFor) {
    Handle event = CreateEventW(nullptr, FALSE, FALSE, unique_name(L"waits").c_str());
    ASSERT_NE(event.h, nullptr);
    Handle modify_only = OpenEventW(EVENT_MODIFY_STATE, FALSE, unique_name(L"waits").c_str());
    ASSERT_NE(modify_only.h, nullptr);
    Handle section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(section.h, nullptr);
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (auto& h : many) h = event;
    HANDLE twice[] = {event, event};
    HANDLE modify[] = {modify_only};
    HANDLE not_waitable[] = {section};
    const struct {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    } cases[] = {
        {"no handles", 0, many, FALSE, ERROR_INVALID_PARAMETER},
        {"more than MAXIMUM_WAIT_OBJECTS", MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER},
        {"one object twice in a wait for all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
        {"a handle without SYNCHRONIZE", 1, modify, FALSE, ERROR_ACCESS_DENIED},
        {"a section", 1, not_waitable, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The same object twice is fine when any one will do.
    ASSERT_TRUE(SetEvent(modify_only));
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

struct Handoff {
    HANDLE go;
    DWORD code;
};

DWORD WINAPI wait_for_go(LPVOID argument) {
    auto* handoff = static_cast<Handoff*>(argument);
    return WaitForSingleObject(handoff->go, INFINITE) == WAIT_OBJECT_0 ? handoff->code : 1;
}

TEST(Threads, RunTheirRoutineAndAnswerItsCodeOnceEnded) {
    Handle go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(go.h, nullptr);
    Handoff handoff{go, 42};
    DWORD id = 0;
    Handle thread = CreateThread(nullptr, 0, wait_for_go, &handoff, 0, &id);
    ASSERT_NE(thread.h, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread, 10), static_cast<DWORD>(WAIT_TIMEOUT));
    Handle opened = OpenThread(THREAD_QUERY_INFORMATION | SYNCHRONIZE, FALSE, id);
    ASSERT_NE(opened.h, nullptr);
    ASSERT_TRUE(SetEvent(go));
    EXPECT_EQ(WaitForSingleObject(opened, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(opened, &code));
    EXPECT_EQ(code, 42u);

    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

DWORD WINAPI count_a_run(LPVOID runs) {
    static_cast<std::atomic<int>*>(runs)->fetch_add(1);
    return 7;
}

constexpr DWORD kFailed = static_cast<DWORD>(-1);

TEST(Threads, ASuspendedOneRunsOnlyOnceResumedAsOftenAsSuspended) {
    std::atomic<int> runs{0};
    Handle thread = CreateThread(nullptr, 0, count_a_run, &runs, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(SuspendThread(thread), 1u);
    EXPECT_EQ(ResumeThread(thread), 2u);
    EXPECT_EQ(WaitForSingleObject(thread, 20), static_cast<DWORD>(WAIT_TIMEOUT)) << "still suspended once";
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(runs, 1);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(ResumeThread(thread), 0u) << "a thread not suspended is left as it is";
}

TEST(Threads, SuspendCountsStopAtTheirMaximumAndNeedTheRight) {
    std::atomic<int> runs{0};
    DWORD id = 0;
    Handle thread = CreateThread(nullptr, 0, count_a_run, &runs, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread.h, nullptr);
    for (DWORD count = 1; count < MAXIMUM_SUSPEND_COUNT; ++count) ASSERT_EQ(SuspendThread(thread), count);
    EXPECT_EQ(SuspendThread(thread), kFailed);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SIGNAL_REFUSED));

    Handle query_only = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
    ASSERT_NE(query_only.h, nullptr);
    Handle event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (HANDLE refused : {query_only.h, event.h}) {
        EXPECT_EQ(SuspendThread(refused), kFailed);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(refused == event.h ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED));
        EXPECT_EQ(ResumeThread(refused), kFailed);
    }
    for (DWORD count = MAXIMUM_SUSPEND_COUNT; count > 0; --count) ASSERT_EQ(ResumeThread(thread), count);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(SuspendThread(thread), kFailed) << "an ended thread";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

DWORD WINAPI suspend_self(LPVOID) { return SuspendThread(GetCurrentThread()) == 0 ? 5 : 1; }

TEST(Threads, OneThatSuspendsItselfGoesOnWhenAnotherResumesIt) {
    Handle thread = CreateThread(nullptr, 0, suspend_self, nullptr, 0, nullptr);
    ASSERT_NE(thread.h, nullptr);
    // 0 until it has suspended itself; 1 from the call that lets it go on.
    DWORD previous = 0;
    while ((previous = ResumeThread(thread)) == 0) Sleep(1);
    EXPECT_EQ(previous, 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 5u);
}

TEST(Processes, OpenByIdentifierAndRunOn) {
    Handle process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(process.h, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(GetProcessId(process), GetCurrentProcessId());
    BOOL wow64 = TRUE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_FALSE(wow64);
    // Without a query right nothing is read.
    Handle synchronize_only = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    ASSERT_NE(synchronize_only.h, nullptr);
    EXPECT_FALSE(GetExitCodeProcess(synchronize_only, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(KernelObjectDescriptors, AreGivenAtCreationReadAndChangedThroughTheHandle) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;WD)", SDDL_REVISION_1, &sd,
                                                                     nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
    const std::wstring name = unique_name(L"described");
    Handle event = CreateEventW(&attributes, FALSE, FALSE, name.c_str());
    LocalFree(sd);
    ASSERT_NE(event.h, nullptr);
    // The generic right is kept as the event's own rights.
    EXPECT_EQ(dacl_text(event), L"D:(A;;0x1f0003;;;WD)");

    DWORD needed = 0;
    char small[8];
    EXPECT_FALSE(GetKernelObjectSecurity(event, DACL_SECURITY_INFORMATION, small, sizeof small, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_GT(needed, sizeof small);

    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100000;;;WD)",
                                                                     SDDL_REVISION_1, &sd, nullptr));
    EXPECT_TRUE(SetKernelObjectSecurity(event, DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    EXPECT_EQ(dacl_text(event), L"D:(A;;0x100000;;;WD)");
    Handle waiter = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(waiter.h, nullptr);
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A second create asks for all access, which the DACL no longer gives.
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    EXPECT_FALSE(GetKernelObjectSecurity(nullptr, DACL_SECURITY_INFORMATION, small, sizeof small, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Sections, ShareTheirMemoryBetweenViewsOfOneName) {
    const std::wstring name = unique_name(L"section");
    Handle section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0,
                                        0x20000, name.c_str());
    ASSERT_NE(section.h, nullptr);
    auto* written = static_cast<char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0x10000, 0));
    ASSERT_NE(written, nullptr);
    std::strcpy(written, "shared");
    Handle opened = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    ASSERT_NE(opened.h, nullptr);
    auto* read = static_cast<const char*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read + 0x10000, "shared");
    EXPECT_EQ(read[0], '\0');  // committed memory starts zeroed
    // The read-only handle gives no view to write.
    EXPECT_EQ(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(MapViewOfFile(section, FILE_MAP_READ, 0, 0x1000, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
    EXPECT_TRUE(UnmapViewOfFile(written));
    int not_a_view = 0;
    EXPECT_FALSE(UnmapViewOfFile(&not_a_view));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    // An address inside a view names the whole view.
    EXPECT_TRUE(UnmapViewOfFile(read + 1));
}

TEST(Sections, RefuseWhatThePagingFileCannotBack) {
    Handle read_only = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr);
    ASSERT_NE(read_only.h, nullptr);
    EXPECT_EQ(MapViewOfFile(read_only, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    const struct {
        const char* what;
        DWORD protection, size;
    } cases[] = {
        {"no size", PAGE_READWRITE, 0},
        {"no protection", 0, 4096},
        {"an image without a file", PAGE_READONLY | SEC_IMAGE, 4096},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, c.protection, 0, c.size, nullptr),
                  nullptr)
            << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
    }
}

}  // namespace
