/*
 * Issues bearer tokens for correct passwords and later turns an authorization header back into a
 * user and their organisation. Both sides meet in the store through the token's digest: login
 * saves it with an expiry, and authenticate computes it again to find the row.
 */
#include "devbackend/src/Auth.h"

#include "devbackend/src/Clock.h"
#include "devbackend/src/Crypto.h"
#include "devbackend/src/Messages.h"

#include <cctype>

namespace varnholt::devbackend {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The token of "Bearer <token>" (scheme compared without case), or empty.
std::string_view bearer_token(std::string_view header)
{
    constexpr std::string_view scheme = "bearer ";
    // The scheme is 7 characters with its space, so "Bearer " alone is already too short and
    // counts as no token.
    if (header.size() <= scheme.size() || lower(header.substr(0, scheme.size())) != scheme)
        return {};
    return header.substr(scheme.size());
}

} // namespace

std::optional<IssuedToken> Auth::login(std::string_view email, std::string_view password)
{
    const auto found = m_store.user_with_password_hash(lower(email));
    if (!found || !verify_password(found->second, password))
        return std::nullopt;

    const auto now = std::chrono::system_clock::now();
    std::string token = random_secret();
    // Only the digest is stored; the plain token leaves through the return value, so it is
    // digested before being moved out.
    m_store.save_token(secret_digest(token), found->first.id, iso_utc(now), unix_seconds(now + kTokenLifetime));
    return IssuedToken { std::move(token), found->first };
}

std::variant<Session, std::string> Auth::authenticate(std::string_view authorization)
{
    const std::string_view token = bearer_token(authorization);
    if (token.empty())
        return std::string(messages::kMissingToken);

    const std::string digest = secret_digest(token);
    const auto stored = m_store.token(digest);
    if (!stored)
        return std::string(messages::kUnknownToken);
    // A token is refused from its expiry second on. Its row goes too, so a second try gets the
    // unknown-token message instead.
    if (stored->second <= unix_seconds(std::chrono::system_clock::now())) {
        m_store.delete_token(digest);
        return std::string(messages::kExpiredToken);
    }
    auto user = m_store.user(stored->first);
    auto org = user ? m_store.org(user->org_id) : std::nullopt;
    if (!org)
        return std::string(messages::kUnknownToken);
    return Session { std::move(*user), std::move(*org) };
}

} // namespace varnholt::devbackend
