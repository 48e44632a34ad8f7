/*
 * Checks is_content_origin against addresses built mainly from the build's own origin constants,
 * so those cases follow whatever scheme and host the build sets. Several refused ones begin with
 * the whole origin and differ only in the character right after it.
 */
#include "host/content/ContentOrigin.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace varnholt {
namespace {

TEST(ContentOrigin, OnlyItsOwnSchemeHostAndPortAreOurs)
{
    const std::string origin(kContentOrigin);
    const std::string scheme(kContentScheme);
    const std::string host = origin.substr(scheme.size() + 3);
    const std::pair<std::string, bool> cases[] = {
        { std::string(kEntryPageUrl), true },
        { origin, true },
        { origin + "/", true },
        { origin + "?q=1", true },
        { origin + "#top", true },
        { origin + "/assets/../index.html", true },
        { origin + ":8080/index.html", false },
        { origin + ":/index.html", false },
        { origin + ".example.com/index.html", false },
        { origin + "evil/index.html", false },
        { origin + "@example.com/index.html", false },
        { scheme + "://user@" + host + "/index.html", false },
        { scheme + "://" + host + "\\@example.com/", false },
        { "https://example.com/index.html", false },
        { "https://example.com/?" + origin, false },
        { "about:blank", false },
        { "", false },
        // Not the normal form a web view gives; refusing it is safe.
        { static_cast<char>(std::toupper(origin[0])) + origin.substr(1) + "/index.html", false },
    };
    // Streaming the address names the failing case, since all cases share one expectation.
    for (const auto& [address, ours] : cases)
        EXPECT_EQ(is_content_origin(address), ours) << address;
}

} // namespace
} // namespace varnholt
