/*
 * Turns a requested address into a full response from the embedded table. The address is cut down
 * to its path, percent-decoded and repaired as UTF-8, then tried as a table key in up to four
 * steps that end at the entry page. The type is worked out from the bytes actually found, so it
 * still fits when a fallback was served. The functions keep no state between calls.
 */
#include "host/content/ContentRequest.h"

#include "host/content/ContentOrigin.h"
#include "host/content/PathDecoding.h"
#include "host/text/Utf8.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace varnholt {

namespace {

// The path part of an address: whatever follows the authority when the
// address names a scheme ("varnholt://localhost/x" -> "/x"), else all of it.
std::string_view path_of(std::string_view address)
{
    const auto scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos)
        return address;
    const auto path_start = address.find('/', scheme_end + 3);
    return path_start == std::string_view::npos ? std::string_view {} : address.substr(path_start);
}

bool starts_with_png_signature(std::span<const std::uint8_t> body)
{
    static constexpr std::array<std::uint8_t, 8> signature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    return body.size() >= signature.size() && std::equal(signature.begin(), signature.end(), body.begin());
}

char ascii_upper(std::uint8_t c)
{
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// An HTML document, recognised as browsers sniff one: optional leading white
// space, then one of these tags in any case, ended by a space or ">".
bool starts_like_html(std::span<const std::uint8_t> body)
{
    static constexpr std::array<std::string_view, 17> tags {
        "<!DOCTYPE HTML",
        "<HTML",
        "<HEAD",
        "<SCRIPT",
        "<IFRAME",
        "<H1",
        "<DIV",
        "<FONT",
        "<TABLE",
        "<A",
        "<STYLE",
        "<TITLE",
        "<B",
        "<BODY",
        "<BR",
        "<P",
        "<!--",
    };
    std::size_t start = 0;
    while (start < body.size()
        && (body[start] == ' ' || body[start] == '\t' || body[start] == '\n' || body[start] == '\r'
            || body[start] == '\f'))
        ++start;
    for (const auto tag : tags) {
        // At least one byte must follow the tag, which also keeps the read of `next` in range:
        // "<html" alone is 5 bytes against a 5-byte tag and is skipped.
        if (body.size() - start <= tag.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < tag.size() && same; ++i)
            same = ascii_upper(body[start + i]) == tag[i];
        // This byte tells short tags from longer words: "<article>" matches "<A" but goes on with
        // "r", so it is no hit.
        const auto next = body[start + tag.size()];
        if (same && (next == ' ' || next == '>'))
            return true;
    }
    return false;
}

std::string type_for_extension(std::string_view path)
{
    // The last dot of the whole path counts, even in a folder name: "a.b/c" gives "b/c", which
    // matches no known type.
    const auto dot = path.rfind('.');
    const auto extension = dot == std::string_view::npos ? std::string_view {} : path.substr(dot + 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> types { {
        { "js", "text/javascript" },
        { "mjs", "text/javascript" },
        { "css", "text/css" },
        { "html", "text/html" },
        { "png", "image/png" },
        { "svg", "image/svg+xml" },
        { "json", "application/json" },
    } };
    for (const auto& [known, type] : types) {
        if (extension == known)
            return std::string(type);
    }
    return "application/octet-stream";
}

} // namespace

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> body)
{
    if (starts_with_png_signature(body))
        return "image/png";
    if (starts_like_html(body))
        return "text/html";
    return type_for_extension(path);
}

ContentResponse answer_content_request(const ContentTable& table, std::string_view address)
{
    // Query and fragment play no part.
    address = address.substr(0, address.find_first_of("?#"));
    auto raw_path = path_of(address);
    if (raw_path.ends_with('/'))
        raw_path.remove_suffix(1);
    // Decoding comes after the cut at "?" and "#", so an escaped "%3F" stays part of the file name
    // instead of starting a query.
    auto path = utf8::replace_invalid_per_subsequence(percent_decode(raw_path));
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    // For "dashboard" the keys tried are "/dashboard", "/dashboard.html", "/dashboard/index.html"
    // and last "/index.html"; the first hit wins.
    auto body = table.lookup(path);
    if (!body)
        body = table.lookup(path + ".html");
    if (!body)
        body = table.lookup(path + "/index.html");
    if (!body)
        body = table.lookup("index.html");
    if (!body)
        throw std::runtime_error("the embedded content has no entry page");

    ContentResponse response;
    // `path` still holds the requested name here, so a missing "assets/missing.js" is typed as
    // HTML only because the entry page's leading bytes are looked at first. This must run before
    // the body is moved out below.
    response.content_type = content_type_for(path, *body);
    response.headers = {
        { "Content-Type", response.content_type },
        { "Access-Control-Allow-Origin", std::string(kContentOrigin) },
        // A page of another origin that opened the console (or that the
        // console opened) gets no handle on it through `window.opener`.
        { "Cross-Origin-Opener-Policy", "same-origin" },
    };
    response.body = std::move(*body);
    return response;
}

} // namespace varnholt
