#include "host/text/Utf8.h"

#include <algorithm>
#include <cstdint>

namespace varnholt::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

enum class Checks {
    // Overlong forms, surrogates and values past U+10FFFF are ill-formed.
    Strict,
    // Only the bit patterns of lead and continuation bytes count.
    Shape,
};

struct Sequence {
    // Bytes of the valid sequence, or of the maximal ill-formed subsequence
    // (at least one).
    std::size_t length;
    bool valid;
    char32_t code_point;
};

Sequence sequence_at(std::string_view text, std::size_t at, Checks checks)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return { 1, true, lead };
    const bool strict = checks == Checks::Strict;
    std::size_t length = 0;
    char32_t value = 0;
    // The allowed range of the second byte, which is where overlong forms,
    // surrogates and values past U+10FFFF show.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC0 && lead <= 0xDF) {
        length = strict && lead < 0xC2 ? 0 : 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (strict && lead == 0xE0)
            low = 0xA0;
        if (strict && lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        length = strict && lead > 0xF4 ? 0 : 4;
        value = lead & 0x07;
        if (strict && lead == 0xF0)
            low = 0x90;
        if (strict && lead == 0xF4)
            high = 0x8F;
    }
    if (length == 0)
        return { 1, false, 0 };
    for (std::size_t taken = 1; taken < length; ++taken) {
        if (at + taken >= text.size() || byte(at + taken) < low || byte(at + taken) > high)
            return { taken, false, 0 };
        value = (value << 6) | (byte(at + taken) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return { length, true, value };
}

// Each ill-formed subsequence gives one U+FFFD, and reading goes on at most
// `step` bytes past where it began.
std::string replace_invalid(std::string_view text, std::size_t step)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Sequence sequence = sequence_at(text, at, Checks::Strict);
        if (sequence.valid)
            out.append(text.substr(at, sequence.length));
        else
            out += kReplacement;
        at += sequence.valid ? sequence.length : std::min(sequence.length, step);
    }
    return out;
}

} // namespace

bool is_valid(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const Sequence sequence = sequence_at(text, at, Checks::Strict);
        if (!sequence.valid)
            return false;
        at += sequence.length;
    }
    return true;
}

std::string replace_invalid_per_byte(std::string_view text)
{
    return replace_invalid(text, 1);
}

std::string replace_invalid_per_subsequence(std::string_view text)
{
    // The byte that ended an ill-formed subsequence is not part of it: it may
    // start the next sequence.
    return replace_invalid(text, std::string_view::npos);
}

std::u32string decode_leniently(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Sequence sequence = sequence_at(text, at, Checks::Shape);
        if (sequence.valid) {
            out.push_back(sequence.code_point);
            at += sequence.length;
        } else {
            out.push_back(static_cast<std::uint8_t>(text[at]));
            ++at;
        }
    }
    return out;
}

} // namespace varnholt::utf8
