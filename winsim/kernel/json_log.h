// The machine's logs: one JSON object a line, each line appended whole or not at all, so
// that concurrent writers (threads or whole runs) never interleave or tear lines.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace winsim::logs {

// The folder the logs go to, installed by the machine at boot; without one nothing is
// written. The folder is opened here, never through a link, and the logs are written in the
// folder so opened, whatever is later put at its name. std::runtime_error when it cannot be.
void install(const std::filesystem::path& folder);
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
// false when it could not be written whole, the log then as it was. A log that is not a
// regular file (a link, a pipe, a folder) is never opened for writing. True with no folder
// installed.
bool append(std::string_view log, const Record& record);

// For tests: the write the appending goes through, so that a short or failed write can be
// made to happen; nullptr puts ::write back.
using WriteFunction = ssize_t (*)(int fd, const void* data, std::size_t size);
void set_write_for_testing(WriteFunction write);

}  // namespace winsim::logs
