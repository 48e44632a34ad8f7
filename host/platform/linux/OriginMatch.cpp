/*
 * Parses the origin once and compares addresses with it by URI component, so a mere shared text
 * prefix is no match.
 */
#include "host/platform/linux/OriginMatch.h"

#include <string>

namespace varnholt::platform {

namespace {

GUriPtr parse_uri(const char* text)
{
    return GUriPtr::adopt(text ? g_uri_parse(text, G_URI_FLAGS_NONE, nullptr) : nullptr);
}

} // namespace

OriginMatch::OriginMatch(std::string_view origin)
    : m_origin(parse_uri(std::string(origin).c_str()))
{
}

bool OriginMatch::matches(const char* uri) const
{
    const GUriPtr page = parse_uri(uri);
    if (!page || !m_origin)
        return false;
    // An omitted port reads as -1, so https with an explicit 443 does not match https without one.
    return g_strcmp0(g_uri_get_scheme(page.get()), g_uri_get_scheme(m_origin.get())) == 0
        && g_strcmp0(g_uri_get_host(page.get()), g_uri_get_host(m_origin.get())) == 0
        && g_uri_get_port(page.get()) == g_uri_get_port(m_origin.get()) && g_uri_get_userinfo(page.get()) == nullptr;
}

} // namespace varnholt::platform
