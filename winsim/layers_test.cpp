// winsim's areas stand in one order, each including only those below it; winsim never includes
// the program (sectour/) or anything else outside winsim/. This reads the includes of every
// source and header of the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

// Lowest first. Areas of one rank include none of each other; WMI is a COM server, so it
// stands on com.
const std::map<std::string, int> kRank = {
    {"kernel", 0},  {"security", 1}, {"lsa", 2}, {"token", 3},   {"files", 4}, {"safer", 4},
    {"process", 4}, {"com", 4},      {"registry", 4}, {"wmi", 5}, {"machine", 6}, {"main", 7},
    {"tool", 8},
};

bool is_test_code(const fs::path& path) {
    const std::string stem = path.stem().string();
    for (const char* suffix : {"_test", "_bench", "_fuzz"})
        if (stem.ends_with(suffix)) return true;
    return stem.starts_with("test_");
}

TEST(Layers, NoAreaIncludesOneAboveIt) {
    const fs::path root = WINSIM_SOURCE_DIR;
    const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
    // A forward declaration reaches up as an include does.
    const std::regex namespace_line(R"(^\s*namespace\s+winsim::(\w+))");
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
        const fs::path relative = fs::relative(path, root);
        const std::string area = relative.begin()->string();
        if (area == "include" || area == "testing" || is_test_code(path)) continue;
        ASSERT_TRUE(kRank.contains(area)) << relative << " is in a folder the order does not name";
        ++files;
        std::ifstream in(path);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (std::regex_search(line, m, namespace_line)) {
                const std::string to = m[1];
                if (kRank.contains(to) && kRank.at(to) > kRank.at(area))
                    ADD_FAILURE() << relative.string() << ":" << number << " declares in winsim::" << to;
                continue;
            }
            if (!std::regex_search(line, m, include_line)) continue;
            const std::string target = m[1];
            const std::string where = relative.string() + ":" + std::to_string(number);
            // Normalised first, so "winsim/../sectour/…" counts as the program's, not an area.
            const fs::path normal = fs::path(target).lexically_normal();
            auto part = normal.begin();
            if (part == normal.end() || *part != "winsim" || ++part == normal.end()) {
                ADD_FAILURE() << where << " includes \"" << target << "\", outside winsim";
                continue;
            }
            const std::string to = part->string();
            if (to == "testing") {
                ADD_FAILURE() << where << " includes the test helpers";
            } else if (!kRank.contains(to)) {
                ADD_FAILURE() << where << " includes an unknown area: " << target;
            } else if (kRank.at(to) > kRank.at(area) || (kRank.at(to) == kRank.at(area) && to != area)) {
                ADD_FAILURE() << where << ": " << area << " -> " << to << " is against the order";
            }
        }
    }
    EXPECT_GT(files, 20u) << "the sources were not found under " << root;
}

}  // namespace
