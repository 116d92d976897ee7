#include "sddl/sddl_breakdown.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/program_testing.h"

namespace {

using program_testing::ConsoleCapture;
using program_testing::WithFault;

struct BreakdownCase {
    const char* name;
    const wchar_t* sddl;
    const wchar_t* printed;
    bool raisesOutOfRange;
};

const BreakdownCase kBreakdownCases[] = {
    {"FileTextFiveLines", L"O:BAG:BAD:AI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;S-1-5-32-545)",
     L"Owner=BA\r\nGroup=BA\r\nSY: allow, FA\r\nBA: allow, FA\r\nS-1-5-32-545: allow, GRGX\r\n", false},
    {"EveryKindOfEntryAndTheSaclLast",
     L"O:BAG:SYD:PAI(A;ID;FA;;;BA)(D;;WD;;;WD)(OA;CI;RP;;;AU)S:AI(AU;SAFA;FA;;;WD)",
     L"Owner=BA\r\nGroup=SY\r\nBA: inherited allow, FA\r\nWD: deny, WD\r\nAU: OARP\r\n"
     L"WD: audit/alarm, FA\r\n",
     false},
    {"NoOwnerMarker", L"G:SYD:(A;;FA;;;BA)", L"Group=SY\r\nBA: allow, FA\r\n", false},
    {"OwnerFollowedAtOnceByGroup", L"O:G:SY", L"Owner=\r\nGroup=SY\r\n", false},
    {"OwnerMarkerAtTheVeryEnd", L"G:SYO:", L"Owner=\r\nGroup=SY\r\n", false},
    {"LoneLetterAtTheEndOpensNoSection", L"O:BAG:SYD", L"Owner=BA\r\nGroup=SYD\r\n", false},
    {"LoneOwnerLetterAtTheEnd", L"G:BAO", L"Group=BAO\r\n", false},
    {"SectionsPrintedInFixedOrder", L"S:(AU;SA;FA;;;WD)D:(A;;FA;;;SY)G:BAO:SY",
     L"Owner=SY\r\nGroup=BA\r\nSY: allow, FA\r\nWD: audit/alarm, FA\r\n", false},
    {"EmptyDaclAtTheEnd", L"O:BAG:SYD:", L"Owner=BA\r\nGroup=SY\r\n", false},
    {"EmptyDaclBeforeSacl", L"D:S:(AU;FA;GA;;;WD)", L"WD: audit/alarm, GA\r\n", false},
    {"AclFlagsNeverPrinted", L"D:PAI(A;;FA;;;SY)S:AI(AU;SA;FA;;;WD)",
     L"SY: allow, FA\r\nWD: audit/alarm, FA\r\n", false},
    {"TextBetweenEntriesDropped", L"D:(A;;FA;;;SY) junk (A;;GR;;;BA)", L"SY: allow, FA\r\nBA: allow, GR\r\n",
     false},
    {"FlagsOnlyDaclLast", L"O:BAG:SYD:P", L"Owner=BA\r\nGroup=SY\r\n", true},
    {"NullDaclText", L"O:BAD:NO_ACCESS_CONTROL", L"Owner=BA\r\n", true},
    {"TextAfterTheLastEntry", L"D:(A;;FA;;;SY)P", L"SY: allow, FA\r\n", true},
    {"FlagsOnlySaclAfterDaclEntries", L"D:(A;;FA;;;SY)S:P", L"SY: allow, FA\r\n", true},
    {"EmptyTypeRaisesAfterTheAccount", L"O:BAD:(;ID;FA;;;SY)(A;;FA;;;BA)", L"Owner=BA\r\nSY: inherited ",
     true},
    {"FourSemicolonsPrintNothing", L"D:(A;;FA;;SY)(A;;GR;;;BA)", L"BA: allow, GR\r\n", false},
    {"TypesAreCaseSensitive", L"D:(a;;FA;;;SY)(d;;GR;;;BA)", L"SY: aFA\r\nBA: dGR\r\n", false},
    {"MarkersAreCaseSensitive", L"o:BAg:SYd:(A;;FA;;;SY)", L"", false},
    {"InheritedWhereverIdStands", L"D:(A;OICIID;FA;;;SY)(A;OICI;FA;;;BA)(A;IDOI;GR;;;WD)",
     L"SY: inherited allow, FA\r\nBA: allow, FA\r\nWD: inherited allow, GR\r\n", false},
    {"KindWords", L"D:(A;;FA;;;SY)(AU;;FA;;;SY)(AL;;FA;;;SY)(D;;FA;;;SY)(DX;;GR;;;SY)(ML;;NW;;;LW)",
     L"SY: allow, FA\r\nSY: audit/alarm, FA\r\nSY: audit/alarm, FA\r\nSY: deny, FA\r\n"
     L"SY: deny, GR\r\nLW: MLNW\r\n",
     false},
    {"UnclosedEntryEndsItsSection", L"D:(A;;FA;;;SY)(A;;FA;;;BAS:(AU;SA;FA;;;WD)",
     L"SY: allow, FA\r\nWD: audit/alarm, FA\r\n", false},
    {"UnclosedEntryAtTheEnd", L"O:BAD:(A;;FA;;;SY", L"Owner=BA\r\n", false},
    {"SixthFieldRunsToTheParenthesis", L"D:(A;;FA;x;y;S;Y)", L"S;Y: allow, FA\r\n", false},
    {"EmptyText", L"", L"", false},
};

class BreakdownTest : public ::testing::TestWithParam<BreakdownCase> {};

TEST_P(BreakdownTest, PrintsTheLinesOfTheText) {
    const BreakdownCase& c = GetParam();
    ConsoleCapture console;
    if (c.raisesOutOfRange) {
        EXPECT_THROW(PrintSddlBreakdown(c.sddl), std::out_of_range);
    } else {
        EXPECT_EQ(PrintSddlBreakdown(c.sddl), 0);
    }
    EXPECT_EQ(console.text(), c.printed);
}

INSTANTIATE_TEST_SUITE_P(Cases, BreakdownTest, ::testing::ValuesIn(kBreakdownCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrintAceTest, PrintsNothingForWhatIsNotAnEntry) {
    for (const wchar_t* text : {L"", L"(A;;FA;;SY)", L"(A;;FA;;;SY", L"A;;FA;;;SY)"}) {
        ConsoleCapture console;
        PrintAce(text);
        EXPECT_EQ(console.text(), L"") << "for " << std::wstring(text).size() << " characters";
    }
}

TEST(PrintAceTest, SplitsAtTheFirstFiveSemicolons) {
    ConsoleCapture console;
    PrintAce(L"(D;OI;GA;;;S-1-5-21-1-2-3-1001)");
    EXPECT_EQ(console.text(), L"S-1-5-21-1-2-3-1001: deny, GA\r\n");
}

const std::string kMachine = winsim::testing::workstation_profile();

constexpr SECURITY_INFORMATION kOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// A descriptor made from SDDL text, released with LocalFree.
class ConvertedDescriptor {
public:
    explicit ConvertedDescriptor(const wchar_t* sddl) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor_,
                                                                  nullptr)) {
            throw std::runtime_error("the test's SDDL text does not convert");
        }
    }
    ~ConvertedDescriptor() { LocalFree(descriptor_); }
    ConvertedDescriptor(const ConvertedDescriptor&) = delete;
    ConvertedDescriptor& operator=(const ConvertedDescriptor&) = delete;

    PSECURITY_DESCRIPTOR get() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

TEST(PrintSecurityDescriptorTest, PrintsAndReturnsTheConvertedText) {
    winsim::testing::Machine machine(kMachine);
    {
        const ConvertedDescriptor descriptor(L"O:BAG:SYD:PAI(A;;FA;;;SY)(D;;WD;;;WD)");
        ConsoleCapture console;
        const std::wstring text = PrintSecurityDescriptor(descriptor.get(), kOwnerGroupDacl);
        EXPECT_EQ(text, L"O:BAG:SYD:PAI(A;;FA;;;SY)(D;;WD;;;WD)");
        EXPECT_EQ(console.text(), L"Owner=BA\r\nGroup=SY\r\nSY: allow, FA\r\nWD: deny, WD\r\n");
    }
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(PrintSecurityDescriptorTest, ReleasesTheTextWhenTheBreakdownRaises) {
    winsim::testing::Machine machine(kMachine);
    {
        const ConvertedDescriptor descriptor(L"O:BAG:SYD:NO_ACCESS_CONTROL");
        ConsoleCapture console;
        EXPECT_THROW(PrintSecurityDescriptor(descriptor.get(), kOwnerGroupDacl), std::out_of_range);
        EXPECT_EQ(console.text(), L"Owner=BA\r\nGroup=SY\r\n");
    }
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

TEST(PrintSecurityDescriptorTest, AFailedConversionRaisesAndPrintsNothing) {
    winsim::testing::Machine machine(WithFault(
        kMachine, "ConvertSecurityDescriptorToStringSecurityDescriptorW", 1, ERROR_INVALID_PARAMETER));
    {
        const ConvertedDescriptor descriptor(L"O:BAG:SYD:(A;;FA;;;SY)");
        ConsoleCapture console;
        EXPECT_THROW(PrintSecurityDescriptor(descriptor.get(), kOwnerGroupDacl), std::logic_error);
        EXPECT_EQ(console.text(), L"");
    }
    EXPECT_TRUE(winsim::testing::live_resources().empty());
}

}  // namespace
