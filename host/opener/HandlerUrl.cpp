#include "host/opener/HandlerUrl.h"

#include "host/dispatch/CommandFailure.h"
#include "host/opener/OpenerErrors.h"
#include "host/text/Hex.h"
#include "host/text/Utf8.h"

#include <cstdio>

namespace varnholt {

namespace {

bool is_unicode_whitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_refused(char32_t c)
{
    // C0 and C1 controls, DEL.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    return c == U'"' || is_unicode_whitespace(c);
}

bool is_escaped(char c)
{
    // The apostrophe is left alone: it is a legal sub-delimiter, and links
    // carry it unescaped (a browser does not escape it in a path).
    for (char escaped : std::string_view("<>\\^`{|}"))
        if (c == escaped)
            return true;
    return false;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A header field's name as a mail program reads it: escapes decoded, case
// ignored.
std::string field_name(std::string_view text)
{
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
        if (low >= 0) {
            name += lower(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            name += lower(text[i]);
        }
    }
    return name;
}

bool asks_to_attach(std::string_view url)
{
    if (!url.starts_with("mailto:"))
        return false;
    const auto query = url.find('?');
    if (query == std::string_view::npos)
        return false;
    std::string_view fields = url.substr(query + 1);
    while (!fields.empty()) {
        const auto end = fields.find('&');
        const std::string_view field = fields.substr(0, end);
        const std::string name = field_name(field.substr(0, field.find('=')));
        if (name == "attach" || name == "attachment")
            return true;
        fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 1);
    }
    return false;
}

// Schemes whose URLs the WHATWG parser reads with `\` as `/` before the
// query: there a `\` ends the host or a path segment, and escaping it would
// hand the handler another host or another path than the page's link names.
bool is_special_scheme(std::string_view url)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string scheme;
    for (char c : url.substr(0, colon))
        scheme += lower(c);
    for (std::string_view special : { "http", "https", "ws", "wss", "ftp", "file" })
        if (scheme == special)
            return true;
    return false;
}

} // namespace

std::string handler_url(std::string_view url)
{
    for (char32_t c : utf8::decode_leniently(url))
        if (is_refused(c))
            throw CommandFailure(opener_errors::unsafe_url_character(c));
    if (asks_to_attach(url))
        throw CommandFailure(opener_errors::mail_attachment());
    // Up to the query or fragment, where the parser keeps a `\` as it is.
    const std::size_t separators_end = is_special_scheme(url) ? url.find_first_of("?#") : 0;
    std::string out;
    out.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (c == '\\' && i < separators_end) {
            out += '/';
        } else if (is_escaped(c)) {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace varnholt
