#pragma once

#include <optional>
#include <string>
#include <string_view>

// The `opener` module's own message texts.
namespace varnholt::opener_errors {

// "Not allowed to open url {url}", plus " with {with}" when one was given.
std::string not_allowed_to_open(std::string_view url, const std::optional<std::string>& with);
// A URL holding a character that no well-formed URL holds (named as U+XXXX,
// so the text never carries the character itself).
std::string unsafe_url_character(char32_t character);
// A mailto: address with a field that asks the mail program to attach files.
std::string mail_attachment();
// "{message} (os error {code})": how a refusal of the operating system reads.
std::string os_error(std::string_view message, long long code);

} // namespace varnholt::opener_errors
