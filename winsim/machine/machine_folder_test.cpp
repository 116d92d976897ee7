// What the machine's own directory may hold: host objects planted at the names the machine
// keeps and writes, before boot and after it, and profiles whose files cannot be laid out.
#include "winsim/kernel/json_log.h"
#include "winsim/machine/machine.h"
#include "winsim/machine/program_entry.h"
#include "winsim_testing.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every entry below `folder` as a line, without opening anything but regular files: a pipe
// planted there must not block the test.
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        const auto status = entry.symlink_status();
        switch (status.type()) {
        case fs::file_type::symlink: entries[name] = "link to " + fs::read_symlink(entry.path()).string(); break;
        case fs::file_type::directory: entries[name] = "folder"; break;
        case fs::file_type::regular: entries[name] = "file: " + winsim::testing::read_file(entry.path()); break;
        default: entries[name] = "other"; break;
        }
    }
    return entries;
}

// A scratch folder holding a machine directory and an outside folder its links lead to.
class ScratchMachine : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(machine_);
        fs::create_directories(outside_ / "folder");
        std::ofstream(outside_ / "file") << "precious";
        scratch_.set_environment("WINSIM_MACHINE", machine_.string());
    }
    void TearDown() override { winsim::machine::shutdown(); }

    // The program entry's run, with its standard error.
    int run(std::string& error) {
        char name[] = "sectour";
        char* argv[] = {name, nullptr};
        ::testing::internal::CaptureStderr();
        const int status = winsim::machine::run_program(1, argv, [](int, wchar_t**) { return 0; });
        error = ::testing::internal::GetCapturedStderr();
        return status;
    }

    winsim::testing::TemporaryFolder scratch_;
    const fs::path machine_ = scratch_.path() / "m";
    const fs::path outside_ = scratch_.path() / "outside";
};

// A machine with a second drive, so that drives/G is one of its names.
constexpr char kProfile[] = R"toml([logon]
user = "SYSTEM"
[[file]]
path = 'G:\Data\report.txt'
content = "report"
)toml";

enum class Planted { LinkToFolder, LinkToFile, DanglingLink, Pipe, Socket };

struct PlantedCase {
    Planted kind;
    const char* label;
};

struct NameCase {
    const char* name;  // relative to the machine directory
    bool folder;       // the machine keeps a folder there
};

const PlantedCase kPlanted[] = {
    {Planted::LinkToFolder, "link_to_folder"}, {Planted::LinkToFile, "link_to_file"},
    {Planted::DanglingLink, "dangling_link"},  {Planted::Pipe, "pipe"},
    {Planted::Socket, "socket"},
};

const NameCase kNames[] = {
    {"drives", true},        {"drives/C", true},          {"drives/G", true},
    {"logs", true},          {"logs/audit.jsonl", false}, {"logs/processes.jsonl", false},
    {"volumes.db", false},   {"volumes.db-wal", false},   {"registry.db", false},
    {"registry.db-wal", false}, {"volumes.db-checked", false},
};

void plant(Planted kind, const fs::path& at, const fs::path& outside) {
    switch (kind) {
    case Planted::LinkToFolder: fs::create_directory_symlink(outside / "folder", at); break;
    case Planted::LinkToFile: fs::create_symlink(outside / "file", at); break;
    case Planted::DanglingLink: fs::create_symlink(outside / "nothing", at); break;
    case Planted::Pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0) << std::strerror(errno); break;
    case Planted::Socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(at.native().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, at.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        ::close(fd);
        break;
    }
    }
}

bool is_link(Planted kind) { return kind != Planted::Pipe && kind != Planted::Socket; }

class PlantedBeforeBoot : public ScratchMachine,
                          public ::testing::WithParamInterface<std::tuple<PlantedCase, NameCase>> {};

TEST_P(PlantedBeforeBoot, IsRefusedWithTheMachineUnchanged) {
    const auto& [planted, name] = GetParam();
    std::ofstream(machine_ / "machine.toml") << kProfile;
    const fs::path at = machine_ / name.name;
    fs::create_directories(at.parent_path());
    plant(planted.kind, at, outside_);
    const auto machine_before = listing(machine_);
    const auto outside_before = listing(outside_);

    std::string error;
    EXPECT_EQ(run(error), 2);
    const std::string why = is_link(planted.kind) ? "a link, which the machine does not follow"
                            : name.folder         ? "not a folder"
                                                  : "not a file";
    EXPECT_EQ(error, "winsim: cannot use " + at.string() + ": " + why + "\n");
    EXPECT_EQ(listing(machine_), machine_before);
    EXPECT_EQ(listing(outside_), outside_before);
    EXPECT_FALSE(winsim::machine::is_running());
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<PlantedCase, NameCase>>& info) {
    std::string name = std::string(std::get<0>(info.param).label) + "_at_" + std::get<1>(info.param).name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedBeforeBoot,
                         ::testing::Combine(::testing::ValuesIn(kPlanted), ::testing::ValuesIn(kNames)),
                         case_name);

// On a new machine too the check comes first: the default profile is not written out.
TEST_F(ScratchMachine, ANewMachineWithALinkPlantedIsNotMade) {
    fs::create_directory_symlink(outside_ / "folder", machine_ / "logs");
    std::string error;
    EXPECT_EQ(run(error), 2);
    EXPECT_EQ(error, "winsim: cannot use " + (machine_ / "logs").string() +
                         ": a link, which the machine does not follow\n");
    EXPECT_EQ(listing(machine_), (std::map<std::string, std::string>{
                                     {"logs", "link to " + (outside_ / "folder").string()}}));
    EXPECT_TRUE(fs::is_empty(outside_ / "folder"));
}

// The profile is only read: a link to a profile kept elsewhere is followed, but what is not a
// regular file is refused without blocking.
TEST_F(ScratchMachine, ProfileMayBeALinkToAFileButNothingElse) {
    std::ofstream(outside_ / "profile.toml") << kProfile;
    fs::create_symlink(outside_ / "profile.toml", machine_ / "machine.toml");
    std::string error;
    EXPECT_EQ(run(error), 0) << error;
    winsim::machine::shutdown();

    struct Case {
        const char* what;
        void (*make)(const fs::path& at, const fs::path& outside);
        const char* why;
    } cases[] = {
        {"a pipe", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
         "not a file"},
        {"a link to a pipe",
         [](const fs::path& at, const fs::path& outside) {
             ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0644), 0);
             fs::create_symlink(outside / "pipe", at);
         },
         "not a file"},
        {"a link to nothing",
         [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "nothing", at); },
         "a link to nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(machine_);
        fs::remove(outside_ / "pipe");
        fs::create_directories(machine_);
        c.make(machine_ / "machine.toml", outside_);
        const auto before = listing(machine_);
        EXPECT_EQ(run(error), 2);
        EXPECT_EQ(error, "winsim: cannot read " + (machine_ / "machine.toml").string() + ": " + c.why + "\n");
        EXPECT_EQ(listing(machine_), before);
    }
}

// A link put at a name after boot (the folder the machine opened moved aside) is not
// followed: the machine goes on in the folders it opened at boot.
TEST_F(ScratchMachine, LinksPlantedAfterBootAreNotFollowed) {
    struct Case {
        const char* name;
        fs::path written;  // where the file lands, relative to the moved folder
        bool through_logs;
    } cases[] = {
        {"drives", "C/new.txt", false},
        {"drives/C", "new.txt", false},
        {"logs", "processes.jsonl", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::testing::Machine machine(kProfile);
        const fs::path at = machine.directory() / c.name;
        const fs::path moved = machine.directory() / (std::string(c.name) + ".moved");
        fs::rename(at, moved);
        fs::create_directory_symlink(outside_ / "folder", at);
        if (c.through_logs) {
            EXPECT_TRUE(winsim::logs::append("processes.jsonl", {{"n", 1}}));
        } else {
            HANDLE file = CreateFileW(L"C:\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
            CloseHandle(file);
        }
        EXPECT_TRUE(fs::is_empty(outside_ / "folder"));
        EXPECT_TRUE(fs::is_regular_file(moved / c.written));
    }
}

// A folder on the way swapped for a link while the file functions work (an atomic exchange,
// again and again): whatever the timing, nothing is made through the link.
TEST_F(ScratchMachine, AFolderSwappedForALinkMidCallIsNotFollowed) {
    winsim::testing::Machine machine(kProfile);
    const fs::path drive = machine.directory() / "drives" / "C";
    fs::create_directories(drive / "Dir");
    fs::create_directory_symlink(outside_ / "folder", drive / "Swap");
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done)
            ::renameat2(AT_FDCWD, (drive / "Dir").c_str(), AT_FDCWD, (drive / "Swap").c_str(), RENAME_EXCHANGE);
    });
    for (int i = 0; i < 300; ++i) {
        const std::wstring name = L"C:\\Dir\\f" + std::to_wstring(i) + L".txt";
        HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        CreateDirectoryW((name + L".d").c_str(), nullptr);
    }
    done = true;
    swapper.join();
    EXPECT_TRUE(fs::is_empty(outside_ / "folder")) << listing(outside_).size() << " entries made outside";
}

// A log found to be a pipe while a process is created fails that creation at once, as an
// unwritable log does, instead of waiting for a reader forever.
TEST_F(ScratchMachine, APipeAtTheProcessLogFailsTheCreation) {
    winsim::testing::Machine machine("[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = 'C:\\Windows\\Notepad.exe'\n");
    ASSERT_EQ(::mkfifo((machine.directory() / "logs" / "processes.jsonl").c_str(), 0644), 0);
    wchar_t command[] = L"C:\\Windows\\Notepad.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    EXPECT_FALSE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
    EXPECT_EQ(created.hProcess, nullptr);
}

// Profiles the reader accepts whose files the host cannot hold below this machine's
// directory: refused at the entry's line before anything is made.
struct LayoutCase {
    const char* what;
    std::string file;     // the [[file]] path, on line 4
    const char* blocker;  // made as a file below drives/ first, or nullptr
    const char* problem;  // what the message says after the path
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.what; }

std::string nested(int levels, const std::string& name) {
    std::string path = "C:";
    for (int i = 0; i < levels; ++i) path += "\\" + name + std::to_string(i);
    return path;
}

const LayoutCase kLayouts[] = {
    {"thirty names of 200 characters", nested(30, std::string(197, 'n')), nullptr,
     "cannot be laid out on this machine: its host path would take "},
    {"a name of 200 characters that takes 400 bytes", "C:\\" + std::string(100, 'x') + std::string(100 * 2, '\0'),
     nullptr, "cannot be laid out on this machine: its name '"},
    {"a file where the profile needs a folder", "G:\\Data\\report.txt", "drives/G/Data",
     "cannot be laid out on this machine: 'G:\\Data' on the drive is not a folder"},
};

class LayoutRefused : public ScratchMachine, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutRefused, AtTheEntrysLineWithNothingMade) {
    std::string file = GetParam().file;
    // Two-byte characters, written here as NULs so that the table stays readable.
    for (std::size_t i = 0; i < file.size(); ++i)
        if (file[i] == '\0') file.replace(i, 2, "\xc3\xa9");
    std::ofstream(machine_ / "machine.toml") << "[logon]\nuser = \"SYSTEM\"\n[[file]]\npath = '" << file << "'\n";
    if (GetParam().blocker) {
        fs::create_directories((machine_ / GetParam().blocker).parent_path());
        std::ofstream(machine_ / GetParam().blocker) << "in the way";
    }
    const auto before = listing(machine_);
    std::string error;
    EXPECT_EQ(run(error), 2);
    const std::string start = "winsim: machine.toml:4: path '" + file + "' " + GetParam().problem;
    EXPECT_EQ(error.substr(0, start.size()), start) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_EQ(listing(machine_), before);
}

INSTANTIATE_TEST_SUITE_P(Table, LayoutRefused, ::testing::ValuesIn(kLayouts));

}  // namespace

namespace {

// The logon user's own folder is one of the machine's: its layout is checked with the rest,
// against the profile's accounts (none are installed yet on a first boot).
TEST_F(ScratchMachine, TheLogonUsersFolderIsCheckedBeforeAnythingIsMade) {
    std::ofstream(machine_ / "machine.toml")
        << "[[account]]\nname = \"bob\"\nrid = 1001\ntype = \"user\"\n[logon]\nuser = \"bob\"\n";
    fs::create_directories(machine_ / "drives" / "C");
    std::ofstream(machine_ / "drives" / "C" / "Users") << "in the way";
    const auto before = listing(machine_);
    std::string error;
    EXPECT_EQ(run(error), 2);
    EXPECT_EQ(error, "winsim: path 'C:\\Users\\bob' cannot be laid out on this machine: 'C:\\Users' on the drive is "
                     "not a folder\n");
    EXPECT_EQ(listing(machine_), before);
}

}  // namespace
