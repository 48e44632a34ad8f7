/*
 * Serves an HTML consent page and connects a provider once its form is posted. start() saves a
 * digest of a random state with the organisation, provider and expiry, and returns a link that
 * carries the state itself. Opening the link looks the state up and shows a form with the state in
 * a hidden field; posting the form looks it up again and marks the provider connected. Both
 * handlers answer with the same 400 page when the state or its organisation is not found.
 */
#include "devbackend/src/OAuthConsent.h"

#include "devbackend/src/Clock.h"
#include "devbackend/src/Crypto.h"

namespace varnholt::devbackend {

namespace {

constexpr std::string_view kPath = "/oauth/consent";

// Works character by character, so the ampersands it writes are not escaped again. Both kinds of
// quote are covered, which lets the result stand inside attribute values as well.
std::string escape_html(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Escapes `title` but sends `inner` as it is, so callers must escape each value they put into
// `inner`.
void reply_page(httplib::Response& res, int status, std::string_view title, std::string_view inner)
{
    res.status = status;
    res.set_content("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escape_html(title)
            + "</title></head>\n<body><main><h1>" + escape_html(title) + "</h1>\n" + std::string(inner)
            + "</main></body></html>\n",
        "text/html; charset=utf-8");
}

void reply_bad_link(httplib::Response& res)
{
    reply_page(res, 400, "Authorization link not valid",
        "<p>This authorization link is unknown, already used or expired. Start the "
        "connection again from Varnholt.</p>");
}

std::int64_t now_seconds()
{
    return unix_seconds(std::chrono::system_clock::now());
}

} // namespace

std::string OAuthConsent::start(const Org& org, std::string_view provider, std::string_view self_origin)
{
    const std::string state = random_secret();
    // The expiry is an absolute time in Unix seconds: a start at 1000 is saved with 1600.
    m_store.save_oauth_state(
        secret_digest(state), org.id, provider, unix_seconds(std::chrono::system_clock::now() + kStateLifetime));
    // The state is URL-safe Base64, so it needs no further encoding.
    return std::string(self_origin) + std::string(kPath) + "?state=" + state;
}

void OAuthConsent::add_routes(httplib::Server& server)
{
    server.Get(std::string(kPath), [this](const auto& req, auto& res) { show_page(req, res); });
    server.Post(std::string(kPath), [this](const auto& req, auto& res) { approve(req, res); });
}

void OAuthConsent::show_page(const httplib::Request& req, httplib::Response& res)
{
    const std::string state = req.get_param_value("state");
    const auto pending = m_store.oauth_state(secret_digest(state), now_seconds(), false);
    const auto org = pending ? m_store.org(pending->first) : std::nullopt;
    if (!org)
        return reply_bad_link(res);

    // Escaped for the page body only. The title below takes the raw name because reply_page()
    // escapes it, and doing so twice would show the entities as text.
    const std::string provider = escape_html(pending->second);
    reply_page(res, 200, "Connect " + pending->second,
        "<p>Varnholt asks to sync the " + provider + " account of <strong>" + escape_html(org->name)
            + "</strong>. Its tokens stay with the Varnholt backend.</p>\n"
              "<form method=\"post\" action=\""
            + std::string(kPath)
            + "\">"
              "<input type=\"hidden\" name=\"state\" value=\""
            + escape_html(state)
            + "\">"
              "<button type=\"submit\" name=\"decision\" value=\"approve\">Approve</button>"
              "</form>");
}

void OAuthConsent::approve(const httplib::Request& req, httplib::Response& res)
{
    const std::string state = req.get_param_value("state");
    // Passes true where show_page() passes false: the page can be viewed before deciding, while
    // approving is what uses up the single-use state.
    const auto pending = m_store.oauth_state(secret_digest(state), now_seconds(), true);
    const auto org = pending ? m_store.org(pending->first) : std::nullopt;
    if (!org)
        return reply_bad_link(res);

    const std::string& provider = pending->second;
    // The store gets unescaped values, since escaping belongs to the HTML alone. For an
    // organisation named Acme the label reads "Acme on google".
    m_store.mark_connected(org->id, provider, org->name + " on " + provider, iso_utc(std::chrono::system_clock::now()));
    reply_page(res, 200, provider + " connected",
        "<p>" + escape_html(provider) + " is now connected to " + escape_html(org->name)
            + ". You can close this window and return to Varnholt.</p>");
}

} // namespace varnholt::devbackend
