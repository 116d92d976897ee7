// Runs one whole-program case, or renews its expectations:
//
//   scenario_runner PROGRAM CASE WORK [--update]
//
// CASE holds machine.toml, expected.out, expected.status and optionally expected.err,
// expected.processes (the machine's process log, each line's time shown as "…") and runs
// (how many times the program runs on the machine, the last run being the one compared; 1
// without it). WORK is made afresh as the case's machine; the program's standard output and
// error are kept beside it as WORK.stdout and WORK.stderr, and winsim's list of the profile's
// faults that never fired as WORK.unfired: a case fails on any, since such a fault tests
// nothing. Every case runs with winsim's leak report on and fails on any line of it, whatever
// expected.err says, but for the lines its expected.leaks lists (a case whose fault makes a
// release fail). With --update the expected files are rewritten from the run (expected.err
// and expected.leaks only where the case already has one), for review in the diff.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr auto kTimeout = std::chrono::seconds(60);

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Failure("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw Failure("cannot write " + file.string());
}

struct Run {
    std::string out;
    std::string err;
    int status = 0;             // the exit status, when the program exited
    std::optional<int> signal;  // the signal that ended it, when one did
    bool timed_out = false;
    std::string processes;               // logs/processes.jsonl, times masked
    std::optional<std::string> unfired;  // the faults that never fired; none if not written
};

// The process log with the one value that differs from run to run, each line's time, masked.
std::string masked_times(const std::string& log) {
    const std::string key = "\"time\":\"";
    std::string out;
    std::size_t pos = 0;
    for (std::size_t found; (found = log.find(key, pos)) != std::string::npos;) {
        const std::size_t value = found + key.size();
        const std::size_t end = log.find('"', value);
        if (end == std::string::npos) break;
        out += log.substr(pos, value - pos) + "\u2026";
        pos = end;
    }
    return out + log.substr(pos);
}

// The program on the machine in `work`, with the leak report on.
Run spawn_program(const fs::path& program, const fs::path& work) {
    const fs::path out_file = work.string() + ".stdout";
    const fs::path err_file = work.string() + ".stderr";
    const fs::path unfired_file = work.string() + ".unfired";
    fs::remove(unfired_file);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("WINSIM_MACHINE=") || text.starts_with("WINSIM_REPORT_LEAKS=") ||
            text.starts_with("WINSIM_UNFIRED_FAULTS=")) {
            continue;
        }
        environment.emplace_back(text);
    }
    environment.push_back("WINSIM_MACHINE=" + work.string());
    environment.push_back("WINSIM_REPORT_LEAKS=1");
    environment.push_back("WINSIM_UNFIRED_FAULTS=" + unfired_file.string());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program_text = program.string();
    char* argv[] = {program_text.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw Failure("cannot start " + program_text + ": " + std::strerror(spawned));

    Run run;
    int wait_status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (waitpid(pid, &wait_status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            run.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
    run.out = read_file(out_file);
    run.err = read_file(err_file);
    const fs::path processes = work / "logs" / "processes.jsonl";
    if (fs::exists(processes)) run.processes = masked_times(read_file(processes));
    if (fs::exists(unfired_file)) run.unfired = read_file(unfired_file);
    return run;
}

// How many times the case runs the program on its machine.
int runs_of(const fs::path& case_dir) {
    if (!fs::exists(case_dir / "runs")) return 1;
    const std::string text = read_file(case_dir / "runs");
    std::size_t used = 0;
    int runs = 0;
    try {
        runs = std::stoi(text, &used);
    } catch (const std::exception&) {}
    if (runs < 1 || text.find_first_not_of(" \t\r\n", used) != std::string::npos) {
        throw Failure((case_dir / "runs").string() + " must hold a number from 1");
    }
    return runs;
}

// The program on a fresh machine holding only the case's profile, as many times as the case
// asks; the last run is the one that counts.
Run run_program(const fs::path& program, const fs::path& case_dir, const fs::path& work) {
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy_file(case_dir / "machine.toml", work / "machine.toml");
    Run run;
    for (int remaining = runs_of(case_dir); remaining > 0; --remaining) run = spawn_program(program, work);
    return run;
}

// The lines of a text with carriage returns and tabs made visible; the last line is marked
// when no line feed ends it.
std::vector<std::string> readable_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            line += escaped;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line + "   (no newline at end)");
    return lines;
}

// Numbered lines; those that differ from the other text's line of the same number are marked *.
std::string listing(const std::vector<std::string>& lines, const std::vector<std::string>& other) {
    if (lines.empty()) return "  (empty)\n";
    std::ostringstream out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool same = i < other.size() && other[i] == lines[i];
        char number[24];  // room for any size_t
        std::snprintf(number, sizeof number, "%5zu", i + 1);
        out << (same ? ' ' : '*') << number << " | " << lines[i] << '\n';
    }
    return out.str();
}

// Empty when the bytes are equal; otherwise both texts, numbered, with the first difference.
std::string compare(std::string_view what, const fs::path& expected_file, std::string_view actual) {
    const std::string expected = read_file(expected_file);
    if (expected == actual) return {};
    const auto expected_lines = readable_lines(expected);
    const auto actual_lines = readable_lines(actual);
    std::size_t first = 0;
    while (first < expected_lines.size() && first < actual_lines.size() &&
           expected_lines[first] == actual_lines[first]) {
        ++first;
    }
    std::ostringstream report;
    report << what << " differs from " << expected_file.filename().string() << " (first at line " << first + 1
           << "):\n--- expected (" << expected_file.string() << ")\n"
           << listing(expected_lines, actual_lines) << "--- actual\n"
           << listing(actual_lines, expected_lines);
    return report.str();
}

// The lines of winsim's leak report in a run's standard error, in their order.
std::string leak_report(std::string_view err) {
    std::string lines;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string_view::npos) end = err.size();
        const std::string_view line = err.substr(start, end - start);
        if (line.starts_with("winsim: leaked ") || line.starts_with("winsim: misused ")) {
            lines.append(line).push_back('\n');
        }
        start = end + 1;
    }
    return lines;
}

// What the sanitizers write when they stop a program.
bool sanitizer_report(std::string_view err) {
    return err.find("==ERROR: ") != std::string_view::npos ||
           err.find("\nSUMMARY: ") != std::string_view::npos ||
           err.find(" runtime error: ") != std::string_view::npos;
}

int expected_status(const fs::path& case_dir) {
    const std::string text = read_file(case_dir / "expected.status");
    std::size_t used = 0;
    int status = -1;
    try {
        status = std::stoi(text, &used);
    } catch (const std::exception&) {}
    if (status < 0 || text.find_first_not_of(" \t\r\n", used) != std::string::npos) {
        throw Failure((case_dir / "expected.status").string() + " must hold a decimal number");
    }
    return status;
}

// Status 2 is the machine refusing its profile: the program never ran, no fault was armed.
constexpr int kRefusedStatus = 2;

// Why the run's faults cannot be trusted to have tested anything; empty when they can.
std::string unfired_faults(const Run& run) {
    if (run.timed_out || run.signal) return {};  // reported on their own
    if (!run.unfired) {
        if (run.status == kRefusedStatus) return {};
        return "winsim wrote no report of the faults that fired\n";
    }
    if (run.unfired->empty()) return {};
    return "a [[fault]] of the profile never fired, so the case tests nothing (move it to a call "
           "the run makes):\n" +
           *run.unfired;
}

int check(const fs::path& case_dir, const Run& run) {
    std::string failures;
    const bool expects_err = fs::exists(case_dir / "expected.err");
    if (run.timed_out) failures += "the program did not end within 60 s\n";
    if (run.signal) failures += "the program was ended by signal " + std::to_string(*run.signal) + "\n";
    const int wanted = expected_status(case_dir);
    if (!run.signal && run.status != wanted) {
        failures +=
            "exit status: " + std::to_string(run.status) + ", expected " + std::to_string(wanted) + "\n";
    }
    failures += unfired_faults(run);
    failures += compare("standard output", case_dir / "expected.out", run.out);
    if (fs::exists(case_dir / "expected.processes")) {
        failures += compare("the process log", case_dir / "expected.processes", run.processes);
    }
    // Checked on every case, whatever expected.err says: only a case whose fault makes a
    // release fail (the resource then stays live, as on Windows) names what stays in
    // expected.leaks.
    const std::string leaks = leak_report(run.err);
    const fs::path expected_leaks = case_dir / "expected.leaks";
    const std::string allowed = fs::exists(expected_leaks) ? read_file(expected_leaks) : std::string();
    if (leaks != allowed) {
        failures += "resources leaked (standard error says winsim: leaked ... or winsim: misused ...";
        failures += allowed.empty() ? ")\n" : ", and expected.leaks lists other lines)\n";
    }
    if (sanitizer_report(run.err)) failures += "the program crashed (see standard error)\n";
    if (expects_err) failures += compare("standard error", case_dir / "expected.err", run.err);
    if (failures.empty()) return 0;
    if (!expects_err) {
        const auto lines = readable_lines(run.err);
        failures += "--- standard error\n" + listing(lines, lines);
    }
    std::cout << "scenario " << case_dir.string() << " failed:\n" << failures;
    return 1;
}

// Rewrites the expectations from the run; a crash, a timeout or a leak is never an expectation.
int update(const fs::path& case_dir, const Run& run) {
    if (run.timed_out || run.signal || sanitizer_report(run.err)) {
        std::cout << "scenario " << case_dir.string() << ": not updated, the program crashed or hung\n"
                  << run.err;
        return 1;
    }
    const bool leaks_expected = fs::exists(case_dir / "expected.leaks");
    if (!leaks_expected && !leak_report(run.err).empty()) {
        std::cout << "scenario " << case_dir.string() << ": not updated, the program leaked\n" << run.err;
        return 1;
    }
    if (const std::string unfired = unfired_faults(run); !unfired.empty()) {
        std::cout << "scenario " << case_dir.string() << ": not updated, " << unfired;
        return 1;
    }
    write_file(case_dir / "expected.out", run.out);
    write_file(case_dir / "expected.status", std::to_string(run.status) + "\n");
    if (fs::exists(case_dir / "expected.err")) write_file(case_dir / "expected.err", run.err);
    if (leaks_expected) write_file(case_dir / "expected.leaks", leak_report(run.err));
    if (fs::exists(case_dir / "expected.processes"))
        write_file(case_dir / "expected.processes", run.processes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool renew = argc == 5 && std::string_view(argv[4]) == "--update";
    if (argc != 4 && !renew) {
        std::cerr << "usage: scenario_runner PROGRAM CASE WORK [--update]\n";
        return 2;
    }
    try {
        const fs::path program = argv[1], case_dir = argv[2], work = argv[3];
        for (const char* name : {"machine.toml", "expected.out", "expected.status"}) {
            if (!renew || std::string_view(name) == "machine.toml") {
                if (!fs::exists(case_dir / name)) throw Failure((case_dir / name).string() + " is missing");
            }
        }
        const Run run = run_program(program, case_dir, work);
        return renew ? update(case_dir, run) : check(case_dir, run);
    } catch (const std::exception& error) {
        std::cerr << "scenario_runner: " << error.what() << '\n';
        return 2;
    }
}
