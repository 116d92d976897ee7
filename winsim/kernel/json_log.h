// The machine's logs: one JSON object a line, each line appended whole with one write, so
// that concurrent writers (threads or whole runs) never interleave or tear lines.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace winsim::logs {

// The folder the logs go to, installed by the machine at boot; without one nothing is
// written.
void install(std::filesystem::path folder);
void uninstall();

// Records keep their members in the order they were added, as a reader expects them.
using Record = nlohmann::ordered_json;

// Wide text as a JSON string (UTF-8; ill-formed text becomes U+FFFD).
std::string text(std::wstring_view wide);

// A mask or flag word as the logs write it: "0x1f01ff".
std::string hex(uint32_t value);

// The record's line, without its line end. Invalid UTF-8 in a string becomes U+FFFD rather
// than failing the write.
std::string line(const Record& record);

// Appends the record to `log` (a file name such as "audit.jsonl") in the installed folder;
// false when it could not be written whole. True with no folder installed.
bool append(std::string_view log, const Record& record);

}  // namespace winsim::logs
