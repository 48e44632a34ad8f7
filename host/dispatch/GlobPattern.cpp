/*
 * Compiles a glob into a list of tokens once, then matches whole texts against that list. Pattern
 * and text both go through the same lenient UTF-8 decoding, so a token is compared with a code
 * point, not a byte. Star tokens are handled by the matching walk itself; the other kinds judge a
 * single character.
 */
#include "host/dispatch/GlobPattern.h"

#include "host/text/Utf8.h"

namespace varnholt {

bool GlobPattern::Token::accepts(char32_t c) const
{
    switch (kind) {
    case Kind::Literal:
        return c == literal;
    case Kind::AnyOne:
        return true;
    case Kind::Set: {
        bool inside = false;
        for (const auto& range : ranges)
            inside = inside || (c >= range.first && c <= range.last);
        return inside != negated;
    }
    // The walk consumes a star before it asks any token to accept a character.
    case Kind::AnyRun:
        break;
    }
    return false;
}

GlobPattern::GlobPattern(std::string_view pattern)
    : m_text(pattern)
{
    std::u32string p = utf8::decode_leniently(pattern);
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == U'*') {
            // Consecutive stars mean the same as one.
            if (m_tokens.empty() || m_tokens.back().kind != Token::Kind::AnyRun)
                m_tokens.emplace_back(Token::Kind::AnyRun);
            continue;
        }
        if (p[i] == U'?') {
            m_tokens.emplace_back(Token::Kind::AnyOne);
            continue;
        }
        if (p[i] == U'[') {
            size_t j = i + 1;
            Token set(Token::Kind::Set);
            if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
                set.negated = true;
                ++j;
            }
            size_t first = j;
            bool closed = false;
            while (j < p.size()) {
                // A `]` in first place is a member, so `[]a]` holds `]` and `a`.
                if (p[j] == U']' && j > first) {
                    closed = true;
                    break;
                }
                // A dash just before the closing bracket is no range: `[a-]` holds `a` and `-`.
                if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
                    set.ranges.push_back({ p[j], p[j + 2] });
                    j += 3;
                } else {
                    set.ranges.push_back({ p[j], p[j] });
                    ++j;
                }
            }
            if (closed) {
                m_tokens.push_back(std::move(set));
                // Leaves `i` on the closing bracket, which the loop's increment steps over. An
                // unclosed set is dropped instead, and the characters after its `[` are parsed
                // afresh, so `[*` is a literal and a star.
                i = j;
                continue;
            }
        }
        m_tokens.emplace_back(Token::Kind::Literal, p[i]);
    }
}

bool GlobPattern::matches(std::string_view text_utf8) const
{
    std::u32string text = utf8::decode_leniently(text_utf8);
    // Greedy walk that backtracks to the most recent star only, which is
    // enough because a star absorbs any run.
    size_t t = 0, k = 0;
    size_t star_token = std::u32string::npos, star_text = 0;
    while (t < text.size()) {
        if (k < m_tokens.size() && m_tokens[k].kind == Token::Kind::AnyRun) {
            star_token = k++;
            star_text = t;
        } else if (k < m_tokens.size() && m_tokens[k].accepts(text[t])) {
            ++k;
            ++t;
        } else if (star_token != std::u32string::npos) {
            // Lets the star swallow one more character and retries behind it. With `*ab` on "aab",
            // `b` fails at index 1, the star takes the first "a", and "ab" then matches from index
            // 1.
            k = star_token + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest; any other token left over means the text was too
    // short.
    while (k < m_tokens.size() && m_tokens[k].kind == Token::Kind::AnyRun)
        ++k;
    return k == m_tokens.size();
}

} // namespace varnholt
