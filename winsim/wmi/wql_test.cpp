// WQL: which queries parse, and how their conditions select.
#include "winsim/wmi/wql.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace winsim::wmi {
namespace {

TEST(Wql, AcceptsTheSelectQueriesWmiAnswers) {
    const wchar_t* accepted[] = {
        L"Select * From Win32_UserAccount Where SID = \"S-1-5-21-1-2-3-1001\"",
        L"SELECT * FROM Win32_UserAccount",
        L"select name, sid from win32_useraccount",
        L"SELECT Name FROM Win32_UserAccount WHERE Name = 'a' AND (Disabled = FALSE OR SIDType >= 1)",
        L"SELECT * FROM Win32_UserAccount WHERE NOT Name LIKE 'adm%'",
        L"SELECT * FROM Win32_UserAccount WHERE Name NOT LIKE '[a-c]_b'",
        L"SELECT * FROM Win32_UserAccount WHERE FullName IS NULL OR FullName IS NOT NULL",
        L"SELECT * FROM Win32_UserAccount WHERE 'bob' = Name",
        L"SELECT * FROM Win32_UserAccount WHERE SIDType <> 1 AND SIDType != 2 AND SIDType < -3.5e2",
        L"SELECT * FROM Win32_UserAccount WHERE Name = 'it\\'s' OR Name = \"say \\\"hi\\\"\"",
        L"  SELECT\t*\nFROM Win32_Group  ",
    };
    for (const wchar_t* text : accepted) {
        SCOPED_TRACE(std::wstring(text));
        EXPECT_TRUE(parse_query(text).has_value());
    }
}

TEST(Wql, RefusesMalformedQueries) {
    const wchar_t* refused[] = {
        L"",
        L"SELECT",
        L"SELECT * Win32_UserAccount",
        L"SELECT * FROM",
        L"SELECT , FROM Win32_UserAccount",
        L"SELECT Name, FROM Win32_UserAccount",
        L"DELETE FROM Win32_UserAccount",
        L"SELECT * FROM Win32_UserAccount WHERE",
        L"SELECT * FROM Win32_UserAccount WHERE Name = 'open",
        L"SELECT * FROM Win32_UserAccount WHERE Name = ",
        L"SELECT * FROM Win32_UserAccount WHERE Name == 'a'",
        L"SELECT * FROM Win32_UserAccount WHERE Name LIKE 5",
        L"SELECT * FROM Win32_UserAccount WHERE Name = NULL",
        L"SELECT * FROM Win32_UserAccount WHERE Name IS 'a'",
        L"SELECT * FROM Win32_UserAccount WHERE 'a' = 'b'",
        L"SELECT * FROM Win32_UserAccount WHERE Name = Caption",
        L"SELECT * FROM Win32_UserAccount WHERE (Name = 'a'",
        L"SELECT * FROM Win32_UserAccount WHERE Name = 'a')",
        L"SELECT * FROM Win32_UserAccount WHERE Name = 'a' AND",
        L"SELECT * FROM Win32_UserAccount WHERE SIDType = 12abc",
        L"SELECT * FROM Win32_UserAccount; DROP",
        L"SELECT * FROM Where",
    };
    for (const wchar_t* text : refused) {
        SCOPED_TRACE(std::wstring(text));
        EXPECT_FALSE(parse_query(text).has_value());
    }
}

TEST(Wql, ReadsAssociatorsAndReferencesQueries) {
    struct Case {
        const wchar_t* text;
        Query::Kind kind;
        const wchar_t* path;
        const wchar_t* association;
        const wchar_t* result;
        const wchar_t* role;
        const wchar_t* result_role;
    } cases[] = {
        {L"ASSOCIATORS OF {Win32_Group.Domain=\"X\",Name=\"Administrators\"} WHERE AssocClass = Win32_GroupUser",
         Query::Kind::Associators, L"Win32_Group.Domain=\"X\",Name=\"Administrators\"", L"Win32_GroupUser", L"", L"",
         L""},
        {L"  associators of { Win32_UserAccount.Domain=\"X\",Name=\"a}b\" }  where resultclass=Win32_Group "
         L"Role = PartComponent ResultRole = GroupComponent",
         Query::Kind::Associators, L"Win32_UserAccount.Domain=\"X\",Name=\"a}b\"", L"", L"Win32_Group",
         L"PartComponent", L"GroupComponent"},
        {L"REFERENCES OF {Win32_Group.Name=\"G\"}", Query::Kind::References, L"Win32_Group.Name=\"G\"", L"", L"", L"",
         L""},
        {L"References Of {Win32_Group.Name=\"G\"} Where ResultClass = Win32_GroupUser Role=GroupComponent",
         Query::Kind::References, L"Win32_Group.Name=\"G\"", L"", L"Win32_GroupUser", L"GroupComponent", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.text));
        const auto q = parse_query(c.text);
        ASSERT_TRUE(q.has_value());
        EXPECT_EQ(q->kind, c.kind);
        EXPECT_EQ(q->object_path, c.path);
        EXPECT_EQ(q->association_class, c.association);
        EXPECT_EQ(q->result_class, c.result);
        EXPECT_EQ(q->role, c.role);
        EXPECT_EQ(q->result_role, c.result_role);
    }
    const auto flags = parse_query(L"ASSOCIATORS OF {A.B=1} WHERE KeysOnly RequiredQualifier = Key ClassDefsOnly");
    ASSERT_TRUE(flags.has_value());
    EXPECT_TRUE(flags->keys_only && flags->requires_qualifier && flags->class_definitions_only);

    const wchar_t* refused[] = {
        L"ASSOCIATORS {A.B=1}",
        L"ASSOCIATORS OF A.B=1",
        L"ASSOCIATORS OF {A.B=\"1}",
        L"ASSOCIATORS OF {}",
        L"ASSOCIATORS OF {A.B=1} WHERE",
        L"ASSOCIATORS OF {A.B=1} AssocClass = X",
        L"ASSOCIATORS OF {A.B=1} WHERE AssocClass X",
        L"ASSOCIATORS OF {A.B=1} WHERE AssocClass = 'X'",
        L"ASSOCIATORS OF {A.B=1} WHERE AssocClass = X AssocClass = Y",
        L"ASSOCIATORS OF {A.B=1} WHERE KeysOnly KeysOnly",
        L"ASSOCIATORS OF {A.B=1} WHERE Name = X",
        L"REFERENCES OF {A.B=1} WHERE AssocClass = X",
        L"REFERENCES OF {A.B=1} WHERE ResultRole = X",
        L"ASSOCIATORSOF {A.B=1}",
    };
    for (const wchar_t* text : refused) {
        SCOPED_TRACE(std::wstring(text));
        EXPECT_FALSE(parse_query(text).has_value());
    }
}

TEST(Wql, BoundsNesting) {
    auto nested = [](int depth, const wchar_t* open, const wchar_t* close) {
        std::wstring q = L"SELECT * FROM C WHERE ";
        for (int i = 0; i < depth; ++i) q += open;
        q += L"A = 1";
        for (int i = 0; i < depth; ++i) q += close;
        return q;
    };
    EXPECT_TRUE(parse_query(nested(kMaxNesting, L"(", L")")).has_value());
    EXPECT_FALSE(parse_query(nested(kMaxNesting + 1, L"(", L")")).has_value());
    EXPECT_FALSE(parse_query(nested(100000, L"(", L")")).has_value());
    EXPECT_FALSE(parse_query(nested(100000, L"NOT ", L"")).has_value());
}

TEST(Wql, ReadsWhatItSelectsAndCompares) {
    auto q = parse_query(
        L"SELECT Name, SID FROM Win32_UserAccount WHERE Disabled = FALSE AND NOT (Lockout = TRUE)");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->class_name, L"Win32_UserAccount");
    EXPECT_EQ(referenced_properties(*q),
              (std::vector<std::wstring>{L"Name", L"SID", L"Disabled", L"Lockout"}));
    EXPECT_TRUE(parse_query(L"SELECT * FROM X")->properties.empty());
}

// The query's verdict on one instance.
bool selects(const wchar_t* where, const std::map<std::wstring, Value>& instance) {
    auto q = parse_query(std::wstring(L"SELECT * FROM C WHERE ") + where);
    EXPECT_TRUE(q) << "does not parse";
    if (!q) return false;
    auto value_of = [&](const std::wstring& name) -> Value {
        for (const auto& [key, value] : instance)
            if (equal_ignoring_case(key, name)) return value;
        return std::monostate{};
    };
    return matches(*q->where, value_of);
}

TEST(Wql, SelectsAsWmiCompares) {
    const std::map<std::wstring, Value> bob = {{L"Name", std::wstring(L"Bob")},
                                               {L"SIDType", int64_t{1}},
                                               {L"Disabled", false},
                                               {L"FullName", std::monostate{}},
                                               {L"Ratio", 0.5}};
    struct Case {
        const wchar_t* where;
        bool selected;
    };
    const Case cases[] = {
        {L"Name = 'bob'", true},  // strings ignore case
        {L"name = \"BOB\"", true},
        {L"Name <> 'bob'", false},
        {L"Name != 'alice'", true},
        {L"Name > 'alice' AND Name < 'carol'", true},
        {L"Name >= 'bob' AND Name <= 'bob'", true},
        {L"'alice' < Name", true},
        {L"SIDType = 1", true},
        {L"SIDType = 1.0", true},
        {L"SIDType > 0 AND SIDType < 2", true},
        {L"SIDType = '1'", false},  // a string is no number
        {L"Disabled = FALSE", true},
        {L"Disabled = 0", true},
        {L"Ratio < 1", true},
        {L"FullName IS NULL", true},
        {L"FullName IS NOT NULL", false},
        {L"FullName = 'x'", false},
        {L"FullName <> 'x'", false},  // null satisfies no comparison
        {L"NOT FullName = 'x'", true},
        {L"Name = 'x' OR SIDType = 1", true},
        {L"Name = 'x' OR SIDType = 1 AND Disabled = TRUE", false},  // AND binds tighter
        {L"(Name = 'x' OR SIDType = 1) AND Disabled = FALSE", true},
        {L"NOT NOT Name = 'bob'", true},
        {L"Name LIKE 'b%'", true},
        {L"Name LIKE '%O%'", true},
        {L"Name LIKE 'b_b'", true},
        {L"Name LIKE 'b_'", false},
        {L"Name LIKE '[abc]ob'", true},
        {L"Name LIKE '[c-z]ob'", false},
        {L"Name LIKE '[^c-z]ob'", true},
        {L"Name NOT LIKE 'b%'", false},
        {L"SIDType LIKE '1'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.where));
        EXPECT_EQ(selects(c.where, bob), c.selected);
    }
}

TEST(Wql, LikeTakesLinearTimeOnHostilePatterns) {
    const std::wstring text(5000, L'a');
    std::wstring pattern;
    for (int i = 0; i < 2000; ++i) pattern += L"%a";
    pattern += L"b";
    EXPECT_FALSE(like(text, pattern));
    EXPECT_TRUE(like(text, L"%%%%a"));
    EXPECT_TRUE(like(L"", L"%"));
    EXPECT_FALSE(like(L"", L"_"));
    EXPECT_TRUE(like(L"[x]", L"[[]x]"));
}

}  // namespace
}  // namespace winsim::wmi
