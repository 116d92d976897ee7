#include "winsim/process/image_path.h"

#include <gtest/gtest.h>

namespace {

using winsim::process::image_candidates;

TEST(ImageCandidates, InWindowsOrder) {
    const std::vector<std::wstring> folders = {L"C:\\Windows\\System32", L"C:\\Windows"};
    const wchar_t* current = L"D:\\p";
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
        // A bare name: the current directory, then the Windows folders.
        {nullptr, L"  notepad", {L"D:\\p\\notepad.exe", L"C:\\Windows\\System32\\notepad.exe", L"C:\\Windows\\notepad.exe"}},
        {nullptr, L"sub\\c x", {L"D:\\p\\sub\\c.exe", L"C:\\Windows\\System32\\sub\\c.exe", L"C:\\Windows\\sub\\c.exe",
                                 L"D:\\p\\sub\\c x.exe", L"C:\\Windows\\System32\\sub\\c x.exe", L"C:\\Windows\\sub\\c x.exe"}},
        // "\\…" is on the current drive, "X:name" relative to the current folder only on its drive.
        {nullptr, L"\\Tools\\x. y", {L"D:\\Tools\\x", L"D:\\Tools\\x. y"}},
        {nullptr, L"d:c", {L"D:\\p\\c.exe"}},
        {nullptr, L"E:c", {L"E:\\c.exe"}},
        // "/" separates as "\\".
        {nullptr, L"C:/p/c.exe x", {L"C:\\p\\c.exe", L"C:\\p\\c.exe x"}},
        {nullptr, L"\"C:/p/c\"", {L"C:\\p\\c.exe"}},
        {nullptr,
         L"\"unclosed name",
         {L"D:\\p\\unclosed name.exe", L"C:\\Windows\\System32\\unclosed name.exe", L"C:\\Windows\\unclosed name.exe"}},
        {nullptr, L"", {}},
        {nullptr, L"\"\" args", {}},
        // The application name is taken as given: no extension added, no command line read, and
        // a partial one completed from the current drive and folder, not searched for.
        {L"C:\\Windows\\Notepad", L"other.exe", {L"C:\\Windows\\Notepad"}},
        {L"notepad.exe", nullptr, {L"D:\\p\\notepad.exe"}},
        {L"..\\bin\\c.exe", nullptr, {L"D:\\p\\..\\bin\\c.exe"}},
        {L"\\bin\\c.exe", nullptr, {L"D:\\bin\\c.exe"}},
        {L"C:/p/c.exe", nullptr, {L"C:\\p\\c.exe"}},
        {L"", L"c.exe", {}},
    };
    for (const auto& c : cases) {
        const std::wstring_view line = c.command_line ? c.command_line : L"";
        EXPECT_EQ(image_candidates(c.application_name, line, current, folders), c.expected)
            << (c.command_line ? c.command_line : c.application_name);
    }
}

}  // namespace
