#include "sddl/sddl_breakdown.h"

#include <sddl.h>

#include <boost/regex.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// Each section's text runs from its marker to the nearest marker of another section.
constexpr const wchar_t* kOwnerPattern = L"O:(.*?)[DGS]:";
constexpr const wchar_t* kGroupPattern = L"G:(.*?)[DOS]:";
constexpr const wchar_t* kDaclPattern = L"D:(.*?)[GSO]:";
constexpr const wchar_t* kSaclPattern = L"S:(.*?)[DOG]:";

constexpr const wchar_t* kAcePattern = L"\\((.*?);(.*?);(.*?);(.*?);(.*?);(.*?)\\)";

constexpr std::size_t kMarkerLength = 2;  // a letter and a colon

struct LocalFreeDeleter {
    void operator()(wchar_t* text) const { LocalFree(text); }
};
using LocalText = std::unique_ptr<wchar_t, LocalFreeDeleter>;

// The text of the section that `expression` looks for, or nothing when the section is absent.
// The search also accepts a match that the end of the text cuts short before the closing
// marker: that is how the last section of the text gets its text, which then runs to the end.
std::optional<std::wstring> FindSection(const std::wstring& text, const boost::wregex& expression,
                                        boost::wsmatch& match) {
    if (!boost::regex_search(text, match, expression, boost::match_default | boost::match_partial)) {
        return std::nullopt;
    }
    if (match[0].matched) return match[1].str();
    // A partial match fills no sub-matches, and it may be no more than a marker letter at the
    // very end of the text, which opens no section.
    const auto start = match[0].first;
    if (text.cend() - start < static_cast<std::ptrdiff_t>(kMarkerLength) || start[1] != L':') {
        return std::nullopt;
    }
    return std::wstring(start + kMarkerLength, text.cend());
}

// Prints each parenthesised entry of a DACL or SACL text. What stands before an entry's "("
// (the ACL flags, anything between entries) is skipped.
void PrintAces(const std::wstring& aclText) {
    std::wstring::size_type position = 0;
    while (position < aclText.size()) {
        const auto open = aclText.find(L'(', position);
        if (open == std::wstring::npos) {
            throw std::out_of_range("ACL text holds no ACE where one was expected");
        }
        const auto close = aclText.find(L')', open);
        // An entry that is never closed cannot be printed, and nothing after it is an entry.
        if (close == std::wstring::npos) return;
        PrintAce(aclText.substr(open, close - open + 1));
        position = close + 1;
    }
}

}  // namespace

std::wstring PrintSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION information) {
    LPWSTR converted = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, information,
                                                              &converted, nullptr) ||
        converted == nullptr) {
        throw std::logic_error("Could not convert security descriptor to SDDL text");
    }
    // Held so that the system's text is released also when the breakdown raises.
    const LocalText owned(converted);
    PrintSddlBreakdown(std::wstring(owned.get()));
    return std::wstring(owned.get());
}

int PrintSddlBreakdown(const std::wstring& text) {
    std::wostream& console = std::wcout;
    boost::wregex expression(kOwnerPattern);
    boost::wsmatch match;

    if (const auto owner = FindSection(text, expression, match)) {
        console << L"Owner=" << *owner << L"\r\n";
    }
    expression.assign(kGroupPattern);
    if (const auto group = FindSection(text, expression, match)) {
        console << L"Group=" << *group << L"\r\n";
    }
    expression.assign(kDaclPattern);
    if (const auto dacl = FindSection(text, expression, match)) PrintAces(*dacl);
    expression.assign(kSaclPattern);
    if (const auto sacl = FindSection(text, expression, match)) PrintAces(*sacl);
    return 0;
}

void PrintAce(const std::wstring& aceText) {
    if (aceText.empty()) return;
    const boost::wregex expression(kAcePattern);
    boost::wsmatch fields;
    // An entry can only start at a "(", and when none starts at the first one, none starts
    // at a later one either (fewer fields follow it), so only the first is tried: retrying
    // at every "(" would make a text full of them quadratic.
    const auto open = aceText.find(L'(');
    if (open == std::wstring::npos) return;
    if (!boost::regex_search(aceText.cbegin() + static_cast<std::ptrdiff_t>(open), aceText.cend(), fields,
                             expression, boost::match_default | boost::match_continuous)) {
        return;
    }

    enum Field { kType = 1, kFlags = 2, kRights = 3, kAccount = 6 };
    std::wostream& console = std::wcout;
    console << fields[kAccount].str() << L": ";
    if (fields[kFlags].str().find(L"ID") != std::wstring::npos) console << L"inherited ";

    const std::wstring type = fields[kType].str();
    if (type.empty()) throw std::out_of_range("ACE has an empty type");
    switch (type.front()) {
    case L'A':  // allowed, or audit (AU) and alarm (AL)
        console << (type.size() > 1 ? L"audit/alarm, " : L"allow, ");
        break;
    case L'D': console << L"deny, "; break;
    default:  // object entries, labels and the rest are shown by their type text
        console << type;
        break;
    }
    console << fields[kRights].str() << L"\r\n";
}
