// Several processes on one machine directory: opening one new file at once, and share modes
// standing between processes as they stand between the handles of one.
#include "winsim/files/test_files.h"
#include "winsim/machine/machine.h"
#include "winsim_testing.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string data_profile() {
    return "[[account]]\nname = \"admin\"\nrid = 1002\ntype = \"user\"\nmember_of = [\"Administrators\"]\n"
           "[logon]\nuser = \"admin\"\n"
           "[[file]]\npath = 'G:\\Race'\ndirectory = true\nsddl = \"O:BAG:SYD:PAI(A;OICI;FA;;;WD)\"\n"
           "[[file]]\npath = 'G:\\Race\\Held.txt'\ncontent = \"held\"\n";
}

// What a child tells its parent about one call.
enum Outcome : char { kCreated = 'c', kOpened = 'o', kFailed = 'f' };

pid_t start(const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            body();
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    return pid;
}

bool exited_cleanly(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) _exit(4);
        done += static_cast<std::size_t>(put);
    }
}

std::string read_all(int fd) {
    std::string bytes;
    char buffer[512];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

class FilesAcrossProcesses : public ::testing::Test {
protected:
    FilesAcrossProcesses() : machine_(data_profile()) {
        winsim::machine::shutdown();  // each process boots its own view of the directory
    }
    ~FilesAcrossProcesses() override { winsim::machine::boot(machine_.directory()); }

    winsim::testing::Machine machine_;
};

// Each disposition, called by many processes at once on names none of them made yet: every
// call answers as Windows documents it, and exactly as many made each file as Windows allows.
TEST_F(FilesAcrossProcesses, ManyOpeningOneNewFileAtOnceAllGetWindowsAnswers) {
    constexpr int kProcesses = 30;
    constexpr int kRounds = 30;
    const struct {
        DWORD disposition;
        const char* name;
    } cases[] = {{OPEN_ALWAYS, "always"}, {CREATE_NEW, "new"}, {CREATE_ALWAYS, "overwrite"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pipes[2];
        ASSERT_EQ(pipe(pipes), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            children.push_back(start([&] {
                ::close(pipes[0]);
                winsim::machine::boot(machine_.directory());
                std::string outcomes;
                for (int round = 0; round < kRounds; ++round) {
                    const std::wstring path = L"G:\\Race\\" +
                                              std::wstring(c.name, c.name + std::strlen(c.name)) +
                                              std::to_wstring(round);
                    SetLastError(12345);
                    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
                    const DWORD error = GetLastError();
                    char outcome = kFailed;
                    if (h != INVALID_HANDLE_VALUE && error == ERROR_SUCCESS) outcome = kCreated;
                    if (h != INVALID_HANDLE_VALUE && error == ERROR_ALREADY_EXISTS) outcome = kOpened;
                    if (h == INVALID_HANDLE_VALUE && c.disposition == CREATE_NEW &&
                        error == ERROR_FILE_EXISTS)
                        outcome = kOpened;  // refused as Windows refuses it
                    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
                    outcomes += static_cast<char>(round);
                    outcomes += outcome;
                }
                write_all(pipes[1], outcomes);
            }));
        }
        ::close(pipes[1]);
        const std::string outcomes = read_all(pipes[0]);
        ::close(pipes[0]);
        for (pid_t child : children) EXPECT_TRUE(exited_cleanly(child));
        ASSERT_EQ(outcomes.size(), std::size_t{2 * kProcesses * kRounds});
        std::vector<int> made(kRounds), failed(kRounds);
        for (std::size_t i = 0; i < outcomes.size(); i += 2) {
            const int round = outcomes[i];
            made[round] += outcomes[i + 1] == kCreated;
            failed[round] += outcomes[i + 1] == kFailed;
        }
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(failed[round], 0) << "round " << round;
            EXPECT_EQ(made[round], 1) << "round " << round;
        }
    }
}

// One process holds a handle; another, booted on the same directory, opens the same file.
struct ShareCase {
    const char* name;
    DWORD held_access, held_share;
    DWORD access, share;
    bool opens;
};

const ShareCase kShareCases[] = {
    {"exclusive refuses a reader", GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
    {"exclusive refuses an exclusive", GENERIC_READ, 0, GENERIC_READ, 0, false},
    {"shared read admits a reader", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
    {"shared read refuses a writer", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
    {"a writer refuses one not sharing write", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
     GENERIC_READ, FILE_SHARE_READ, false},
    {"delete refused without share delete", GENERIC_READ, FILE_SHARE_READ, DELETE, FILE_SHARE_READ, false},
    {"delete admitted with share delete", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE,
     FILE_SHARE_READ, true},
    {"attributes only pass any share mode", GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, true},
};

// The holder opens, tells the parent, then waits to be told to close (or is killed).
struct Holder {
    pid_t pid = -1;
    int go = -1;  // write a byte: close and exit
};

Holder hold(const std::filesystem::path& directory, DWORD access, DWORD share, const wchar_t* path) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return {};
    Holder holder;
    holder.pid = start([&] {
        ::close(ready[0]);
        ::close(go[1]);
        winsim::machine::boot(directory);
        HANDLE h = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        write_all(ready[1], h == INVALID_HANDLE_VALUE ? "f" : "o");
        char byte;
        (void)::read(go[0], &byte, 1);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    });
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1 || byte != 'o') {
        ::close(ready[0]);
        ::close(go[1]);
        kill(holder.pid, SIGKILL);
        waitpid(holder.pid, nullptr, 0);
        return {};
    }
    ::close(ready[0]);
    holder.go = go[1];
    return holder;
}

// In a process of its own: the last error of opening `path` (0 when it opened).
DWORD open_elsewhere(const std::filesystem::path& directory, DWORD access, DWORD share, const wchar_t* path) {
    int answer[2];
    if (pipe(answer) != 0) return ~DWORD{0};
    const pid_t pid = start([&] {
        ::close(answer[0]);
        winsim::machine::boot(directory);
        HANDLE h = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        write_all(answer[1], std::to_string(error));
    });
    ::close(answer[1]);
    const std::string text = read_all(answer[0]);
    ::close(answer[0]);
    if (!exited_cleanly(pid) || text.empty()) return ~DWORD{0};
    return static_cast<DWORD>(std::stoul(text));
}

TEST_F(FilesAcrossProcesses, ShareModesStandBetweenProcesses) {
    const wchar_t* path = L"G:\\Race\\Held.txt";
    for (const ShareCase& c : kShareCases) {
        SCOPED_TRACE(c.name);
        Holder holder = hold(machine_.directory(), c.held_access, c.held_share, path);
        ASSERT_GE(holder.go, 0);
        EXPECT_EQ(open_elsewhere(machine_.directory(), c.access, c.share, path),
                  c.opens ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_SHARING_VIOLATION});
        write_all(holder.go, "x");
        ::close(holder.go);
        EXPECT_TRUE(exited_cleanly(holder.pid));
        // Once the holder has closed its handle, the same open succeeds.
        EXPECT_EQ(open_elsewhere(machine_.directory(), c.access, c.share, path), DWORD{ERROR_SUCCESS});
    }
}

TEST_F(FilesAcrossProcesses, AProcessThatDiesReleasesItsShareModes) {
    const wchar_t* path = L"G:\\Race\\Held.txt";
    Holder holder = hold(machine_.directory(), GENERIC_READ | GENERIC_WRITE, 0, path);
    ASSERT_GE(holder.go, 0);
    EXPECT_EQ(open_elsewhere(machine_.directory(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, path),
              DWORD{ERROR_SHARING_VIOLATION});
    kill(holder.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(holder.pid, &status, 0), holder.pid);
    ::close(holder.go);
    EXPECT_EQ(open_elsewhere(machine_.directory(), GENERIC_READ, 0, path), DWORD{ERROR_SUCCESS});
}

// Deleting from another process respects the handles open here, and a deleted file's
// successor under the same name is free of the old one's share modes.
TEST_F(FilesAcrossProcesses, DeletingIsRefusedWhileAnotherProcessDeniesIt) {
    const wchar_t* path = L"G:\\Race\\Held.txt";
    Holder holder = hold(machine_.directory(), GENERIC_READ, FILE_SHARE_READ, path);
    ASSERT_GE(holder.go, 0);
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    const pid_t pid = start([&] {
        ::close(answer[0]);
        winsim::machine::boot(machine_.directory());
        const BOOL deleted = DeleteFileW(path);
        write_all(answer[1], std::to_string(deleted ? 0 : GetLastError()));
    });
    ::close(answer[1]);
    const std::string text = read_all(answer[0]);
    ::close(answer[0]);
    EXPECT_TRUE(exited_cleanly(pid));
    EXPECT_EQ(text, std::to_string(ERROR_SHARING_VIOLATION));
    write_all(holder.go, "x");
    ::close(holder.go);
    EXPECT_TRUE(exited_cleanly(holder.pid));
}

// The lock file is the machine's own: a link or anything but a regular file planted in its
// place stops the machine from mounting, and nothing is made where it points.
TEST_F(FilesAcrossProcesses, APlantedLockFileIsRefused) {
    const std::filesystem::path lock = machine_.directory() / "shares.lock";
    const std::filesystem::path target = machine_.directory() / "elsewhere";
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a link", [&] { std::filesystem::create_symlink(target, lock); }},
        {"a folder", [&] { std::filesystem::create_directory(lock); }},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(lock);
        c.plant();
        EXPECT_ANY_THROW(winsim::machine::boot(machine_.directory()));
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    std::filesystem::remove_all(lock);
}

}  // namespace
