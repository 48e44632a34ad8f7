#pragma once

#include <string>
#include <string_view>

namespace varnholt {

// The address that the system's handler is given for an allowed `url`, or a
// CommandFailure with the opener's refusal text. Handlers get the address
// inside a command line, so:
// - the double quote, whitespace (Unicode's, not only ASCII's) and control
//   characters are refused: there they would end the argument or start
//   another one, and no well-formed URL holds them unescaped;
// - in http, https and the other special schemes, a `\` before the query is
//   written as `/`, which is how the page's URL parser reads it (as the end of
//   the host or of a path segment); escaped, it would name another host;
// - elsewhere <>\^`{|} are percent-encoded: a browser leaves several of them unescaped
//   in a query (`url.href` of "https://x/?q={a}"), and every handler reads
//   the escaped form as the same address;
// - a mailto: address that asks to attach files (an `attach` or `attachment`
//   field) is refused: some mail programs attach the named local file.
// Bytes that are not UTF-8 count as the code point of their value.
std::string handler_url(std::string_view url);

} // namespace varnholt
