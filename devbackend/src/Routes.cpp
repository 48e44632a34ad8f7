/*
 * Maps HTTP requests onto the store, the authenticator and the consent flow, and answers in JSON.
 * Signed-in routes pass through one wrapper that turns the Authorization header into a session,
 * and the handlers take the organisation id from that session, not from the request. Login and
 * webhooks skip the wrapper. Handlers check path and body first and return right after an error
 * reply, so a refused request changes nothing in the store.
 */
#include "devbackend/src/Routes.h"

#include "devbackend/src/Clock.h"
#include "devbackend/src/HttpReplies.h"
#include "devbackend/src/Messages.h"
#include "devbackend/src/Providers.h"

namespace varnholt::devbackend {

namespace {

using httplib::Request;
using httplib::Response;

using SessionHandler = std::function<void(const Session&, const Request&, Response&)>;

// Wraps a handler that needs a signed-in caller; others get 401.
httplib::Server::Handler signed_in(ApiContext& ctx, SessionHandler handler)
{
    // The context is captured by reference and the handler is moved into the closure, so the
    // context must outlive the server while the handler need not.
    return [&ctx, handler = std::move(handler)](const Request& req, Response& res) {
        auto who = ctx.auth.authenticate(req.get_header_value("Authorization"));
        // authenticate() yields either a session or a refusal text, and the text goes to the
        // caller as the 401 message.
        if (auto* refusal = std::get_if<std::string>(&who)) {
            res.set_header("WWW-Authenticate", "Bearer");
            return reply_error(res, 401, *refusal);
        }
        handler(std::get<Session>(who), req, res);
    };
}

// The provider named by the first path parameter; answers 404 for others.
std::optional<std::string> path_provider(const Request& req, Response& res)
{
    // Index 0 of the matches is the whole path, so the first captured segment is at 1.
    std::string provider = req.matches[1];
    if (is_provider(provider))
        return provider;
    reply_error(res, 404, messages::unknown_provider(provider));
    return std::nullopt;
}

std::string now_iso()
{
    return iso_utc(std::chrono::system_clock::now());
}

void login(ApiContext& ctx, const Request& req, Response& res)
{
    // Without an object the handler returns and sends nothing itself; it relies on read_object(),
    // which is given the response for that.
    const auto body = read_object(req, res);
    if (!body)
        return;
    // The types are checked before get<std::string>() below, which throws on any other JSON type.
    // The first bad member ends the request, so a body lacking both is told about email only.
    for (const char* member : { "email", "password" }) {
        if (!body->contains(member) || !(*body)[member].is_string())
            return reply_error(res, 400, messages::member_must_be_string(member));
    }
    // An unknown address and a wrong password end in the same reply, as login() only returns an
    // empty result.
    const auto issued = ctx.auth.login((*body)["email"].get<std::string>(), (*body)["password"].get<std::string>());
    if (!issued)
        return reply_error(res, 401, messages::kInvalidCredentials);
    reply_json(res, 200, { { "token", issued->token }, { "user", to_json(issued->user) } });
}

void sync_status(ApiContext& ctx, const Session& s, Response& res)
{
    const auto now = std::chrono::system_clock::now();
    reply_json(res, 200,
        { { "summary", to_json(ctx.store.summary(s.org.id, start_of_utc_day(now))) },
            { "recentJobs", to_json_array(ctx.store.recent_jobs(s.org.id, ctx.recent_jobs)) } });
}

void manual_sync(ApiContext& ctx, const Session& s, const Request& req, Response& res)
{
    const auto body = read_object(req, res);
    if (!body)
        return;
    // Without a provider member all platforms are queued, in the order of kProviders; naming one
    // replaces the whole list.
    std::vector<std::string> providers(kProviders.begin(), kProviders.end());
    if (body->contains("provider")) {
        const Json& provider = (*body)["provider"];
        if (!provider.is_string())
            return reply_error(res, 400, messages::member_must_be_string("provider"));
        if (!is_provider(provider.get<std::string>()))
            return reply_error(res, 404, messages::unknown_provider(provider.get<std::string>()));
        providers = { provider.get<std::string>() };
    }
    Json queued = Json::array();
    // One timestamp is shared by the jobs of this request, so they carry the same creation time.
    const std::string now = now_iso();
    for (const auto& p : providers)
        queued.push_back(to_json(ctx.store.queue_job(s.org.id, p, now)));
    // 202 because the jobs are only queued here; Store::advance_jobs() starts and finishes them
    // later.
    reply_json(res, 202, { { "queued", std::move(queued) } });
}

// Judges the stored status alone and does not contact the platform. A failed test is still a 200,
// with ok false and the reason in error.
void test_connection(ApiContext& ctx, const Session& s, const Request& req, Response& res)
{
    const auto provider = path_provider(req, res);
    if (!provider || !read_object(req, res))
        return;
    const auto connection = ctx.store.connection(s.org.id, *provider);
    // A platform without a row counts as not configured, so it gets a normal answer and not a 404.
    const std::string status = connection ? connection->status : std::string(connection_status::not_configured);
    const std::string problem = messages::connection_problem(*provider, status);
    reply_json(res, 200,
        { { "ok", problem.empty() }, { "error", problem.empty() ? Json(nullptr) : Json(problem) }, { "status", status },
            { "checkedAt", now_iso() } });
}

void start_oauth(ApiContext& ctx, const Session& s, const Request& req, Response& res)
{
    const auto provider = path_provider(req, res);
    if (!provider || !read_object(req, res))
        return;
    const auto connection = ctx.store.connection(s.org.id, *provider);
    // A missing row is refused like one of another kind, since only the row tells how the platform
    // authorises.
    if (!connection || connection->auth_kind != kOAuthAuthorizationCode)
        return reply_error(res, 400, messages::not_oauth(*provider));
    reply_json(res, 200, { { "authorizationUrl", ctx.consent.start(s.org, *provider, ctx.self_origin) } });
}

// Platforms post here; they are not signed in, the URL itself names the org.
void webhook(ApiContext& ctx, const Request& req, Response& res)
{
    const std::string provider = req.matches[1];
    // The provider is checked first, so an unknown one costs no query. Unknown provider and
    // unknown slug share one 404.
    const auto org = is_provider(provider) ? ctx.store.org_by_slug(req.matches[2].str()) : std::nullopt;
    if (!org)
        return reply_error(res, 404, messages::kUnknownWebhook);
    // The body is stored as received, without parsing, so malformed JSON is accepted too.
    const auto id
        = ctx.store.record_webhook(org->id, provider, req.get_header_value("Content-Type"), req.body, now_iso());
    reply_json(res, 202, { { "received", true }, { "id", id } });
}

} // namespace

// Handlers keep a reference to ctx and read it on each request, so self_origin may be filled in
// after this call, but ctx must live as long as the server serves. In the patterns, [^/]+ matches
// exactly one non-empty path segment.
void add_api_routes(httplib::Server& server, ApiContext& ctx)
{
    server.Post("/api/auth/login", [&ctx](const Request& req, Response& res) { login(ctx, req, res); });

    server.Get("/api/me", signed_in(ctx, [](const Session& s, const Request&, Response& res) {
        reply_json(res, 200, { { "user", to_json(s.user) }, { "org", to_json(s.org) } });
    }));
    server.Get("/api/sync/status",
        signed_in(ctx, [&ctx](const Session& s, const Request&, Response& res) { sync_status(ctx, s, res); }));
    server.Get("/api/connections", signed_in(ctx, [&ctx](const Session& s, const Request&, Response& res) {
        reply_json(res, 200, { { "connections", to_json_array(ctx.store.connections(s.org.id)) } });
    }));
    server.Get("/api/sync/errors", signed_in(ctx, [&ctx](const Session& s, const Request&, Response& res) {
        reply_json(res, 200, { { "errors", to_json_array(ctx.store.open_errors(s.org.id)) } });
    }));
    server.Post("/api/sync/manual",
        signed_in(ctx, [&ctx](const Session& s, const Request& req, Response& res) { manual_sync(ctx, s, req, res); }));
    server.Post(R"(/api/connections/([^/]+)/test)",
        signed_in(
            ctx, [&ctx](const Session& s, const Request& req, Response& res) { test_connection(ctx, s, req, res); }));
    server.Post(R"(/api/connections/([^/]+)/oauth/start)",
        signed_in(ctx, [&ctx](const Session& s, const Request& req, Response& res) { start_oauth(ctx, s, req, res); }));

    server.Post(
        R"(/api/webhooks/([^/]+)/([^/]+))", [&ctx](const Request& req, Response& res) { webhook(ctx, req, res); });
}

} // namespace varnholt::devbackend
