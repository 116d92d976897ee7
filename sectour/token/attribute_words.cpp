#include "token/attribute_words.h"

#include <iostream>

#include "token/token_report.h"

namespace {

struct AttributeWord {
    DWORD bit;
    const wchar_t* text;
};

// Printed in table order; bits not listed (enabled, logon ID, integrity) show nothing.
constexpr AttributeWord groupWords[] = {
    {SE_GROUP_OWNER, L", owner"},
    {SE_GROUP_ENABLED_BY_DEFAULT, L", default"},
    {SE_GROUP_RESOURCE, L", domain-local"},
    {SE_GROUP_MANDATORY, L", mandatory"},
    {SE_GROUP_USE_FOR_DENY_ONLY, L", deny"},
};

constexpr AttributeWord privilegeWords[] = {
    {SE_PRIVILEGE_ENABLED_BY_DEFAULT, L"default "},
    {SE_PRIVILEGE_ENABLED, L"enabled, "},
    {SE_PRIVILEGE_REMOVED, L"removed, "},
    {SE_PRIVILEGE_USED_FOR_ACCESS, L"used for access, "},
};

template <size_t N>
void PrintWords(const AttributeWord (&words)[N], DWORD attributes) {
    for (const AttributeWord& word : words)
        if ((attributes & word.bit) != 0) std::wcout << word.text;
}

}  // namespace

void PrintGroupAttributes(DWORD attributes) { PrintWords(groupWords, attributes); }

void PrintPrivilegeAttributes(DWORD attributes) { PrintWords(privilegeWords, attributes); }
