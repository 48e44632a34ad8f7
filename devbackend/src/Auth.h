#pragma once

#include "devbackend/src/Store.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varnholt::devbackend {

struct Session {
    User user;
    Org org;
};

struct IssuedToken {
    std::string token;
    User user;
};

// Who is calling: password sign-in and bearer-token checks.
class Auth {
public:
    static constexpr std::chrono::hours kTokenLifetime { 12 };

    explicit Auth(Store& store)
        : m_store(store)
    {
    }

    // A fresh token for a correct e-mail and password, nothing otherwise.
    std::optional<IssuedToken> login(std::string_view email, std::string_view password);

    // The session behind an `authorization` header value, or the message that
    // explains the refusal.
    std::variant<Session, std::string> authenticate(std::string_view authorization);

private:
    Store& m_store;
};

} // namespace varnholt::devbackend
