// Text conversions, messages, the process heap and the bounded string functions through the
// Windows API alone.
#include <windows.h>
#include <strsafe.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

namespace {

TEST(TextConversion, Utf8ToWideSizesThenFills) {
    const char text[] = "caf\xC3\xA9 \xE2\x82\xAC";  // café €
    // -1 counts the terminator; an explicit count does not add one.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 7);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 5, nullptr, 0), 4);
    WCHAR wide[7];
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 7), 7);
    EXPECT_STREQ(wide, L"caf\u00E9 \u20AC");

    WCHAR small[3] = {L'x', L'x', L'x'};
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, small, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(TextConversion, WideToUtf8SizesThenFills) {
    const WCHAR text[] = L"caf\u00E9";
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 6);
    char narrow[6];
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, 6, nullptr, nullptr), 6);
    EXPECT_STREQ(narrow, "caf\xC3\xA9");
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, 5, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(TextConversion, InvalidInputIsReplacedOrRefusedWhenAsked) {
    const char bad[] = "a\xFF" "b";
    WCHAR wide[8] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, bad, -1, wide, 8), 4);
    EXPECT_EQ(wide[1], static_cast<WCHAR>(0xFFFD));
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, -1, wide, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(TextConversion, RefusesBadArguments) {
    WCHAR wide[4];
    char narrow[4];
    BOOL used = FALSE;
    const struct {
        const char* what;
        int (*call)(WCHAR*, char*, BOOL*);
        DWORD error;
    } cases[] = {
        {"no text", [](WCHAR* w, char*, BOOL*) { return MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, w, 4); },
         ERROR_INVALID_PARAMETER},
        {"an empty count", [](WCHAR* w, char*, BOOL*) { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, w, 4); },
         ERROR_INVALID_PARAMETER},
        {"a flag UTF-8 does not take",
         [](WCHAR* w, char*, BOOL*) { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", -1, w, 4); },
         ERROR_INVALID_FLAGS},
        {"a default character for UTF-8",
         [](WCHAR*, char* n, BOOL* u) { return WideCharToMultiByte(CP_UTF8, 0, L"a", -1, n, 4, nullptr, u); },
         ERROR_INVALID_PARAMETER},
        {"a negative size",
         [](WCHAR*, char* n, BOOL*) { return WideCharToMultiByte(CP_UTF8, 0, L"a", -1, n, -1, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(c.call(wide, narrow, &used), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

DWORD format(LPWSTR buffer, DWORD size, DWORD flags, const wchar_t* text, ...) {
    va_list arguments;
    va_start(arguments, text);
    const DWORD written = FormatMessageW(flags | FORMAT_MESSAGE_FROM_STRING, text, 0, 0, buffer, size, &arguments);
    va_end(arguments);
    return written;
}

TEST(Message, FromAStringWithInserts) {
    WCHAR buffer[64];
    const struct {
        const wchar_t* text;
        const wchar_t* out;
    } cases[] = {
        {L"%1 has %2!d! files", L"alice has 3 files"},
        {L"%2!u!/%1 again %1", L"3/alice again alice"},
        {L"100%% %1%nnext", L"100% alice\r\nnext"},
        {L"cut%0 here", L"cut"},
        {L"hex %3!x! %3!X!", L"hex ff FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: \"" << c.text << "\"");
        const DWORD written = format(buffer, 64, 0, c.text, L"alice", 3, 255);
        EXPECT_EQ(written, std::wcslen(c.out));
        EXPECT_STREQ(buffer, c.out);
    }
    ASSERT_EQ(format(buffer, 64, FORMAT_MESSAGE_IGNORE_INSERTS, L"%1 kept %2!d!"), 13u);
    EXPECT_STREQ(buffer, L"%1 kept %2!d!");

    DWORD_PTR array[] = {reinterpret_cast<DWORD_PTR>(L"bob"), 7};
    ASSERT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, L"%1=%2!d!", 0, 0, buffer,
                             64, reinterpret_cast<va_list*>(array)),
              5u);
    EXPECT_STREQ(buffer, L"bob=7");

    SetLastError(0);
    EXPECT_EQ(format(buffer, 5, 0, L"%1 has", L"alice"), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Message, FromTheSystemIntoLocalMemory) {
    LPWSTR text = nullptr;
    const DWORD written =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    ASSERT_GT(written, 2u);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wcslen(text), written);
    EXPECT_EQ(std::wstring(text + written - 2), L"\r\n");
    EXPECT_EQ(LocalFree(text), nullptr);

    WCHAR buffer[256];
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 0x2FFFFFFF, 0,
                             buffer, 256, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

TEST(ProcessHeap, BlocksKeepTheirSizeAndContentThroughReAlloc) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    auto* block = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 16));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, block), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0) << i;
    std::memset(block, 0xAB, 16);

    auto* grown = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 64));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, grown), 64u);
    EXPECT_EQ(grown[15], 0xAB);
    EXPECT_EQ(grown[16], 0);
    EXPECT_EQ(grown[63], 0);

    auto* shrunk = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, grown, 8));
    ASSERT_EQ(shrunk, grown);
    EXPECT_EQ(HeapSize(heap, 0, shrunk), 8u);
    EXPECT_TRUE(HeapFree(heap, 0, shrunk));
}

TEST(Machine, NamesItsLanguageComputerAndWindowsFolder) {
    EXPECT_NE(GetSystemDefaultLangID(), 0);

    DWORD size = 0;
    SetLastError(0);
    EXPECT_FALSE(GetComputerNameW(nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    ASSERT_GT(size, 1u);
    std::wstring name(size, L'\0');
    DWORD room = size;
    ASSERT_TRUE(GetComputerNameW(name.data(), &room));
    EXPECT_EQ(room, size - 1);
    EXPECT_EQ(std::wcslen(name.c_str()), room);

    const UINT needed = GetWindowsDirectoryW(nullptr, 0);
    ASSERT_GT(needed, 3u);
    std::wstring folder(needed, L'\0');
    EXPECT_EQ(GetWindowsDirectoryW(folder.data(), needed), needed - 1);
    EXPECT_EQ(folder.substr(1, 2), L":\\");
}

TEST(BoundedStrings, CopyCatAndPrintTruncateAndSaySo) {
    WCHAR buffer[8];
    EXPECT_EQ(StringCchCopyW(buffer, 8, L"abc"), S_OK);
    EXPECT_EQ(StringCchCatW(buffer, 8, L"def"), S_OK);
    EXPECT_STREQ(buffer, L"abcdef");
    EXPECT_EQ(StringCchCatW(buffer, 8, L"ghi"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(buffer, L"abcdefg");
    EXPECT_EQ(StringCbCopyW(buffer, sizeof buffer, L"0123456789"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(buffer, L"0123456");
    EXPECT_EQ(StringCchCopyW(buffer, 0, L"x"), STRSAFE_E_INVALID_PARAMETER);

    EXPECT_EQ(StringCchPrintfW(buffer, 8, L"%s=%d", L"ab", 42), S_OK);
    EXPECT_STREQ(buffer, L"ab=42");
    EXPECT_EQ(StringCchPrintfW(buffer, 8, L"%s-%s", L"abcd", L"efgh"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(buffer, L"abcd-ef");

    size_t length = 99;
    EXPECT_EQ(StringCchLengthW(L"abc", 8, &length), S_OK);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(StringCchLengthW(L"abcdefgh", 8, &length), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(StringCbLengthW(L"abc", 8 * sizeof(WCHAR), &length), S_OK);
    EXPECT_EQ(length, 3 * sizeof(WCHAR));
    EXPECT_EQ(StringCchLengthW(nullptr, 8, &length), STRSAFE_E_INVALID_PARAMETER);
}

}  // namespace
