#include "winsim/process/image_path.h"

#include <gtest/gtest.h>

namespace {

using winsim::process::image_candidates;

TEST(ImageCandidates, InWindowsOrder) {
    const std::vector<std::wstring> folders = {L"C:\\Windows\\System32", L"C:\\Windows"};
    const struct {
        const wchar_t* application_name;
        const wchar_t* command_line;
        std::vector<std::wstring> expected;
    } cases[] = {
        {nullptr, L"\"C:\\Windows\\Notepad.exe\"", {L"C:\\Windows\\Notepad.exe"}},
        {nullptr, L"\"C:\\Windows\\Notepad\" file.txt", {L"C:\\Windows\\Notepad.exe"}},
        {nullptr,
         L"c:\\program files\\sub dir\\program name",
         {L"c:\\program.exe", L"c:\\program files\\sub.exe", L"c:\\program files\\sub dir\\program.exe",
          L"c:\\program files\\sub dir\\program name.exe"}},
        {nullptr, L"C:\\tools\\run.cmd  a", {L"C:\\tools\\run.cmd", L"C:\\tools\\run.cmd  a"}},
        {nullptr, L"  notepad", {L"C:\\Windows\\System32\\notepad.exe", L"C:\\Windows\\notepad.exe"}},
        {nullptr, L"\\Tools\\x. y", {L"C:\\Tools\\x", L"C:\\Tools\\x. y"}},
        {nullptr,
         L"\"unclosed name",
         {L"C:\\Windows\\System32\\unclosed name.exe", L"C:\\Windows\\unclosed name.exe"}},
        {nullptr, L"", {}},
        {nullptr, L"\"\" args", {}},
        // The application name is taken as given: no extension added, no command line read.
        {L"C:\\Windows\\Notepad", L"other.exe", {L"C:\\Windows\\Notepad"}},
        {L"notepad.exe", nullptr, {L"C:\\Windows\\System32\\notepad.exe", L"C:\\Windows\\notepad.exe"}},
    };
    for (const auto& c : cases) {
        const std::wstring_view line = c.command_line ? c.command_line : L"";
        EXPECT_EQ(image_candidates(c.application_name, line, folders), c.expected)
            << (c.command_line ? c.command_line : c.application_name);
    }
}

}  // namespace
