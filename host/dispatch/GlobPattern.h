#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnholt {

// A glob pattern matched against a whole text, case-sensitively, one Unicode
// character at a time: `*` matches any run (empty, and "/" included), `?` any
// one character, `[set]` one character of the set (`[!set]` or `[^set]`: one
// character outside it; `a-z` ranges; a `]` right after the opening bracket is
// literal). An unclosed `[` stands for itself.
class GlobPattern {
public:
    explicit GlobPattern(std::string_view pattern);

    bool matches(std::string_view text) const;
    const std::string& text() const { return m_text; }

private:
    struct Range {
        char32_t first;
        char32_t last;
    };
    struct Token {
        enum class Kind { Literal, AnyOne, AnyRun, Set };
        explicit Token(Kind k, char32_t c = 0)
            : kind(k)
            , literal(c)
        {
        }

        Kind kind;
        char32_t literal;
        std::vector<Range> ranges;
        bool negated = false;

        bool accepts(char32_t c) const;
    };

    std::string m_text;
    std::vector<Token> m_tokens;
};

} // namespace varnholt
