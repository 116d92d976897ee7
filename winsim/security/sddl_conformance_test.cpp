// Holds the SDDL conversions to what Windows itself did with the recorded texts.
#include "winsim/security/well_known_sids.h"
#include "winsim_testing.h"

#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using winsim::security::Sid;

const fs::path kDataDir = WINSIM_CONFORMANCE_DIR;

// Cases where this emulation knowingly differs from the recording: every input of `file`
// that holds `fragment`, with the reason. Each must still differ: one that starts matching
// is reported, so the table stays true.
struct KnownDifference {
    std::string_view file;
    std::wstring_view fragment;
    std::string_view reason;
};
constexpr std::string_view kUnexplainedSlack =
    "Windows made this DACL revision 4 and 4 bytes longer per entry with no rights for AU or MP, "
    "though it holds no object entry; nothing else recorded shows the rule";
const KnownDifference kKnownDifferences[] = {
    {"sddl-binary.json", L"(A;;;;;AU)", kUnexplainedSlack},
    {"sddl-binary.json", L"(A;OICI;;;;AU)", kUnexplainedSlack},
    {"sddl-binary-large.json", L"(A;OICI;;;;AU)", kUnexplainedSlack},
    {"sddl-binary-large.json", L"(D;;;;;MP)", kUnexplainedSlack},
};

const KnownDifference* known_difference(std::string_view file, const std::wstring& input) {
    for (const auto& known : kKnownDifferences)
        if (known.file == file && input.find(known.fragment) != std::wstring::npos) return &known;
    return nullptr;
}

using winsim::testing::read_file;

std::wstring from_utf8(std::string_view bytes) {
    std::wstring out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < bytes.size(); ++k) code = (code << 6) | (bytes[i + k] & 0x3F);
        out.push_back(static_cast<wchar_t>(code));
        i += 1 + extra;
    }
    return out;
}

std::string to_utf8(std::wstring_view text) {
    std::string out;
    for (wchar_t w : text) {
        const auto c = static_cast<char32_t>(w);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

struct TextCase {
    std::wstring in, out;
};

std::vector<TextCase> read_text_cases(const std::string& name) {
    std::vector<TextCase> cases;
    std::istringstream lines(read_file(kDataDir / name));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        cases.push_back({from_utf8(line.substr(0, arrow)), from_utf8(line.substr(arrow + 4))});
    }
    return cases;
}

// The one shape the binary files have: an object of string keys to arrays of integers.
class JsonReader {
public:
    explicit JsonReader(std::string text) : text_(std::move(text)) {}

    std::vector<std::pair<std::wstring, std::vector<BYTE>>> entries() {
        std::vector<std::pair<std::wstring, std::vector<BYTE>>> out;
        expect('{');
        if (peek() == '}') return out;
        do {
            std::wstring key = string();
            expect(':');
            out.emplace_back(std::move(key), numbers());
        } while (take(','));
        expect('}');
        return out;
    }

private:
    void skip() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    char peek() {
        skip();
        return at_ < text_.size() ? text_[at_] : '\0';
    }
    bool take(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    void expect(char c) {
        if (!take(c))
            throw std::runtime_error("JSON: expected " + std::string(1, c) + " at " + std::to_string(at_));
    }
    std::wstring string() {
        expect('"');
        std::string raw;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c != '\\') {
                raw.push_back(c);
                continue;
            }
            const char e = text_[at_++];
            switch (e) {
            case 'n': raw.push_back('\n'); break;
            case 't': raw.push_back('\t'); break;
            case 'r': raw.push_back('\r'); break;
            case 'b': raw.push_back('\b'); break;
            case 'f': raw.push_back('\f'); break;
            case 'u': {
                const auto code = static_cast<wchar_t>(std::stoul(text_.substr(at_, 4), nullptr, 16));
                at_ += 4;
                raw += to_utf8(std::wstring(1, code));
                break;
            }
            default: raw.push_back(e);
            }
        }
        expect('"');
        return from_utf8(raw);
    }
    std::vector<BYTE> numbers() {
        std::vector<BYTE> out;
        expect('[');
        if (take(']')) return out;
        do {
            skip();
            unsigned value = 0;
            const std::size_t start = at_;
            while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])))
                value = value * 10 + (text_[at_++] - '0');
            if (at_ == start || value > 255)
                throw std::runtime_error("JSON: bad byte at " + std::to_string(start));
            out.push_back(static_cast<BYTE>(value));
        } while (take(','));
        expect(']');
        return out;
    }

    std::string text_;
    std::size_t at_ = 0;
};

std::string describe(const std::wstring& text) { return "\"" + to_utf8(text) + "\""; }

class SddlConformance : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kDataDir / "README.md"))
            GTEST_SKIP() << "no conformance data at " << kDataDir
                         << " (it lives beside the project, in shared/conformance)";
        saved_domain_ = winsim::security::domain_sid();
        winsim::security::set_domain_sid(Sid(5, {21, 2457507606u, 2709100691u, 398136650u}));
    }
    void TearDown() override {
        if (saved_domain_) winsim::security::set_domain_sid(*saved_domain_);
    }

    // Records a difference unless the table expects one; an expected one that is gone is
    // reported too.
    void check(std::string_view file, const std::wstring& input, bool matches, const std::string& what) {
        const auto* known = known_difference(file, input);
        if (matches && known)
            ADD_FAILURE() << file
                          << ": now matches Windows, narrow the known differences: " << describe(input);
        if (!matches && !known) ADD_FAILURE() << file << ": " << describe(input) << ": " << what;
        if (!matches && known) ++known_differences_;
    }

    std::size_t known_differences_ = 0;

    std::optional<Sid> saved_domain_;
};

struct Converted {
    bool accepted = false;
    DWORD error = 0;
    std::vector<BYTE> bytes;
    std::wstring text;
};

Converted convert(const std::wstring& sddl, bool back_to_text = true) {
    Converted result;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, &size)) {
        result.error = GetLastError();
        return result;
    }
    result.accepted = true;
    const auto* p = static_cast<const BYTE*>(sd);
    result.bytes.assign(p, p + size);
    LPWSTR text = nullptr;
    if (!back_to_text) {
    } else if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, 0xFFFEFFFF, &text,
                                                                    nullptr)) {
        result.text = text;
        LocalFree(text);
    } else {
        result.text = L"<conversion back failed: " + std::to_wstring(GetLastError()) + L">";
    }
    LocalFree(sd);
    return result;
}

TEST_F(SddlConformance, AcceptedTextsConvertBackAsWindowsDid) {
    std::size_t count = 0;
    for (const char* file :
         {"sddl-canonical.txt", "sddl-non-canonical.txt", "sddl-lenient.txt", "sddl-quirks.txt"}) {
        for (const auto& c : read_text_cases(file)) {
            const auto result = convert(c.in);
            const std::string what =
                result.accepted ? "gave " + describe(result.text) + ", Windows gave " + describe(c.out)
                                : "rejected with error " + std::to_string(result.error);
            check(file, c.in, result.accepted && result.text == c.out, what);
            ++count;
        }
    }
    EXPECT_GT(count, 0u);
}

TEST_F(SddlConformance, RejectedTextsFail) {
    for (const char* file : {"sddl-rejected.txt", "sddl-strict.txt"}) {
        for (const auto& c : read_text_cases(file)) {
            const auto result = convert(c.in);
            check(file, c.in, !result.accepted, "accepted, giving " + describe(result.text));
        }
    }
}

TEST_F(SddlConformance, DescriptorsHaveWindowsBytes) {
    for (const char* file : {"sddl-binary.json", "sddl-binary-2.json", "sddl-binary-large.json"}) {
        for (const auto& [sddl, expected] : JsonReader(read_file(kDataDir / file)).entries()) {
            const auto result = convert(sddl, false);
            const bool matches = result.accepted && result.bytes == expected;
            std::string what;
            if (matches) {
            } else if (!result.accepted) {
                what = "rejected with error " + std::to_string(result.error);
            } else {
                std::size_t at = 0;
                while (at < result.bytes.size() && at < expected.size() && result.bytes[at] == expected[at])
                    ++at;
                what = "bytes differ from offset " + std::to_string(at) + " (" +
                       std::to_string(result.bytes.size()) + " bytes, Windows " +
                       std::to_string(expected.size()) + ")";
            }
            check(file, sddl, matches, what);
        }
    }
    std::cout << "[ known    ] " << known_differences_ << " recorded descriptors differ as listed\n";
}

}  // namespace
