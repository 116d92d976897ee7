#include "winsim/wmi/wql.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <string>

namespace winsim::wmi {

namespace {

struct Token {
    enum class Kind { End, Name, String, Integer, Real, Symbol } kind = Kind::End;
    std::wstring text;  // a name, a string's content or a symbol
    int64_t integer = 0;
    double real = 0;
};

bool is_name_start(wchar_t c) { return c == L'_' || (c < 128 && std::iswalpha(c)); }
bool is_name_part(wchar_t c) { return is_name_start(c) || (c >= L'0' && c <= L'9'); }
bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Splits the text into tokens; nothing when a string is unterminated or a character unknown.
std::optional<std::vector<Token>> tokenize(std::wstring_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const wchar_t c = text[i];
        if (std::iswspace(c)) {
            ++i;
        } else if (is_name_start(c)) {
            const std::size_t start = i;
            while (i < text.size() && is_name_part(text[i])) ++i;
            tokens.push_back({Token::Kind::Name, std::wstring(text.substr(start, i - start))});
        } else if (c == L'\'' || c == L'"') {
            Token t{Token::Kind::String};
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == L'\\' && i + 1 < text.size()) {
                    t.text += text[i + 1];
                    i += 2;
                } else if (text[i] == c) {
                    ++i;
                    closed = true;
                    break;
                } else {
                    t.text += text[i++];
                }
            }
            if (!closed) return std::nullopt;
            tokens.push_back(std::move(t));
        } else if (is_digit(c) ||
                   ((c == L'-' || c == L'+') && i + 1 < text.size() && is_digit(text[i + 1]))) {
            const std::size_t start = i;
            ++i;
            while (i < text.size() && is_digit(text[i])) ++i;
            bool real = false;
            if (i < text.size() && text[i] == L'.') {
                real = true;
                ++i;
                while (i < text.size() && is_digit(text[i])) ++i;
            }
            if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
                real = true;
                ++i;
                if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) ++i;
                if (i >= text.size() || !is_digit(text[i])) return std::nullopt;
                while (i < text.size() && is_digit(text[i])) ++i;
            }
            if (i < text.size() && is_name_part(text[i])) return std::nullopt;
            const std::string number(text.begin() + start, text.begin() + i);
            Token t;
            if (!real) {
                errno = 0;
                t.integer = std::strtoll(number.c_str(), nullptr, 10);
                if (errno == ERANGE) real = true;
            }
            if (real) {
                t.real = std::strtod(number.c_str(), nullptr);
                if (!std::isfinite(t.real)) return std::nullopt;
            }
            t.kind = real ? Token::Kind::Real : Token::Kind::Integer;
            tokens.push_back(std::move(t));
        } else {
            static constexpr std::wstring_view two[] = {L"<>", L"!=", L"<=", L">="};
            std::wstring symbol(1, c);
            for (auto s : two)
                if (text.substr(i, 2) == s) symbol = s;
            if (symbol.size() == 1 && std::wstring_view(L"=<>(),*").find(c) == std::wstring_view::npos)
                return std::nullopt;
            i += symbol.size();
            tokens.push_back({Token::Kind::Symbol, symbol});
        }
    }
    tokens.push_back({});
    return tokens;
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    std::optional<Query> query() {
        Query q;
        if (!keyword(L"SELECT")) return std::nullopt;
        if (symbol(L"*")) {
        } else {
            do {
                auto name = property_name();
                if (!name) return std::nullopt;
                q.properties.push_back(*name);
            } while (symbol(L","));
        }
        if (!keyword(L"FROM")) return std::nullopt;
        auto class_name = property_name();
        if (!class_name) return std::nullopt;
        q.class_name = *class_name;
        if (keyword(L"WHERE")) {
            q.where = disjunction(0);
            if (!q.where) return std::nullopt;
        }
        if (peek().kind != Token::Kind::End) return std::nullopt;
        return q;
    }

private:
    const Token& peek() const { return tokens_[position_]; }
    void next() {
        if (peek().kind != Token::Kind::End) ++position_;
    }

    bool is_keyword(const Token& t, std::wstring_view word) const {
        return t.kind == Token::Kind::Name && equal_ignoring_case(t.text, word);
    }
    bool keyword(std::wstring_view word) {
        if (!is_keyword(peek(), word)) return false;
        next();
        return true;
    }
    bool symbol(std::wstring_view s) {
        if (peek().kind != Token::Kind::Symbol || peek().text != s) return false;
        next();
        return true;
    }

    static bool reserved(const std::wstring& name) {
        for (auto word : {L"SELECT", L"FROM", L"WHERE", L"AND", L"OR", L"NOT", L"LIKE", L"IS", L"NULL",
                          L"TRUE", L"FALSE"})
            if (equal_ignoring_case(name, word)) return true;
        return false;
    }
    std::optional<std::wstring> property_name() {
        if (peek().kind != Token::Kind::Name || reserved(peek().text)) return std::nullopt;
        std::wstring name = peek().text;
        next();
        return name;
    }

    std::optional<Value> literal() {
        const Token& t = peek();
        std::optional<Value> value;
        if (t.kind == Token::Kind::String)
            value = Value(t.text);
        else if (t.kind == Token::Kind::Integer)
            value = Value(t.integer);
        else if (t.kind == Token::Kind::Real)
            value = Value(t.real);
        else if (is_keyword(t, L"TRUE"))
            value = Value(true);
        else if (is_keyword(t, L"FALSE"))
            value = Value(false);
        else if (is_keyword(t, L"NULL"))
            value = Value(std::monostate{});
        if (value) next();
        return value;
    }

    ConditionPtr combine(Condition::Kind kind, ConditionPtr left, ConditionPtr right) {
        auto c = std::make_unique<Condition>();
        c->kind = kind;
        c->left = std::move(left);
        c->right = std::move(right);
        return c;
    }

    ConditionPtr disjunction(int depth) {
        auto left = conjunction(depth);
        while (left && keyword(L"OR")) {
            auto right = conjunction(depth);
            if (!right) return nullptr;
            left = combine(Condition::Kind::Or, std::move(left), std::move(right));
        }
        return left;
    }

    ConditionPtr conjunction(int depth) {
        auto left = negation(depth);
        while (left && keyword(L"AND")) {
            auto right = negation(depth);
            if (!right) return nullptr;
            left = combine(Condition::Kind::And, std::move(left), std::move(right));
        }
        return left;
    }

    ConditionPtr negation(int depth) {
        if (depth > kMaxNesting) return nullptr;
        if (keyword(L"NOT")) {
            auto inner = negation(depth + 1);
            if (!inner) return nullptr;
            return combine(Condition::Kind::Not, std::move(inner), nullptr);
        }
        if (symbol(L"(")) {
            auto inner = disjunction(depth + 1);
            if (!inner || !symbol(L")")) return nullptr;
            return inner;
        }
        return comparison();
    }

    static std::optional<Op> operator_of(const Token& t) {
        if (t.kind != Token::Kind::Symbol) return std::nullopt;
        static const std::pair<std::wstring_view, Op> table[] = {
            {L"=", Op::Equal},   {L"<>", Op::NotEqual},    {L"!=", Op::NotEqual},       {L"<", Op::Less},
            {L">", Op::Greater}, {L"<=", Op::LessOrEqual}, {L">=", Op::GreaterOrEqual},
        };
        for (const auto& [text, op] : table)
            if (t.text == text) return op;
        return std::nullopt;
    }

    // The same comparison with its two sides exchanged.
    static Op turned(Op op) {
        switch (op) {
        case Op::Less: return Op::Greater;
        case Op::Greater: return Op::Less;
        case Op::LessOrEqual: return Op::GreaterOrEqual;
        case Op::GreaterOrEqual: return Op::LessOrEqual;
        default: return op;
        }
    }

    ConditionPtr comparison() {
        auto c = std::make_unique<Condition>();
        if (auto value = literal()) {
            // literal op property
            auto op = operator_of(peek());
            if (!op) return nullptr;
            next();
            auto name = property_name();
            if (!name) return nullptr;
            c->property = *name;
            c->op = turned(*op);
            c->literal = std::move(*value);
            return checked(std::move(c));
        }
        auto name = property_name();
        if (!name) return nullptr;
        c->property = *name;
        if (keyword(L"IS")) {
            c->op = keyword(L"NOT") ? Op::IsNotNull : Op::IsNull;
            if (!keyword(L"NULL")) return nullptr;
            return c;
        }
        if (keyword(L"NOT")) {
            if (!keyword(L"LIKE")) return nullptr;
            c->op = Op::NotLike;
        } else if (keyword(L"LIKE")) {
            c->op = Op::Like;
        } else {
            auto op = operator_of(peek());
            if (!op) return nullptr;
            next();
            c->op = *op;
        }
        auto value = literal();
        if (!value) return nullptr;
        c->literal = std::move(*value);
        return checked(std::move(c));
    }

    // LIKE takes a string pattern; a NULL literal is only compared with IS.
    static ConditionPtr checked(ConditionPtr c) {
        if ((c->op == Op::Like || c->op == Op::NotLike) && !std::holds_alternative<std::wstring>(c->literal))
            return nullptr;
        if (std::holds_alternative<std::monostate>(c->literal)) return nullptr;
        return c;
    }

    std::vector<Token> tokens_;
    std::size_t position_ = 0;
};

void collect(const Condition& c, std::vector<std::wstring>& names) {
    if (c.kind == Condition::Kind::Compare) {
        names.push_back(c.property);
        return;
    }
    if (c.left) collect(*c.left, names);
    if (c.right) collect(*c.right, names);
}

// -1, 0 or 1, or nothing when the two cannot be compared.
std::optional<int> order(const Value& a, const Value& b) {
    auto number = [](const Value& v) -> std::optional<double> {
        if (auto i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
        if (auto r = std::get_if<double>(&v)) return *r;
        if (auto b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
        return std::nullopt;
    };
    auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (auto x = std::get_if<int64_t>(&a))
        if (auto y = std::get_if<int64_t>(&b)) return sign(*x, *y);
    if (auto x = std::get_if<std::wstring>(&a)) {
        auto y = std::get_if<std::wstring>(&b);
        if (!y) return std::nullopt;
        std::wstring lx, ly;
        for (wchar_t ch : *x) lx += static_cast<wchar_t>(std::towlower(ch));
        for (wchar_t ch : *y) ly += static_cast<wchar_t>(std::towlower(ch));
        return sign(lx, ly);
    }
    auto x = number(a), y = number(b);
    if (!x || !y) return std::nullopt;
    return sign(*x, *y);
}

}  // namespace

bool equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

namespace {

bool is_space(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// The word at the start of `text`, which it takes off with the spaces after it.
bool take_keyword(std::wstring_view& text, std::wstring_view word) {
    if (text.size() < word.size() || !equal_ignoring_case(text.substr(0, word.size()), word)) return false;
    if (text.size() > word.size() && is_name_part(text[word.size()])) return false;
    text.remove_prefix(word.size());
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return true;
}

// `{path} [WHERE ...]` after ASSOCIATORS OF or REFERENCES OF.
std::optional<Query> relation(Query::Kind kind, std::wstring_view text) {
    Query q;
    q.kind = kind;
    if (text.empty() || text.front() != L'{') return std::nullopt;
    // The path ends at the first brace outside its quoted values.
    std::size_t i = 1;
    bool quoted = false;
    for (; i < text.size(); ++i) {
        if (quoted && text[i] == L'\\' && i + 1 < text.size()) {
            ++i;
        } else if (text[i] == L'"') {
            quoted = !quoted;
        } else if (!quoted && text[i] == L'}') {
            break;
        }
    }
    if (i == text.size()) return std::nullopt;
    std::wstring_view path = text.substr(1, i - 1);
    while (!path.empty() && is_space(path.front())) path.remove_prefix(1);
    while (!path.empty() && is_space(path.back())) path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    q.object_path = std::wstring(path);
    auto tokens = tokenize(text.substr(i + 1));
    if (!tokens) return std::nullopt;
    std::size_t t = 0;
    const auto at = [&](Token::Kind k) { return (*tokens)[t].kind == k; };
    if (at(Token::Kind::End)) return q;
    if (!at(Token::Kind::Name) || !equal_ignoring_case((*tokens)[t].text, L"WHERE")) return std::nullopt;
    ++t;
    bool any = false;
    while (!at(Token::Kind::End)) {
        if (!at(Token::Kind::Name)) return std::nullopt;
        const std::wstring word = (*tokens)[t++].text;
        any = true;
        bool* flag = nullptr;
        if (equal_ignoring_case(word, L"KeysOnly")) flag = &q.keys_only;
        if (equal_ignoring_case(word, L"ClassDefsOnly")) flag = &q.class_definitions_only;
        if (flag) {
            if (*flag) return std::nullopt;
            *flag = true;
            continue;
        }
        std::wstring* field = nullptr;
        const bool associators = kind == Query::Kind::Associators;
        if (associators && equal_ignoring_case(word, L"AssocClass")) field = &q.association_class;
        if (equal_ignoring_case(word, L"ResultClass")) field = &q.result_class;
        if (equal_ignoring_case(word, L"Role")) field = &q.role;
        if (associators && equal_ignoring_case(word, L"ResultRole")) field = &q.result_role;
        const bool qualifier = equal_ignoring_case(word, L"RequiredQualifier") ||
                               (associators && equal_ignoring_case(word, L"RequiredAssocQualifier"));
        if (!field && !qualifier) return std::nullopt;
        if (!at(Token::Kind::Symbol) || (*tokens)[t].text != L"=") return std::nullopt;
        ++t;
        if (!at(Token::Kind::Name)) return std::nullopt;
        std::wstring value = (*tokens)[t++].text;
        if (qualifier) {
            // The objects served carry no qualifiers, so which one is asked for does not matter.
            q.requires_qualifier = true;
            continue;
        }
        if (!field->empty()) return std::nullopt;
        *field = std::move(value);
    }
    if (!any) return std::nullopt;
    return q;
}

}  // namespace

std::optional<Query> parse_query(std::wstring_view text) {
    std::wstring_view rest = text;
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    if (take_keyword(rest, L"ASSOCIATORS")) {
        if (!take_keyword(rest, L"OF")) return std::nullopt;
        return relation(Query::Kind::Associators, rest);
    }
    if (take_keyword(rest, L"REFERENCES")) {
        if (!take_keyword(rest, L"OF")) return std::nullopt;
        return relation(Query::Kind::References, rest);
    }
    auto tokens = tokenize(text);
    if (!tokens) return std::nullopt;
    return Parser(std::move(*tokens)).query();
}

std::vector<std::wstring> condition_properties(const Condition& condition) {
    std::vector<std::wstring> names;
    collect(condition, names);
    return names;
}

std::vector<std::wstring> referenced_properties(const Query& query) {
    std::vector<std::wstring> names = query.properties;
    if (query.where) collect(*query.where, names);
    return names;
}

bool compare(const Value& property, Op op, const Value& literal) {
    const bool null = std::holds_alternative<std::monostate>(property);
    switch (op) {
    case Op::IsNull: return null;
    case Op::IsNotNull: return !null;
    case Op::Like:
    case Op::NotLike: {
        auto text = std::get_if<std::wstring>(&property);
        if (!text) return false;
        return like(*text, std::get<std::wstring>(literal)) == (op == Op::Like);
    }
    default: break;
    }
    // A null property satisfies no comparison, not even <>.
    auto o = order(property, literal);
    if (!o) return false;
    switch (op) {
    case Op::Equal: return *o == 0;
    case Op::NotEqual: return *o != 0;
    case Op::Less: return *o < 0;
    case Op::Greater: return *o > 0;
    case Op::LessOrEqual: return *o <= 0;
    case Op::GreaterOrEqual: return *o >= 0;
    default: return false;
    }
}

bool like(std::wstring_view text, std::wstring_view pattern) {
    // Iterative matching with one point to return to for the last %, so no input can make it
    // recurse or take exponential time.
    std::size_t t = 0, p = 0;
    std::optional<std::pair<std::size_t, std::size_t>> star;
    auto lower = [](wchar_t c) { return std::towlower(c); };
    // How many pattern characters the element at `p` takes, and whether it matches `c`.
    auto element = [&](std::size_t at, wchar_t c, std::size_t& width) -> bool {
        if (pattern[at] == L'_') {
            width = 1;
            return true;
        }
        if (pattern[at] == L'[') {
            std::size_t end = pattern.find(L']', at + 1);
            if (end != std::wstring_view::npos && end > at + 1) {
                width = end - at + 1;
                std::wstring_view set = pattern.substr(at + 1, end - at - 1);
                bool negate = false;
                if (set.size() > 1 && set[0] == L'^') {
                    negate = true;
                    set.remove_prefix(1);
                }
                bool found = false;
                for (std::size_t i = 0; i < set.size(); ++i) {
                    if (i + 2 < set.size() && set[i + 1] == L'-') {
                        if (lower(c) >= lower(set[i]) && lower(c) <= lower(set[i + 2])) found = true;
                        i += 2;
                    } else if (lower(c) == lower(set[i])) {
                        found = true;
                    }
                }
                return found != negate;
            }
        }
        width = 1;
        return lower(pattern[at]) == lower(c);
    };
    while (t < text.size()) {
        std::size_t width = 1;
        if (p < pattern.size() && pattern[p] == L'%') {
            star = {++p, t};
        } else if (p < pattern.size() && element(p, text[t], width)) {
            p += width;
            ++t;
        } else if (star) {
            p = star->first;
            t = ++star->second;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'%') ++p;
    return p == pattern.size();
}

}  // namespace winsim::wmi
