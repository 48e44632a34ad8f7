#pragma once

#include <string>

namespace varnholt::testing {

// Links with a `\`, what the page's own URL parser reads from each (its
// `href`, as the WHATWG parser gives it), and what the opener hands the
// system's handler. The handler must land where the page's link points: the
// same host and the same path. Where the two texts differ, they are one
// address written twice: a dot segment that the handler's parser resolves
// as the page's does, and a `\` of the query or fragment escaped, which no
// command line may end with.
struct BackslashLink {
    std::string link;
    std::string page_reads;
    std::string handed;
};

inline const BackslashLink kBackslashLinks[] = {
    // Escaped, the `\` would make a.example a user name and b.example the host.
    { "https://a.example\\@b.example/x", "https://a.example/@b.example/x", "https://a.example/@b.example/x" },
    { "http://a.example\\b.example", "http://a.example/b.example", "http://a.example/b.example" },
    { "https://a.example/x\\y?q=\\c#f\\g", "https://a.example/x/y?q=\\c#f\\g", "https://a.example/x/y?q=%5Cc#f%5Cg" },
    { "https://a.example/x\\..\\y", "https://a.example/y", "https://a.example/x/../y" },
    { "https://a.example/x%5Cy", "https://a.example/x%5Cy", "https://a.example/x%5Cy" },
    // Not a special scheme: the parser keeps the `\` as a character.
    { "mailto:ops@example.com?body=a\\b", "mailto:ops@example.com?body=a\\b", "mailto:ops@example.com?body=a%5Cb" },
};

} // namespace varnholt::testing
