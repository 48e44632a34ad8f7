#pragma once

#include <string>
#include <string_view>

// UTF-8 decoding shared by the host's parts and the `sql` module. Each caller names the rule it needs:
// what counts as valid, and how many replacement characters a bad sequence
// becomes, differ between them on purpose.
namespace varnholt::utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// NUL bytes are valid characters.
bool is_valid(std::string_view text);

// `text` with one U+FFFD for every byte that is not part of a valid sequence
// (a truncated three-byte sequence gives two).
std::string replace_invalid_per_byte(std::string_view text);

// `text` with one U+FFFD for each maximal ill-formed subsequence (a truncated
// three-byte sequence gives one): the replacement practice of the Unicode
// standard, and of browsers.
std::string replace_invalid_per_subsequence(std::string_view text);

// Code points read by the bit patterns of UTF-8 alone, without the strict
// checks (an overlong form or a surrogate decodes to its value). A byte that
// starts no such sequence stands for itself, as the code point of its value,
// so any text can be decoded.
std::u32string decode_leniently(std::string_view text);

} // namespace varnholt::utf8
