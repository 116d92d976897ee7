// What the winsim command's subcommands share: output, Windows' error texts, owned blocks,
// account names, and whoami's table layout.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

using Arguments = std::vector<std::wstring>;

void out(std::wstring_view text);
void err(std::wstring_view text);

// Windows' message for a system error code, as the console tools print it.
std::wstring error_text(DWORD error);

// A block handed out by winsim in local memory, freed on every path.
template <class T>
class Local {
public:
    Local() = default;
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
    ~Local() {
        if (block_) LocalFree(reinterpret_cast<HLOCAL>(block_));
    }
    T* get() const { return block_; }
    T** put() { return &block_; }

private:
    T* block_ = nullptr;
};

// A handle, closed on every path.
class Handle {
public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    HANDLE* put() { return &handle_; }

private:
    HANDLE handle_ = nullptr;
};

std::wstring sid_text(PSID sid);

struct AccountName {
    std::wstring domain;
    std::wstring name;
    SID_NAME_USE use = SidTypeUnknown;
    // DOMAIN\name, or the name alone for accounts without a domain (Everyone).
    std::wstring full() const { return domain.empty() ? name : domain + L"\\" + name; }
};
std::optional<AccountName> account_of(PSID sid);
// The account's name, or its SID when it has none.
std::wstring name_or_sid(PSID sid);

// A SID from an account name or `*S-1-…`; empty with `error` set when none.
std::vector<BYTE> sid_of(const std::wstring& name, DWORD& error);

std::wstring lower(std::wstring text);
std::wstring upper(std::wstring text);
bool is_help(const std::wstring& argument);
// Same letters, any case.
bool same(std::wstring_view a, std::wstring_view b);

// Columns as wide as their widest cell, a header and a rule of '=' under it.
std::wstring table(const std::vector<std::wstring>& headers, const std::vector<std::vector<std::wstring>>& rows);

// Enables a privilege the process token holds; false when it holds none of that name.
bool enable_privilege(const wchar_t* name);

}  // namespace tool
