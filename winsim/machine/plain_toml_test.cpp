#include "winsim/machine/machine.h"
#include "winsim/machine/profile_document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using winsim::machine::describe;
using winsim::machine::ProfileError;
using winsim::machine::read_plain_document;
using winsim::machine::read_toml_document;

struct PlainCase {
    const char* what;
    std::string text;
    bool plain;  // whether the plain reader reads it, rather than leaving it to toml++
};

// The edges of the plain form: what it reads must read as toml++ reads it, and what it
// declines, valid TOML or not, goes to toml++ whole.
const PlainCase kCases[] = {
    {"empty text", "", true},
    {"blank lines and comments", "\n  \t\n# one\n   # two\t\n", true},
    {"CR LF line ends", "a = 1\r\n[t]\r\nb = 'x'\r\n", true},
    {"no line end at the end", "a = 1", true},
    {"comment after a value", "a = \"x\"  # why\n", true},
    {"bare keys of every kind of character", "A-b_9 = 1\n1234 = 2\ntrue = 3\n", true},
    {"blanks around the header's name", "[  t\t]\n[[ a ]]\n[[a]]\n", true},
    {"strings", "a = \"\"\nb = ''\nc = 'C:\\Windows\\x'\nd = \"it's\"\ne = '\"q\"'\n", true},
    {"short escapes", "a = \"\\b\\t\\n\\f\\r\\\"\\\\ end\"\n", true},
    {"a tab in strings", "a = \"x\ty\"\nb = 'x\ty'\n", true},
    {"integers", "a = 0\nb = 7\nc = -12\nd = 0x7\ne = 0xFFffFFff\nf = 999999999999999999\n", true},
    {"booleans", "a = true\nb = false\nc = [true,false]\n", true},
    {"arrays over lines with comments and a last comma",
     "a = [\n  1,  # one\n  \"two\",\n\n  [3, [4]],\n]\nb = []\nc = [ ]\n", true},
    {"inline tables",
     "a = { x = 1, y = 'z', w = [1, { v = true }] }\nb = {}\nc = [{ s = \"S-1-1-0\" }, {}]\n", true},
    {"headers after root keys", "computer = 'X'\n[logon]\nuser = 'u'\n[[account]]\nname = 'a'\n", true},
    {"an array of tables spread between other tables",
     "[[file]]\npath = 'a'\n[logon]\nuser = 'u'\n[[file]]\npath = 'b'\n", true},
    {"the same key in different tables", "[a]\nk = 1\n[b]\nk = 1\n[[c]]\nk = 1\n[[c]]\nk = 1\n", true},
    // Forms left to toml++ although valid.
    {"dotted key", "a.b = 1\n", false},
    {"dotted header", "[a.b]\n", false},
    {"quoted key", "\"a\" = 1\n", false},
    {"multi-line basic string", "a = \"\"\"x\ny\"\"\"\n", false},
    {"multi-line literal string", "a = '''x'''\n", false},
    {"unicode escape", "a = \"\\u0041\"\n", false},
    {"plus sign", "a = +1\n", false},
    {"minus zero", "a = -0\n", false},
    {"underscores in a number", "a = 1_000\n", false},
    {"a float", "a = 1.5\n", false},
    {"an exponent", "a = 1e3\n", false},
    {"infinity", "a = inf\n", false},
    {"a date", "a = 1979-05-27\n", false},
    {"a time", "a = 07:32:00\n", false},
    {"octal", "a = 0o7\n", false},
    {"binary", "a = 0b1\n", false},
    {"hex of 16 digits", "a = 0x7FFFFFFFFFFFFFFF\n", false},
    {"decimal of 19 digits", "a = 1000000000000000000\n", false},
    {"comment right after a value", "a = 1#c\n", false},
    {"non-ASCII in a string", "a = \"Zo\xC3\xAB\"\n", false},
    {"non-ASCII in a comment", "# \xC3\xAB\na = 1\n", false},
    {"non-ASCII bare word", "\xD0\xA7 = 1\n", false},
    {"byte order mark",
     "\xEF\xBB\xBF"
     "a = 1\n",
     false},
    {"inline table over lines", "a = { x = [\n1] }\n", false},
    {"a table of more than 64 keys",
     [] {
         std::string text = "[t]\n";
         for (int i = 0; i < 65; ++i) text += "k" + std::to_string(i) + " = 1\n";
         return text;
     }(),
     false},
    {"arrays nested past the depth", "a = [[[[[[[[[1]]]]]]]]]\n", false},
    // Faults, which toml++ describes.
    {"a key given twice", "a = 1\na = 2\n", false},
    {"a key given twice in an inline table", "a = { x = 1, x = 2 }\n", false},
    {"a table given twice", "[t]\n[t]\n", false},
    {"a table over a key", "t = 1\n[t]\n", false},
    {"an array of tables over an array", "a = []\n[[a]]\n", false},
    {"an array of tables over a table", "[a]\n[[a]]\n", false},
    {"a table over an array of tables", "[[a]]\n[a]\n", false},
    {"an unclosed string", "a = \"x\n", false},
    {"an unclosed literal string", "a = 'x", false},
    {"an unclosed array", "a = [1, 2\n", false},
    {"two commas", "a = [1,,2]\n", false},
    {"a comma in an empty array", "a = [,]\n", false},
    {"a comma after an inline table's last entry", "a = { x = 1, }\n", false},
    {"no value", "a =\n", false},
    {"no key", "= 1\n", false},
    {"two values", "a = 1 2\n", false},
    {"a word after true", "a = truly\n", false},
    {"a leading zero", "a = 01\n", false},
    {"0x without digits", "a = 0x\n", false},
    {"capital 0X", "a = 0X1\n", false},
    {"an unknown escape", "a = \"\\q\"\n", false},
    {"a control character in a string", "a = \"\x01\"\n", false},
    {"a control character in a comment", "# \a\na = 1\n", false},
    {"a lone CR", "a = 1\rb = 2\n", false},
    {"a NUL", std::string("a = 1\n\0", 7), false},
    {"text after a header", "[t] x\n", false},
    {"an unclosed header", "[t\n", false},
    {"an array header closed once", "[[t]\n", false},
    {"an empty header", "[]\n", false},
};

class PlainTomlTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainTomlTest, ReadsAsTomlDoesOrLeavesTheTextToIt) {
    const PlainCase& c = GetParam();
    const auto plain = read_plain_document(c.text);
    ASSERT_EQ(plain.has_value(), c.plain) << c.what;
    if (!plain) return;
    try {
        EXPECT_EQ(describe(*plain), describe(read_toml_document(c.text))) << c.what;
    } catch (const ProfileError& error) {
        ADD_FAILURE() << c.what << ": toml++ refuses what the plain reader read: " << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PlainTomlTest, ::testing::ValuesIn(kCases));

// The profile the machine writes is read by the plain reader, with every line in its place.
TEST(PlainTomlTest, ReadsTheDefaultProfile) {
    winsim::machine::HostIdentity host{"desk", "alice", "Alice Example"};
    const std::string text = winsim::machine::default_profile_text(host);
    const auto plain = read_plain_document(text);
    ASSERT_TRUE(plain);
    EXPECT_EQ(describe(*plain), describe(read_toml_document(text)));
}

// A refusal of the plain form's own keeps toml++'s words and line: the text is read again.
TEST(PlainTomlTest, AFaultItDeclinesKeepsTomlsWords) {
    try {
        winsim::machine::parse_profile("[logon]\nuser = \"SYSTEM\"\n\n[logon]\n");
        FAIL() << "accepted";
    } catch (const ProfileError& error) {
        EXPECT_EQ(error.line(), 4);
        EXPECT_NE(std::string(error.what()).find("redefine"), std::string::npos) << error.what();
    }
}

}  // namespace
