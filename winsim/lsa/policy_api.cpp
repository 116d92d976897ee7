// The exported LSA policy functions: a policy handle, bulk look-ups, account rights and the
// machine's domains. They answer NTSTATUS values.
#include "winsim/kernel/api_call.h"
#include "winsim/kernel/faults.h"
#include "winsim/kernel/local_memory.h"
#include "winsim/kernel/ntstatus.h"
#include "winsim/kernel/objects.h"
#include "winsim/lsa/account_rights.h"
#include "winsim/lsa/accounts.h"
#include "winsim/security/sid.h"

#include <ntsecapi.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using winsim::security::Sid;

// The entry of these functions: a fault's Win32 code becomes its NTSTATUS, and an exception
// STATUS_NO_MEMORY or STATUS_INTERNAL_ERROR.
template <class Body>
NTSTATUS nt_call(std::string_view function, Body&& body) noexcept {
    try {
        static winsim::faults::CallSite site{nullptr};
        winsim::ApiCall call(function, site);
        if (auto error = call.fault()) return winsim::kernel::status_of_failure(*error);
        return body();
    } catch (...) {
        return winsim::detail::error_of_exception(function) == ERROR_NOT_ENOUGH_MEMORY ? STATUS_NO_MEMORY
                                                                                        : STATUS_INTERNAL_ERROR;
    }
}

struct Policy : winsim::kernel::Object {
    const char* type_name() const override { return "LSA policy"; }
    bool administrator = false;  // opened by a caller acting as an administrator
};

constexpr ACCESS_MASK kUserPolicyAccess = POLICY_VIEW_LOCAL_INFORMATION | POLICY_LOOKUP_NAMES | READ_CONTROL;
// Windows' own limit on one look-up.
constexpr ULONG kMaximumLookup = 20480;

// The policy behind a handle with `needed` access, or why not.
std::shared_ptr<Policy> policy_of(LSA_HANDLE handle, ACCESS_MASK needed, NTSTATUS& status) {
    ACCESS_MASK access = 0;
    auto policy = winsim::kernel::lookup_as<Policy>(handle, &access);
    if (!policy) {
        status = STATUS_INVALID_HANDLE;
        return nullptr;
    }
    if ((access & needed) != needed) {
        status = STATUS_ACCESS_DENIED;
        return nullptr;
    }
    status = STATUS_SUCCESS;
    return policy;
}

// A caller's string: a byte length of whole characters within its maximum, and a buffer when
// it is not empty.
std::optional<std::wstring> read_string(const LSA_UNICODE_STRING& s) {
    if (s.Length % sizeof(WCHAR) != 0 || s.Length > s.MaximumLength || (s.Length && !s.Buffer))
        return std::nullopt;
    return std::wstring(s.Buffer ? s.Buffer : L"", s.Length / sizeof(WCHAR));
}

// The longest text an LSA_UNICODE_STRING holds with its terminator.
constexpr std::size_t kMaximumChars = 0xFFFF / sizeof(WCHAR) - 1;

// Lays out the parts of one answer in one block of local memory: the fixed structures first,
// then strings and SIDs, each aligned.
class Block {
public:
    std::size_t reserve(std::size_t bytes) {
        const std::size_t at = (size_ + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
        size_ = at + bytes;
        return at;
    }
    bool allocate() {
        data_ = static_cast<BYTE*>(winsim::local::alloc(size_ ? size_ : 1, true));
        return data_ != nullptr;
    }
    BYTE* at(std::size_t offset) const { return data_ + offset; }
    void* release() {
        void* out = data_;
        data_ = nullptr;
        return out;
    }
    ~Block() {
        if (data_) winsim::local::free(data_);
    }

private:
    std::size_t size_ = 0;
    BYTE* data_ = nullptr;
};

struct Text {
    std::wstring text;
    std::size_t offset = 0;
};

void place(Block& block, Text& t) { t.offset = block.reserve((t.text.size() + 1) * sizeof(WCHAR)); }
LSA_UNICODE_STRING written(Block& block, const Text& t) {
    auto* chars = reinterpret_cast<WCHAR*>(block.at(t.offset));
    std::wmemcpy(chars, t.text.data(), t.text.size());
    chars[t.text.size()] = L'\0';
    const auto bytes = static_cast<USHORT>(t.text.size() * sizeof(WCHAR));
    return LSA_UNICODE_STRING{bytes, static_cast<USHORT>(bytes + sizeof(WCHAR)), chars};
}

// The domains an answer names, each once.
struct Domains {
    struct Entry {
        Text name;
        Sid sid;
        std::size_t sid_offset = 0;
    };
    std::vector<Entry> entries;

    LONG index_of(const std::wstring& name, const Sid& sid) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].sid == sid) return static_cast<LONG>(i);
        entries.push_back({{name}, sid});
        return static_cast<LONG>(entries.size() - 1);
    }
    // The list in its own block, for the caller to free.
    PLSA_REFERENCED_DOMAIN_LIST hand_out() {
        Block block;
        const std::size_t head = block.reserve(sizeof(LSA_REFERENCED_DOMAIN_LIST));
        const std::size_t array = block.reserve(entries.size() * sizeof(LSA_TRUST_INFORMATION));
        for (Entry& e : entries) {
            place(block, e.name);
            e.sid_offset = block.reserve(e.sid.size());
        }
        if (!block.allocate()) return nullptr;
        auto* list = reinterpret_cast<LSA_REFERENCED_DOMAIN_LIST*>(block.at(head));
        auto* domains = reinterpret_cast<LSA_TRUST_INFORMATION*>(block.at(array));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].sid.write(block.at(entries[i].sid_offset));
            domains[i] = LSA_TRUST_INFORMATION{written(block, entries[i].name), block.at(entries[i].sid_offset)};
        }
        list->Entries = static_cast<ULONG>(entries.size());
        list->Domains = entries.empty() ? nullptr : domains;
        return static_cast<PLSA_REFERENCED_DOMAIN_LIST>(block.release());
    }
};

// The domain an account is named under: the SID without its RID (a domain is its own).
LONG domain_index(Domains& domains, const winsim::lsa::Account& account) {
    if (account.domain.empty()) return -1;
    const auto sub = account.sid.sub_authorities();
    if (account.use == SidTypeDomain || sub.empty()) return domains.index_of(account.domain, account.sid);
    return domains.index_of(account.domain, Sid(account.sid.authority(), sub.first(sub.size() - 1)));
}

NTSTATUS mapped_status(std::size_t mapped, std::size_t count) {
    return mapped == count ? STATUS_SUCCESS : mapped == 0 ? STATUS_NONE_MAPPED : STATUS_SOME_NOT_MAPPED;
}

// Whether the caller acts as an administrator, through the exported membership check.
bool caller_is_administrator() {
    const auto admins = winsim::security::well_known::builtin_administrators().bytes();
    BOOL member = FALSE;
    return CheckTokenMembership(nullptr, const_cast<BYTE*>(admins.data()), &member) && member;
}

// The rights named by the caller, each one Windows knows; nullopt when one is not.
std::optional<std::vector<std::wstring_view>> read_rights(const LSA_UNICODE_STRING* rights, ULONG count,
                                                          NTSTATUS& status) {
    status = STATUS_INVALID_PARAMETER;
    if (!rights || count == 0) return std::nullopt;
    std::vector<std::wstring_view> out;
    for (ULONG i = 0; i < count; ++i) {
        const auto text = read_string(rights[i]);
        if (!text) return std::nullopt;
        const auto name = winsim::lsa::right_name(*text);
        if (!name) {
            status = STATUS_NO_SUCH_PRIVILEGE;
            return std::nullopt;
        }
        out.push_back(*name);
    }
    status = STATUS_SUCCESS;
    return out;
}

}  // namespace

WINSIM_FAULTABLE("LsaOpenPolicy");
WINSIM_API NTSTATUS WINAPI LsaOpenPolicy(PLSA_UNICODE_STRING SystemName, PLSA_OBJECT_ATTRIBUTES ObjectAttributes,
                                         ACCESS_MASK DesiredAccess, PLSA_HANDLE PolicyHandle) {
    return nt_call("LsaOpenPolicy", [&]() -> NTSTATUS {
        if (!ObjectAttributes || !PolicyHandle) return STATUS_INVALID_PARAMETER;
        if (SystemName) {
            const auto name = read_string(*SystemName);
            if (!name) return STATUS_INVALID_PARAMETER;
            if (!winsim::lsa::is_local_system(name->c_str())) return STATUS_RPC_NT_SERVER_UNAVAILABLE;
        }
        auto policy = std::make_shared<Policy>();
        policy->administrator = caller_is_administrator();
        const ACCESS_MASK allowed = policy->administrator ? POLICY_ALL_ACCESS : kUserPolicyAccess;
        static constexpr GENERIC_MAPPING kMapping = {POLICY_READ, POLICY_WRITE, POLICY_EXECUTE, POLICY_ALL_ACCESS};
        ACCESS_MASK desired = DesiredAccess;
        const bool maximum = desired & MAXIMUM_ALLOWED;
        desired &= ~MAXIMUM_ALLOWED;
        if (desired & GENERIC_READ) desired |= kMapping.GenericRead;
        if (desired & GENERIC_WRITE) desired |= kMapping.GenericWrite;
        if (desired & GENERIC_EXECUTE) desired |= kMapping.GenericExecute;
        if (desired & GENERIC_ALL) desired |= kMapping.GenericAll;
        desired &= ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
        if (desired & ~allowed) return STATUS_ACCESS_DENIED;
        *PolicyHandle = winsim::kernel::insert(policy, maximum ? allowed : desired);
        return STATUS_SUCCESS;
    });
}

WINSIM_FAULTABLE("LsaClose");
WINSIM_API NTSTATUS WINAPI LsaClose(LSA_HANDLE ObjectHandle) {
    return nt_call("LsaClose", [&]() -> NTSTATUS {
        if (!winsim::kernel::lookup_as<Policy>(ObjectHandle) || !winsim::kernel::close(ObjectHandle))
            return STATUS_INVALID_HANDLE;
        return STATUS_SUCCESS;
    });
}

WINSIM_FAULTABLE("LsaFreeMemory");
WINSIM_API NTSTATUS WINAPI LsaFreeMemory(PVOID Buffer) {
    return nt_call("LsaFreeMemory", [&]() -> NTSTATUS {
        if (!Buffer) return STATUS_SUCCESS;
        return winsim::local::free(Buffer) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    });
}

WINSIM_CANNOT_FAIL("LsaNtStatusToWinError");
WINSIM_API ULONG WINAPI LsaNtStatusToWinError(NTSTATUS Status) {
    return winsim::api_call("LsaNtStatusToWinError", [&]() -> ULONG {
        // Windows' answer for a status it has no error for.
        return winsim::kernel::error_of_status(Status).value_or(ERROR_MR_MID_NOT_FOUND);
    });
}

WINSIM_FAULTABLE("LsaLookupSids");
WINSIM_API NTSTATUS WINAPI LsaLookupSids(LSA_HANDLE PolicyHandle, ULONG Count, PSID* Sids,
                                         PLSA_REFERENCED_DOMAIN_LIST* ReferencedDomains,
                                         PLSA_TRANSLATED_NAME* Names) {
    return nt_call("LsaLookupSids", [&]() -> NTSTATUS {
        NTSTATUS status;
        if (!policy_of(PolicyHandle, POLICY_LOOKUP_NAMES, status)) return status;
        if (!Sids || !ReferencedDomains || !Names || Count == 0 || Count > kMaximumLookup)
            return STATUS_INVALID_PARAMETER;
        std::vector<Sid> sids;
        for (ULONG i = 0; i < Count; ++i) {
            auto sid = Sids[i] ? Sid::from_bytes(Sids[i]) : std::nullopt;
            if (!sid) return STATUS_INVALID_SID;
            sids.push_back(*sid);
        }
        Domains domains;
        struct Item {
            SID_NAME_USE use = SidTypeUnknown;
            Text name;
            LONG domain = -1;
        };
        std::vector<Item> items;
        std::size_t mapped = 0;
        for (const Sid& sid : sids) {
            if (auto account = winsim::lsa::lookup_sid(sid); account && account->name.size() <= kMaximumChars) {
                ++mapped;
                Item& item = items.emplace_back();
                item.use = account->use;
                item.name.text = account->name;
                item.domain = domain_index(domains, *account);
            } else {
                // Windows names an unknown SID by its text.
                Item& item = items.emplace_back();
                item.use = SidTypeUnknown;
                item.name.text = sid.str();
                item.domain = -1;
            }
        }
        if (mapped == 0) return STATUS_NONE_MAPPED;
        Block block;
        const std::size_t array = block.reserve(items.size() * sizeof(LSA_TRANSLATED_NAME));
        for (Item& item : items) place(block, item.name);
        if (!block.allocate()) return STATUS_NO_MEMORY;
        PLSA_REFERENCED_DOMAIN_LIST list = domains.hand_out();
        if (!list) return STATUS_NO_MEMORY;
        auto* names = reinterpret_cast<LSA_TRANSLATED_NAME*>(block.at(array));
        for (std::size_t i = 0; i < items.size(); ++i)
            names[i] = LSA_TRANSLATED_NAME{items[i].use, written(block, items[i].name), items[i].domain};
        *ReferencedDomains = list;
        *Names = static_cast<PLSA_TRANSLATED_NAME>(block.release());
        return mapped_status(mapped, items.size());
    });
}

WINSIM_FAULTABLE("LsaLookupNames2");
WINSIM_API NTSTATUS WINAPI LsaLookupNames2(LSA_HANDLE PolicyHandle, ULONG Flags, ULONG Count,
                                           PLSA_UNICODE_STRING Names,
                                           PLSA_REFERENCED_DOMAIN_LIST* ReferencedDomains,
                                           PLSA_TRANSLATED_SID2* Sids) {
    return nt_call("LsaLookupNames2", [&]() -> NTSTATUS {
        NTSTATUS status;
        if (!policy_of(PolicyHandle, POLICY_LOOKUP_NAMES, status)) return status;
        if (!Names || !ReferencedDomains || !Sids || Count == 0 || Count > kMaximumLookup ||
            (Flags & ~static_cast<ULONG>(LSA_LOOKUP_ISOLATED_AS_LOCAL)))
            return STATUS_INVALID_PARAMETER;
        std::vector<std::wstring> names;
        for (ULONG i = 0; i < Count; ++i) {
            auto name = read_string(Names[i]);
            if (!name) return STATUS_INVALID_PARAMETER;
            names.push_back(std::move(*name));
        }
        Domains domains;
        struct Item {
            SID_NAME_USE use;
            std::optional<Sid> sid;
            LONG domain;
            std::size_t offset = 0;
        };
        std::vector<Item> items;
        std::size_t mapped = 0;
        for (const std::wstring& name : names) {
            auto account = name.empty() ? std::nullopt : winsim::lsa::lookup_name(name);
            if (account) {
                ++mapped;
                items.push_back({account->use, account->sid, domain_index(domains, *account)});
            } else {
                items.push_back({SidTypeUnknown, std::nullopt, -1});
            }
        }
        if (mapped == 0) return STATUS_NONE_MAPPED;
        Block block;
        const std::size_t array = block.reserve(items.size() * sizeof(LSA_TRANSLATED_SID2));
        for (Item& item : items)
            if (item.sid) item.offset = block.reserve(item.sid->size());
        if (!block.allocate()) return STATUS_NO_MEMORY;
        PLSA_REFERENCED_DOMAIN_LIST list = domains.hand_out();
        if (!list) return STATUS_NO_MEMORY;
        auto* out = reinterpret_cast<LSA_TRANSLATED_SID2*>(block.at(array));
        for (std::size_t i = 0; i < items.size(); ++i) {
            PSID sid = nullptr;
            if (items[i].sid) {
                sid = block.at(items[i].offset);
                items[i].sid->write(sid);
            }
            out[i] = LSA_TRANSLATED_SID2{items[i].use, sid, items[i].domain, 0};
        }
        *ReferencedDomains = list;
        *Sids = static_cast<PLSA_TRANSLATED_SID2>(block.release());
        return mapped_status(mapped, items.size());
    });
}

WINSIM_FAULTABLE("LsaEnumerateAccountRights");
WINSIM_API NTSTATUS WINAPI LsaEnumerateAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid,
                                                     PLSA_UNICODE_STRING* UserRights, PULONG CountOfRights) {
    return nt_call("LsaEnumerateAccountRights", [&]() -> NTSTATUS {
        NTSTATUS status;
        if (!policy_of(PolicyHandle, POLICY_LOOKUP_NAMES, status)) return status;
        if (!UserRights || !CountOfRights) return STATUS_INVALID_PARAMETER;
        auto sid = AccountSid ? Sid::from_bytes(AccountSid) : std::nullopt;
        if (!sid) return STATUS_INVALID_SID;
        const auto rights = winsim::lsa::account_rights(*sid);
        if (rights.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
        Block block;
        const std::size_t array = block.reserve(rights.size() * sizeof(LSA_UNICODE_STRING));
        std::vector<Text> texts;
        for (const std::wstring& right : rights) texts.push_back({right});
        for (Text& t : texts) place(block, t);
        if (!block.allocate()) return STATUS_NO_MEMORY;
        auto* out = reinterpret_cast<LSA_UNICODE_STRING*>(block.at(array));
        for (std::size_t i = 0; i < texts.size(); ++i) out[i] = written(block, texts[i]);
        *UserRights = static_cast<PLSA_UNICODE_STRING>(block.release());
        *CountOfRights = static_cast<ULONG>(rights.size());
        return STATUS_SUCCESS;
    });
}

WINSIM_FAULTABLE("LsaAddAccountRights");
WINSIM_API NTSTATUS WINAPI LsaAddAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid,
                                               PLSA_UNICODE_STRING UserRights, ULONG CountOfRights) {
    return nt_call("LsaAddAccountRights", [&]() -> NTSTATUS {
        NTSTATUS status;
        auto policy = policy_of(PolicyHandle, POLICY_LOOKUP_NAMES, status);
        if (!policy) return status;
        auto sid = AccountSid ? Sid::from_bytes(AccountSid) : std::nullopt;
        if (!sid) return STATUS_INVALID_SID;
        const auto rights = read_rights(UserRights, CountOfRights, status);
        if (!rights) return status;
        // A new account needs POLICY_CREATE_ACCOUNT; any change, an administrator's handle.
        if (!policy->administrator) return STATUS_ACCESS_DENIED;
        if (!winsim::lsa::has_policy_account(*sid) && !policy_of(PolicyHandle, POLICY_CREATE_ACCOUNT, status))
            return status;
        winsim::lsa::add_account_rights(*sid, *rights);
        return STATUS_SUCCESS;
    });
}

WINSIM_FAULTABLE("LsaRemoveAccountRights");
WINSIM_API NTSTATUS WINAPI LsaRemoveAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, BOOLEAN AllRights,
                                                  PLSA_UNICODE_STRING UserRights, ULONG CountOfRights) {
    return nt_call("LsaRemoveAccountRights", [&]() -> NTSTATUS {
        NTSTATUS status;
        auto policy = policy_of(PolicyHandle, POLICY_LOOKUP_NAMES, status);
        if (!policy) return status;
        auto sid = AccountSid ? Sid::from_bytes(AccountSid) : std::nullopt;
        if (!sid) return STATUS_INVALID_SID;
        std::vector<std::wstring_view> rights;
        if (!AllRights) {
            auto read = read_rights(UserRights, CountOfRights, status);
            if (!read) return status;
            rights = std::move(*read);
        }
        if (!policy->administrator) return STATUS_ACCESS_DENIED;
        if (!winsim::lsa::has_policy_account(*sid)) return STATUS_OBJECT_NAME_NOT_FOUND;
        winsim::lsa::remove_account_rights(*sid, AllRights != 0, rights);
        return STATUS_SUCCESS;
    });
}

WINSIM_FAULTABLE("LsaQueryInformationPolicy");
WINSIM_API NTSTATUS WINAPI LsaQueryInformationPolicy(LSA_HANDLE PolicyHandle,
                                                     POLICY_INFORMATION_CLASS InformationClass, PVOID* Buffer) {
    return nt_call("LsaQueryInformationPolicy", [&]() -> NTSTATUS {
        NTSTATUS status;
        if (!policy_of(PolicyHandle, POLICY_VIEW_LOCAL_INFORMATION, status)) return status;
        if (!Buffer) return STATUS_INVALID_PARAMETER;
        DWORD info_class = 0;
        std::memcpy(&info_class, &InformationClass, sizeof info_class);
        // A workgroup computer: its account domain is itself; its primary domain is the
        // workgroup, which has no SID.
        Text name;
        std::optional<Sid> sid;
        switch (info_class) {
        case PolicyAccountDomainInformation:
        case PolicyLocalAccountDomainInformation:
            name.text = winsim::lsa::computer_name();
            sid = winsim::lsa::account_domain();
            break;
        case PolicyPrimaryDomainInformation:
            name.text = L"WORKGROUP";
            break;
        default:
            if (info_class < PolicyAuditLogInformation || info_class >= PolicyLastEntry)
                return STATUS_INVALID_PARAMETER;
            return STATUS_NOT_SUPPORTED;
        }
        if (name.text.size() > kMaximumChars) return STATUS_INTERNAL_ERROR;
        // The two layouts are the same: a string, then a SID.
        static_assert(sizeof(POLICY_ACCOUNT_DOMAIN_INFO) == sizeof(POLICY_PRIMARY_DOMAIN_INFO));
        Block block;
        const std::size_t head = block.reserve(sizeof(POLICY_ACCOUNT_DOMAIN_INFO));
        place(block, name);
        const std::size_t sid_at = sid ? block.reserve(sid->size()) : 0;
        if (!block.allocate()) return STATUS_NO_MEMORY;
        auto* info = reinterpret_cast<POLICY_ACCOUNT_DOMAIN_INFO*>(block.at(head));
        info->DomainName = written(block, name);
        info->DomainSid = nullptr;
        if (sid) {
            sid->write(block.at(sid_at));
            info->DomainSid = block.at(sid_at);
        }
        *Buffer = block.release();
        return STATUS_SUCCESS;
    });
}
