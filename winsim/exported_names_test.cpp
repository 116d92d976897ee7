// Each exported function writes its name three times: the function, the name its entry helper
// counts and faults (api_call, com_call, status_call or an area's wrapper of them), and its
// WINSIM_FAULTABLE or WINSIM_CANNOT_FAIL registration, without which a profile naming it is
// refused. Nothing but this test holds the three to one spelling.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Functions whose body runs without the entry helper, and why (docs/winsim.md).
const std::map<std::string, std::string> kWithoutEntry = {
    {"GetLastError", "reads one per-thread value"},
    {"SetLastError", "writes one per-thread value"},
    {"VariantInit", "writes one plain value"},
    {"GetCurrentProcess", "a pseudo-handle constant"},
    {"GetCurrentThread", "a pseudo-handle constant"},
    {"GetCurrentProcessId", "a constant of the emulated process"},
    {"GetCurrentThreadId", "a value of the calling thread"},
};

bool is_test_code(const fs::path& path) {
    const std::string stem = path.stem().string();
    for (const char* suffix : {"_test", "_bench", "_fuzz"})
        if (stem.ends_with(suffix)) return true;
    return stem.starts_with("test_");
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Exported {
    std::string name;
    int line = 0;
    std::string body;  // from the opening brace to the one that closes it
};

int line_of(const std::string& text, std::size_t offset) {
    return 1 + static_cast<int>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// Every definition `WINSIM_API ... Name(...) {...}` of a source; declarations end at ';'.
std::vector<Exported> exported_functions(const std::string& text) {
    static const std::regex head(R"(\nWINSIM_API\b[^(;{]*?\b(\w+)\s*\()");
    std::vector<Exported> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), head); it != std::sregex_iterator(); ++it) {
        const std::size_t after = static_cast<std::size_t>(it->position(0) + it->length(0));
        const std::size_t open = text.find_first_of("{;", after);
        if (open == std::string::npos || text[open] == ';') continue;
        int depth = 0;
        std::size_t close = open;
        for (; close < text.size(); ++close) {
            if (text[close] == '{') ++depth;
            if (text[close] == '}' && --depth == 0) break;
        }
        found.push_back({(*it)[1], line_of(text, static_cast<std::size_t>(it->position(0)) + 1),
                         text.substr(open, close - open + 1)});
    }
    return found;
}

TEST(ExportedNames, EachFunctionNamesItselfToItsEntryAndIsRegistered) {
    const fs::path root = WINSIM_SOURCE_DIR;
    // An entry helper, or a helper of the file's own that runs one, called with the name as
    // its first argument.
    const std::regex entry_name(R"(\b(\w+)\s*\(\s*"([^"]*)\")");
    const std::regex registration(R"(\bWINSIM_(FAULTABLE|CANNOT_FAIL)\s*\(\s*"([^"]*)\"\s*\))");
    std::size_t functions = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path path = entry.path();
        if (!entry.is_regular_file() || path.extension() != ".cpp" || is_test_code(path)) continue;
        const std::string text = "\n" + read(path);
        const std::string file = fs::relative(path, root).string();

        std::set<std::string> registered;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), registration);
             it != std::sregex_iterator(); ++it) {
            if (!registered.insert((*it)[2]).second)
                ADD_FAILURE() << file << " registers " << (*it)[2] << " twice";
        }
        std::set<std::string> defined;
        for (const Exported& function : exported_functions(text)) {
            ++functions;
            defined.insert(function.name);
            const std::string where = file + ":" + std::to_string(function.line - 1) + " " + function.name;
            if (!registered.contains(function.name))
                ADD_FAILURE() << where << " has no WINSIM_FAULTABLE or WINSIM_CANNOT_FAIL(\"" << function.name
                              << "\") in its file, so a profile naming it is refused";
            bool named = false;
            for (auto it = std::sregex_iterator(function.body.begin(), function.body.end(), entry_name);
                 it != std::sregex_iterator(); ++it) {
                named = true;
                if ((*it)[2] != function.name)
                    ADD_FAILURE() << where << " counts and faults its calls as \"" << (*it)[2] << "\"";
            }
            if (!named && !kWithoutEntry.contains(function.name))
                ADD_FAILURE() << where << " runs without an entry helper named \"" << function.name << "\"";
        }
        for (const std::string& name : registered) {
            if (!defined.contains(name))
                ADD_FAILURE() << file << " registers \"" << name << "\", which it does not export";
        }
    }
    EXPECT_GT(functions, 0u) << "no exported function found under " << root;
}

}  // namespace
