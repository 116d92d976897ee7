// WQL: the SELECT queries WMI answers, parsed and evaluated against instances.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace winsim::wmi {

// A property's value or a query's literal: null, a boolean, an integer, a real, a string, or
// (a property's only) an array of strings.
using Value = std::variant<std::monostate, bool, int64_t, double, std::wstring, std::vector<std::wstring>>;

enum class Op {
    Equal,
    NotEqual,
    Less,
    Greater,
    LessOrEqual,
    GreaterOrEqual,
    Like,
    NotLike,
    IsNull,
    IsNotNull
};

struct Condition;
using ConditionPtr = std::unique_ptr<Condition>;

struct Condition {
    enum class Kind { Compare, And, Or, Not } kind = Kind::Compare;
    // Compare: `property op literal`; a query written literal-first is turned round.
    std::wstring property;
    Op op = Op::Equal;
    Value literal;
    // And, Or: both; Not: left.
    ConditionPtr left, right;
};

struct Query {
    // SELECT; ASSOCIATORS OF and REFERENCES OF an object, which read only the fields below.
    enum class Kind { Select, Associators, References } kind = Kind::Select;
    std::wstring class_name;
    std::vector<std::wstring> properties;  // empty for *
    ConditionPtr where;                    // null without WHERE

    // The object whose associations are followed, as written between the braces.
    std::wstring object_path;
    // Empty when the query does not name them. REFERENCES OF has no association or result role:
    // its result class is the association's.
    std::wstring association_class, result_class, role, result_role;
    bool keys_only = false;
    bool class_definitions_only = false;
    bool requires_qualifier = false;  // RequiredQualifier or RequiredAssocQualifier
};

// Nesting deeper than this is refused rather than followed.
inline constexpr int kMaxNesting = 64;

// The query, or nothing when it is not a WQL SELECT query this parser accepts.
std::optional<Query> parse_query(std::wstring_view text);

// Every property name the query reads (selected or compared), in order of appearance.
std::vector<std::wstring> referenced_properties(const Query& query);
// The properties a condition reads.
std::vector<std::wstring> condition_properties(const Condition& condition);

// Whether `value` satisfies the condition; `value_of` gives a property's value by name.
template <class Lookup>
bool matches(const Condition& condition, const Lookup& value_of);

bool compare(const Value& property, Op op, const Value& literal);
// LIKE with %, _ and [set], ignoring case.
bool like(std::wstring_view text, std::wstring_view pattern);
bool equal_ignoring_case(std::wstring_view a, std::wstring_view b);

template <class Lookup>
bool matches(const Condition& c, const Lookup& value_of) {
    switch (c.kind) {
    case Condition::Kind::And: return matches(*c.left, value_of) && matches(*c.right, value_of);
    case Condition::Kind::Or: return matches(*c.left, value_of) || matches(*c.right, value_of);
    case Condition::Kind::Not: return !matches(*c.left, value_of);
    case Condition::Kind::Compare: return compare(value_of(c.property), c.op, c.literal);
    }
    return false;
}

}  // namespace winsim::wmi
