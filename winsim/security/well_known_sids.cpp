#include "winsim/security/well_known_sids.h"

#include "winsim/security/sddl_letters.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <utility>
#include <vector>
#include <cwctype>
#include <mutex>
#include <stdexcept>

namespace winsim::security {

namespace {

constexpr WellKnownSid fixed(uint64_t authority, std::initializer_list<uint32_t> sub, std::wstring_view alias,
                             std::wstring_view domain, std::wstring_view name, SID_NAME_USE use) {
    WellKnownSid row{false, authority, {}, sub.size(), alias, domain, name, use};
    std::size_t i = 0;
    for (uint32_t s : sub) row.sub[i++] = s;
    return row;
}

constexpr WellKnownSid relative(uint32_t rid, std::wstring_view alias) {
    return {true, 0, {rid}, 1, alias, {}, {}, SidTypeUnknown};
}

// A row with the WELL_KNOWN_SID_TYPE values Windows names it by (two for S-1-2-1 and for
// RID 498, which Windows gives two names each).
constexpr WellKnownSid typed(WellKnownSid row, int type, int second = -1) {
    row.types = {type, second};
    return row;
}

constexpr WellKnownSid kRows[] = {
    typed(fixed(0, {0}, L"", L"", L"NULL SID", SidTypeWellKnownGroup), WinNullSid),
    typed(fixed(1, {0}, L"WD", L"", L"Everyone", SidTypeWellKnownGroup), WinWorldSid),
    typed(fixed(2, {0}, L"", L"", L"LOCAL", SidTypeWellKnownGroup), WinLocalSid),
    typed(fixed(2, {1}, L"", L"", L"CONSOLE LOGON", SidTypeWellKnownGroup), WinLocalLogonSid, WinConsoleLogonSid),
    typed(fixed(3, {0}, L"CO", L"", L"CREATOR OWNER", SidTypeWellKnownGroup), WinCreatorOwnerSid),
    typed(fixed(3, {1}, L"CG", L"", L"CREATOR GROUP", SidTypeWellKnownGroup), WinCreatorGroupSid),
    typed(fixed(3, {2}, L"", L"", L"CREATOR OWNER SERVER", SidTypeWellKnownGroup), WinCreatorOwnerServerSid),
    typed(fixed(3, {3}, L"", L"", L"CREATOR GROUP SERVER", SidTypeWellKnownGroup), WinCreatorGroupServerSid),
    typed(fixed(3, {4}, L"OW", L"", L"OWNER RIGHTS", SidTypeWellKnownGroup), WinCreatorOwnerRightsSid),
    typed(fixed(5, {1}, L"", L"NT AUTHORITY", L"DIALUP", SidTypeWellKnownGroup), WinDialupSid),
    typed(fixed(5, {2}, L"NU", L"NT AUTHORITY", L"NETWORK", SidTypeWellKnownGroup), WinNetworkSid),
    typed(fixed(5, {3}, L"", L"NT AUTHORITY", L"BATCH", SidTypeWellKnownGroup), WinBatchSid),
    typed(fixed(5, {4}, L"IU", L"NT AUTHORITY", L"INTERACTIVE", SidTypeWellKnownGroup), WinInteractiveSid),
    typed(fixed(5, {6}, L"SU", L"NT AUTHORITY", L"SERVICE", SidTypeWellKnownGroup), WinServiceSid),
    typed(fixed(5, {7}, L"AN", L"NT AUTHORITY", L"ANONYMOUS LOGON", SidTypeWellKnownGroup), WinAnonymousSid),
    typed(fixed(5, {8}, L"", L"NT AUTHORITY", L"PROXY", SidTypeWellKnownGroup), WinProxySid),
    typed(fixed(5, {9}, L"ED", L"NT AUTHORITY", L"ENTERPRISE DOMAIN CONTROLLERS", SidTypeWellKnownGroup), WinEnterpriseControllersSid),
    typed(fixed(5, {10}, L"PS", L"NT AUTHORITY", L"SELF", SidTypeWellKnownGroup), WinSelfSid),
    typed(fixed(5, {11}, L"AU", L"NT AUTHORITY", L"Authenticated Users", SidTypeWellKnownGroup), WinAuthenticatedUserSid),
    typed(fixed(5, {12}, L"RC", L"NT AUTHORITY", L"RESTRICTED", SidTypeWellKnownGroup), WinRestrictedCodeSid),
    typed(fixed(5, {13}, L"", L"NT AUTHORITY", L"TERMINAL SERVER USER", SidTypeWellKnownGroup), WinTerminalServerSid),
    typed(fixed(5, {14}, L"", L"NT AUTHORITY", L"REMOTE INTERACTIVE LOGON", SidTypeWellKnownGroup), WinRemoteLogonIdSid),
    typed(fixed(5, {15}, L"", L"NT AUTHORITY", L"This Organization", SidTypeWellKnownGroup), WinThisOrganizationSid),
    typed(fixed(5, {17}, L"", L"NT AUTHORITY", L"IUSR", SidTypeWellKnownGroup), WinIUserSid),
    typed(fixed(5, {18}, L"SY", L"NT AUTHORITY", L"SYSTEM", SidTypeWellKnownGroup), WinLocalSystemSid),
    typed(fixed(5, {19}, L"LS", L"NT AUTHORITY", L"LOCAL SERVICE", SidTypeWellKnownGroup), WinLocalServiceSid),
    typed(fixed(5, {20}, L"NS", L"NT AUTHORITY", L"NETWORK SERVICE", SidTypeWellKnownGroup), WinNetworkServiceSid),
    typed(fixed(5, {33}, L"WR", L"NT AUTHORITY", L"WRITE RESTRICTED", SidTypeWellKnownGroup), WinWriteRestrictedCodeSid),
    typed(fixed(5, {113}, L"", L"NT AUTHORITY", L"Local account", SidTypeWellKnownGroup), WinLocalAccountSid),
    typed(fixed(5, {114}, L"", L"NT AUTHORITY", L"Local account and member of Administrators group",
          SidTypeWellKnownGroup), WinLocalAccountAndAdministratorSid),
    typed(fixed(5, {64, 10}, L"", L"NT AUTHORITY", L"NTLM Authentication", SidTypeWellKnownGroup), WinNTLMAuthenticationSid),
    typed(fixed(5, {64, 14}, L"", L"NT AUTHORITY", L"SChannel Authentication", SidTypeWellKnownGroup), WinSChannelAuthenticationSid),
    typed(fixed(5, {64, 21}, L"", L"NT AUTHORITY", L"Digest Authentication", SidTypeWellKnownGroup), WinDigestAuthenticationSid),
    typed(fixed(5, {1000}, L"", L"NT AUTHORITY", L"Other Organization", SidTypeWellKnownGroup), WinOtherOrganizationSid),
    typed(fixed(5, {65, 1}, L"", L"NT AUTHORITY", L"This Organization Certificate", SidTypeWellKnownGroup), WinThisOrganizationCertificateSid),
    typed(fixed(5, {84, 0, 0, 0, 0, 0}, L"UD", L"NT AUTHORITY", L"USER MODE DRIVERS", SidTypeWellKnownGroup), WinUserModeDriversSid),
    fixed(5, {80, 0}, L"", L"NT SERVICE", L"ALL SERVICES", SidTypeWellKnownGroup),
    fixed(5, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}, L"", L"NT SERVICE",
          L"TrustedInstaller", SidTypeWellKnownGroup),
    typed(fixed(15, {2, 1}, L"AC", L"APPLICATION PACKAGE AUTHORITY", L"ALL APPLICATION PACKAGES",
          SidTypeWellKnownGroup), WinBuiltinAnyPackageSid),
    fixed(15, {2, 2}, L"", L"APPLICATION PACKAGE AUTHORITY", L"ALL RESTRICTED APPLICATION PACKAGES",
          SidTypeWellKnownGroup),
    typed(fixed(18, {1}, L"AS", L"", L"Authentication authority asserted identity", SidTypeWellKnownGroup), WinAuthenticationAuthorityAssertedSid),
    typed(fixed(18, {2}, L"SS", L"", L"Service asserted identity", SidTypeWellKnownGroup), WinAuthenticationServiceAssertedSid),
    typed(fixed(16, {0x0000}, L"", L"Mandatory Label", L"Untrusted Mandatory Level", SidTypeLabel), WinUntrustedLabelSid),
    typed(fixed(16, {0x1000}, L"LW", L"Mandatory Label", L"Low Mandatory Level", SidTypeLabel), WinLowLabelSid),
    typed(fixed(16, {0x2000}, L"ME", L"Mandatory Label", L"Medium Mandatory Level", SidTypeLabel), WinMediumLabelSid),
    typed(fixed(16, {0x2100}, L"MP", L"Mandatory Label", L"Medium Plus Mandatory Level", SidTypeLabel), WinMediumPlusLabelSid),
    typed(fixed(16, {0x3000}, L"HI", L"Mandatory Label", L"High Mandatory Level", SidTypeLabel), WinHighLabelSid),
    typed(fixed(16, {0x4000}, L"SI", L"Mandatory Label", L"System Mandatory Level", SidTypeLabel), WinSystemLabelSid),
    fixed(16, {0x5000}, L"", L"Mandatory Label", L"Protected Process Mandatory Level", SidTypeLabel),
    typed(fixed(5, {32}, L"", L"BUILTIN", L"BUILTIN", SidTypeDomain), WinBuiltinDomainSid),
    typed(fixed(5, {32, 544}, L"BA", L"BUILTIN", L"Administrators", SidTypeAlias), WinBuiltinAdministratorsSid),
    typed(fixed(5, {32, 545}, L"BU", L"BUILTIN", L"Users", SidTypeAlias), WinBuiltinUsersSid),
    typed(fixed(5, {32, 546}, L"BG", L"BUILTIN", L"Guests", SidTypeAlias), WinBuiltinGuestsSid),
    typed(fixed(5, {32, 547}, L"PU", L"BUILTIN", L"Power Users", SidTypeAlias), WinBuiltinPowerUsersSid),
    typed(fixed(5, {32, 548}, L"AO", L"BUILTIN", L"Account Operators", SidTypeAlias), WinBuiltinAccountOperatorsSid),
    typed(fixed(5, {32, 549}, L"SO", L"BUILTIN", L"Server Operators", SidTypeAlias), WinBuiltinSystemOperatorsSid),
    typed(fixed(5, {32, 550}, L"PO", L"BUILTIN", L"Print Operators", SidTypeAlias), WinBuiltinPrintOperatorsSid),
    typed(fixed(5, {32, 551}, L"BO", L"BUILTIN", L"Backup Operators", SidTypeAlias), WinBuiltinBackupOperatorsSid),
    typed(fixed(5, {32, 552}, L"RE", L"BUILTIN", L"Replicator", SidTypeAlias), WinBuiltinReplicatorSid),
    typed(fixed(5, {32, 555}, L"RD", L"BUILTIN", L"Remote Desktop Users", SidTypeAlias), WinBuiltinRemoteDesktopUsersSid),
    typed(fixed(5, {32, 556}, L"NO", L"BUILTIN", L"Network Configuration Operators", SidTypeAlias), WinBuiltinNetworkConfigurationOperatorsSid),
    typed(fixed(5, {32, 558}, L"MU", L"BUILTIN", L"Performance Monitor Users", SidTypeAlias), WinBuiltinPerfMonitoringUsersSid),
    typed(fixed(5, {32, 559}, L"LU", L"BUILTIN", L"Performance Log Users", SidTypeAlias), WinBuiltinPerfLoggingUsersSid),
    typed(fixed(5, {32, 562}, L"", L"BUILTIN", L"Distributed COM Users", SidTypeAlias), WinBuiltinDCOMUsersSid),
    typed(fixed(5, {32, 568}, L"IS", L"BUILTIN", L"IIS_IUSRS", SidTypeAlias), WinBuiltinIUsersSid),
    typed(fixed(5, {32, 569}, L"CY", L"BUILTIN", L"Cryptographic Operators", SidTypeAlias), WinBuiltinCryptoOperatorsSid),
    typed(fixed(5, {32, 573}, L"ER", L"BUILTIN", L"Event Log Readers", SidTypeAlias), WinBuiltinEventLogReadersGroup),
    typed(fixed(5, {32, 578}, L"HA", L"BUILTIN", L"Hyper-V Administrators", SidTypeAlias), WinBuiltinHyperVAdminsSid),
    typed(fixed(5, {32, 579}, L"AA", L"BUILTIN", L"Access Control Assistance Operators", SidTypeAlias), WinBuiltinAccessControlAssistanceOperatorsSid),
    typed(fixed(5, {32, 580}, L"RM", L"BUILTIN", L"Remote Management Users", SidTypeAlias), WinBuiltinRemoteManagementUsersSid),
    typed(fixed(5, {32, 583}, L"", L"BUILTIN", L"Device Owners", SidTypeAlias), WinBuiltinDeviceOwnersSid),
    fixed(5, {32, 553}, L"RS", L"", L"", SidTypeUnknown),
    typed(fixed(5, {32, 554}, L"RU", L"", L"", SidTypeUnknown), WinBuiltinPreWindows2000CompatibleAccessSid),
    typed(fixed(5, {32, 574}, L"CD", L"", L"", SidTypeUnknown), WinBuiltinCertSvcDComAccessGroup),
    typed(fixed(5, {32, 575}, L"RA", L"", L"", SidTypeUnknown), WinBuiltinRDSRemoteAccessServersSid),
    typed(fixed(5, {32, 576}, L"ES", L"", L"", SidTypeUnknown), WinBuiltinRDSEndpointServersSid),
    typed(fixed(5, {32, 577}, L"MS", L"", L"", SidTypeUnknown), WinBuiltinRDSManagementServersSid),
    typed(relative(498, L"RO"), WinEnterpriseReadonlyControllersSid, WinNewEnterpriseReadonlyControllersSid),
    typed(relative(517, L"CA"), WinAccountCertAdminsSid),
    typed(relative(512, L"DA"), WinAccountDomainAdminsSid),
    typed(relative(515, L"DC"), WinAccountComputersSid),
    typed(relative(516, L"DD"), WinAccountControllersSid),
    typed(relative(514, L"DG"), WinAccountDomainGuestsSid),
    typed(relative(513, L"DU"), WinAccountDomainUsersSid),
    typed(relative(519, L"EA"), WinAccountEnterpriseAdminsSid),
    typed(relative(520, L"PA"), WinAccountPolicyAdminsSid),
    typed(relative(500, L"LA"), WinAccountAdministratorSid),
    typed(relative(501, L"LG"), WinAccountGuestSid),
    typed(relative(518, L"SA"), WinAccountSchemaAdminsSid),
    typed(relative(522, L"CN"), WinAccountCloneableControllersSid),
    typed(relative(525, L"AP"), WinAccountProtectedUsersSid),
    typed(relative(526, L"KA"), WinAccountKeyAdminsSid),
    typed(relative(527, L"EK"), WinAccountEnterpriseKeyAdminsSid),
    // SIDs Windows names by a WELL_KNOWN_SID_TYPE that have no name or alias of their own here.
    typed(fixed(5, {}, L"", L"", L"", SidTypeUnknown), WinNtAuthoritySid),
    typed(fixed(15, {}, L"", L"", L"", SidTypeUnknown), WinApplicationPackageAuthoritySid),
    typed(fixed(15, {3, 1}, L"", L"", L"", SidTypeUnknown), WinCapabilityInternetClientSid),
    typed(fixed(15, {3, 2}, L"", L"", L"", SidTypeUnknown), WinCapabilityInternetClientServerSid),
    typed(fixed(15, {3, 3}, L"", L"", L"", SidTypeUnknown), WinCapabilityPrivateNetworkClientServerSid),
    typed(fixed(15, {3, 4}, L"", L"", L"", SidTypeUnknown), WinCapabilityPicturesLibrarySid),
    typed(fixed(15, {3, 5}, L"", L"", L"", SidTypeUnknown), WinCapabilityVideosLibrarySid),
    typed(fixed(15, {3, 6}, L"", L"", L"", SidTypeUnknown), WinCapabilityMusicLibrarySid),
    typed(fixed(15, {3, 7}, L"", L"", L"", SidTypeUnknown), WinCapabilityDocumentsLibrarySid),
    typed(fixed(15, {3, 8}, L"", L"", L"", SidTypeUnknown), WinCapabilityEnterpriseAuthenticationSid),
    typed(fixed(15, {3, 9}, L"", L"", L"", SidTypeUnknown), WinCapabilitySharedUserCertificatesSid),
    typed(fixed(15, {3, 10}, L"", L"", L"", SidTypeUnknown), WinCapabilityRemovableStorageSid),
    typed(fixed(15, {3, 11}, L"", L"", L"", SidTypeUnknown), WinCapabilityAppointmentsSid),
    typed(fixed(15, {3, 12}, L"", L"", L"", SidTypeUnknown), WinCapabilityContactsSid),
    typed(fixed(5, {32, 557}, L"", L"", L"", SidTypeUnknown), WinBuiltinIncomingForestTrustBuildersSid),
    typed(fixed(5, {32, 560}, L"", L"", L"", SidTypeUnknown), WinBuiltinAuthorizationAccessSid),
    typed(fixed(5, {32, 561}, L"", L"", L"", SidTypeUnknown), WinBuiltinTerminalServerLicenseServersSid),
    typed(fixed(5, {32, 581}, L"", L"", L"", SidTypeUnknown), WinBuiltinDefaultSystemManagedGroupSid),
    typed(fixed(5, {32, 582}, L"", L"", L"", SidTypeUnknown), WinBuiltinStorageReplicaAdminsSid),
    typed(fixed(18, {3}, L"", L"", L"", SidTypeUnknown), WinAuthenticationFreshKeyAuthSid),
    typed(fixed(18, {4}, L"", L"", L"", SidTypeUnknown), WinAuthenticationKeyTrustSid),
    typed(fixed(18, {5}, L"", L"", L"", SidTypeUnknown), WinAuthenticationKeyPropertyMFASid),
    typed(fixed(18, {6}, L"", L"", L"", SidTypeUnknown), WinAuthenticationKeyPropertyAttestationSid),
    typed(relative(502, L""), WinAccountKrbtgtSid),
    typed(relative(503, L""), WinAccountDefaultSystemManagedSid),
    typed(relative(521, L""), WinAccountReadonlyControllersSid),
    typed(relative(553, L""), WinAccountRasAndIasServersSid),
    typed(relative(571, L""), WinCacheablePrincipalsGroupSid),
    typed(relative(572, L""), WinNonCacheablePrincipalsGroupSid),
};

struct Domain {
    std::mutex lock;
    Sid sid{5, {21, 111, 222, 333}};
    DomainLayout layout = layout_of(sid);
    // Counts the domains installed, so that a copy can tell whether it is still current.
    std::atomic<uint64_t> generation{1};

    static DomainLayout layout_of(const Sid& sid) {
        DomainLayout out{};
        sid.write(out.bytes.data());
        return out;
    }
};

Domain& domain_state() {
    static Domain d;
    return d;
}

bool is_row(const WellKnownSid& row, const Sid& sid, const Sid& domain) {
    if (row.domain_relative) return sid.is_in_domain(domain) && sid.rid() == row.sub[0];
    const auto& sub = sid.sub_authorities();
    return sid.authority() == row.authority && sub.size() == row.count &&
           std::equal(sub.begin(), sub.end(), row.sub.begin());
}

}  // namespace

std::span<const WellKnownSid> well_known_sids() { return kRows; }

const WellKnownSid* row_of_type(int type) {
    for (const WellKnownSid& row : kRows)
        if (row.has_type(type)) return &row;
    return nullptr;
}

namespace {

// The SID of the fixed row with this name; a name the table lacks is a fault in winsim.
Sid row_named(std::wstring_view name) {
    for (const WellKnownSid& row : kRows) {
        if (!row.domain_relative && row.name == name) return sid_of(row, Sid());
    }
    throw std::logic_error("no well-known SID of that name");
}

}  // namespace

namespace well_known {

// Each made once: some are asked for on every logon and every new descriptor.
#define WINSIM_WELL_KNOWN(function, name)             \
    Sid function() {                                  \
        static const Sid sid = row_named(L##name);    \
        return sid;                                   \
    }
WINSIM_WELL_KNOWN(everyone, "Everyone")
WINSIM_WELL_KNOWN(anonymous, "ANONYMOUS LOGON")
WINSIM_WELL_KNOWN(local, "LOCAL")
WINSIM_WELL_KNOWN(console_logon, "CONSOLE LOGON")
WINSIM_WELL_KNOWN(creator_owner, "CREATOR OWNER")
WINSIM_WELL_KNOWN(creator_group, "CREATOR GROUP")
WINSIM_WELL_KNOWN(owner_rights, "OWNER RIGHTS")
WINSIM_WELL_KNOWN(interactive, "INTERACTIVE")
WINSIM_WELL_KNOWN(authenticated_users, "Authenticated Users")
WINSIM_WELL_KNOWN(restricted, "RESTRICTED")
WINSIM_WELL_KNOWN(this_organization, "This Organization")
WINSIM_WELL_KNOWN(local_account, "Local account")
WINSIM_WELL_KNOWN(local_account_and_administrator, "Local account and member of Administrators group")
WINSIM_WELL_KNOWN(local_system, "SYSTEM")
WINSIM_WELL_KNOWN(ntlm_authentication, "NTLM Authentication")
WINSIM_WELL_KNOWN(builtin_domain, "BUILTIN")
WINSIM_WELL_KNOWN(builtin_administrators, "Administrators")
WINSIM_WELL_KNOWN(builtin_users, "Users")
#undef WINSIM_WELL_KNOWN

Sid mandatory_label(uint32_t rid) {
    static const uint64_t authority = row_named(L"Medium Mandatory Level").authority();
    return Sid(authority, {rid});
}

Sid logon_session(uint32_t high, uint32_t low) {
    return Sid(local_system().authority(), {SECURITY_LOGON_IDS_RID, high, low});
}

}  // namespace well_known

void fixed_sid_of(const WellKnownSid& row, Sid& out) {
    // The table's own rows are made once; readers of many aliases then copy rather than build.
    static const auto made = [] {
        std::array<Sid, std::size(kRows)> sids;
        for (std::size_t i = 0; i < std::size(kRows); ++i)
            sids[i] = Sid(kRows[i].authority, std::span<const uint32_t>(kRows[i].sub.data(), kRows[i].count));
        return sids;
    }();
    const std::less<const WellKnownSid*> before;
    if (!before(&row, std::begin(kRows)) && before(&row, std::end(kRows)))
        out = made[&row - kRows];
    else
        out = Sid(row.authority, std::span<const uint32_t>(row.sub.data(), row.count));
}

Sid sid_of(const WellKnownSid& row) {
    // Only a domain-relative row reads the machine's domain.
    return row.domain_relative ? sid_of(row, domain_sid()) : sid_of(row, Sid());
}

Sid sid_of(const WellKnownSid& row, const Sid& domain) {
    if (row.domain_relative) return domain.with_rid(row.sub[0]);
    Sid sid;
    fixed_sid_of(row, sid);
    return sid;
}

void set_domain_sid(const Sid& domain) {
    auto& d = domain_state();
    std::lock_guard guard(d.lock);
    d.sid = domain;
    d.layout = Domain::layout_of(domain);
    d.generation.fetch_add(1, std::memory_order_release);
}

Sid domain_sid() {
    auto& d = domain_state();
    std::lock_guard guard(d.lock);
    return d.sid;
}

DomainLayout domain_layout() {
    // Each thread keeps a copy and takes the lock only when another domain has come since.
    thread_local struct {
        uint64_t generation = 0;
        DomainLayout layout{};
    } copy;
    auto& d = domain_state();
    if (copy.generation != d.generation.load(std::memory_order_acquire)) {
        std::lock_guard guard(d.lock);
        copy.layout = d.layout;
        copy.generation = d.generation.load(std::memory_order_relaxed);
    }
    return copy.layout;
}

const WellKnownSid* alias_row(int letter_pair) {
    // An index of the letter pairs, each to the first row with that alias, plus one.
    static const auto index = [] {
        std::array<uint8_t, sddl::kLetterPairs> slots{};
        for (std::size_t i = 0; i < std::size(kRows); ++i) {
            const auto alias = kRows[i].alias;
            const int pair = alias.size() == 2 ? sddl::letter_pair(alias[0], alias[1]) : -1;
            if (pair >= 0 && slots[pair] == 0) slots[pair] = static_cast<uint8_t>(i + 1);
        }
        return slots;
    }();
    if (letter_pair < 0 || letter_pair >= sddl::kLetterPairs) return nullptr;
    const uint8_t slot = index[letter_pair];
    return slot == 0 ? nullptr : &kRows[slot - 1];
}

const WellKnownSid* alias_row(std::wstring_view letters) {
    if (letters.size() != 2) return nullptr;
    // ASCII first; other letters as the C library's locale folds them.
    auto letter = [](wchar_t c) {
        if (c >= 0x80) c = static_cast<wchar_t>(std::towupper(c));
        return sddl::letter_index(c);
    };
    return alias_row(sddl::letter_pair(letter(letters[0]), letter(letters[1])));
}

std::optional<Sid> sid_from_alias(std::wstring_view letters) {
    const WellKnownSid* row = alias_row(letters);
    if (!row) return std::nullopt;
    return sid_of(*row);
}

std::optional<std::wstring_view> sid_alias(const Sid& sid) {
    // The rows with an alias by their last sub-authority (a domain row's RID), in table order.
    static const auto by_rid = [] {
        std::vector<std::pair<uint32_t, uint8_t>> out;
        for (std::size_t i = 0; i < std::size(kRows); ++i) {
            const WellKnownSid& row = kRows[i];
            if (row.alias.empty()) continue;
            out.emplace_back(row.domain_relative ? row.sub[0]
                             : row.count         ? row.sub[row.count - 1]
                                                 : 0,
                             static_cast<uint8_t>(i));
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    std::optional<Sid> domain;  // read only when a domain row is a candidate
    const auto first =
        std::lower_bound(by_rid.begin(), by_rid.end(), std::pair<uint32_t, uint8_t>{sid.rid(), 0});
    for (auto it = first; it != by_rid.end() && it->first == sid.rid(); ++it) {
        const WellKnownSid& row = kRows[it->second];
        if (row.domain_relative && !domain) domain = domain_sid();
        if (is_row(row, sid, domain ? *domain : sid)) return row.alias;
    }
    return std::nullopt;
}

}  // namespace winsim::security
