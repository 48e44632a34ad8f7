/*
 * Turns JSON rules posted to the control path into deliberate failures: late answers, chosen
 * statuses and bodies, or cut connections. The control handlers add, list and clear the rules,
 * while apply() asks take_match() for a copy of the first rule that fits a request and then waits,
 * drops or answers from that copy. A rule cleared during its delay therefore still runs to the end
 * for the request that took it. One mutex guards the rules, the id counter and the stopping flag,
 * and stop() uses the condition variable to cut waits short.
 */
#include "devbackend/src/Faults.h"

#include "devbackend/src/HttpReplies.h"
#include "devbackend/src/Messages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace varnholt::devbackend {

namespace {

bool is_loopback(const std::string& address)
{
    return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

// Treats a missing member and an explicit null alike, so callers test one pointer. It points into
// `object` and must not outlive it.
const Json* member(const Json& object, const char* name)
{
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The member must be present and not null, because the pointer is used unchecked; callers test
// with member() first. Both bounds are inclusive, and 5.0 is refused because the parser stores it
// as a float.
std::int64_t integer_member(const Json& object, const char* name, std::int64_t min, std::int64_t max)
{
    const Json* value = member(object, name);
    if (!value->is_number_integer() || value->get<std::int64_t>() < min || value->get<std::int64_t>() > max)
        throw std::invalid_argument(
            std::string(name) + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    return value->get<std::int64_t>();
}

// The HTTP library gives handlers no socket, so a drop finds the accepted
// socket of this request by its two endpoints and shuts it down. The library
// still owns (and later closes) the descriptor.
void drop_connection(const httplib::Request& req)
{
    // Each entry is named after an open descriptor of this process, so the search relies on
    // Linux's procfs.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = 0;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_in local {}, peer {};
        socklen_t local_len = sizeof local, peer_len = sizeof peer;
        // Descriptors that are no sockets fail the first call and listening sockets fail the
        // second. Other address families are skipped because both structures are read as IPv4.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0
            || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 || local.sin_family != AF_INET
            || peer.sin_family != AF_INET)
            continue;
        char peer_ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, peer_ip, sizeof peer_ip);
        // Socket addresses hold ports in network byte order, hence ntohs. Both ports and the peer
        // address must match, so that another client's connection is left alone.
        if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port
            && req.remote_addr == peer_ip) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

} // namespace

// Throws at the first bad member, so the caller never sees a half-read rule. Absent members keep
// the FaultRule defaults, unknown ones are ignored, and the id stays 0 until the control route
// assigns one.
FaultRule parse_fault_rule(const Json& rule_json)
{
    if (!rule_json.is_object())
        throw std::invalid_argument("the rule must be a JSON object");
    FaultRule rule;
    const Json* path = member(rule_json, "path");
    if (!path || !path->is_string() || !path->get<std::string>().starts_with("/"))
        throw std::invalid_argument("path must be a string starting with /");
    rule.path = path->get<std::string>();
    if (const Json* method = member(rule_json, "method")) {
        if (!method->is_string())
            throw std::invalid_argument("method must be a string");
        // Upper-cased because take_match() compares methods exactly: a rule given as "post" has to
        // match "POST".
        rule.method = method->get<std::string>();
        std::transform(rule.method.begin(), rule.method.end(), rule.method.begin(),
            [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    if (member(rule_json, "status"))
        rule.status = static_cast<int>(integer_member(rule_json, "status", 100, 599));
    if (member(rule_json, "delayMs"))
        rule.delay = std::chrono::milliseconds(integer_member(rule_json, "delayMs", 0, Faults::kMaxDelay.count()));
    if (const Json* drop = member(rule_json, "drop")) {
        if (!drop->is_boolean())
            throw std::invalid_argument("drop must be true or false");
        rule.drop = drop->get<bool>();
    }
    if (member(rule_json, "times"))
        rule.times = integer_member(rule_json, "times", 1, 1'000'000);

    // A string body goes out as it is (HTML, broken JSON, nothing at all); any
    // other JSON value goes out as JSON.
    if (rule_json.contains("body")) {
        // Looked up with contains(), not member(), so an explicit null body goes out as the JSON
        // text null instead of counting as absent.
        const Json& body = rule_json["body"];
        rule.body = body.is_string() ? body.get<std::string>() : body.dump();
        rule.content_type = body.is_string() ? "text/plain; charset=utf-8" : "application/json";
    }
    // Huge answers without a huge control request: spaces keep JSON valid.
    if (member(rule_json, "padTo"))
        rule.pad_to = static_cast<std::size_t>(integer_member(rule_json, "padTo", 0, Faults::kMaxPadBytes));
    // Read after the body so that an explicit type replaces the one derived from it.
    if (const Json* type = member(rule_json, "contentType")) {
        if (!type->is_string())
            throw std::invalid_argument("contentType must be a string");
        rule.content_type = type->get<std::string>();
    }

    // A delay of 0 and a drop of false count as not given, since such a rule would change nothing.
    if (!rule.status && !rule.drop && rule.delay.count() == 0)
        throw std::invalid_argument("give at least one of status, drop and delayMs");
    if ((rule_json.contains("body") || rule.pad_to) && !rule.status)
        throw std::invalid_argument("a body needs a status");
    return rule;
}

Json to_json(const FaultRule& rule)
{
    Json out { { "id", rule.id }, { "path", rule.path } };
    if (!rule.method.empty())
        out["method"] = rule.method;
    if (rule.status)
        out["status"] = *rule.status;
    // Tied to the status, not to the text, so a deliberately empty body is listed too.
    if (rule.status)
        out["body"] = rule.body;
    if (rule.pad_to)
        out["padTo"] = rule.pad_to;
    if (rule.delay.count())
        out["delayMs"] = rule.delay.count();
    if (rule.drop)
        out["drop"] = true;
    // take_match() counts the stored rule down, so a listing shows the uses left: a rule made with
    // 3 shows 2 after one match.
    if (rule.times)
        out["times"] = *rule.times;
    return out;
}

void Faults::add_control_routes(httplib::Server& server)
{
    const std::string path(kControlPath);
    // Each control handler runs with m_mutex held. It must not lock it again or call take_match(),
    // because std::mutex is not recursive.
    auto loopback_only = [this](auto handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            if (!is_loopback(req.remote_addr))
                return reply_error(res, 403, messages::kLoopbackOnly);
            std::lock_guard lock(m_mutex);
            handler(req, res);
        };
    };
    server.Post(path, loopback_only([this](const httplib::Request& req, httplib::Response& res) {
        const auto rule_json = read_object(req, res);
        if (!rule_json)
            return;
        try {
            FaultRule rule = parse_fault_rule(*rule_json);
            // Taken only after parsing succeeded, so a refused rule uses up no id.
            rule.id = m_next_id++;
            // Appended at the end, so when several rules fit a request the oldest wins.
            m_rules.push_back(rule);
            reply_json(res, 201, to_json(rule));
        } catch (const std::invalid_argument& e) {
            reply_error(res, 400, messages::invalid_fault_rule(e.what()));
        }
    }));
    server.Get(path, loopback_only([this](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, { { "rules", to_json_array(m_rules) } });
    }));
    server.Delete(path, loopback_only([this](const httplib::Request&, httplib::Response& res) {
        // The count has to be read before clear() empties the list.
        reply_json(res, 200, { { "cleared", m_rules.size() } });
        m_rules.clear();
    }));
}

// Finding a rule and using it up happen under one lock, so two simultaneous requests cannot both
// take its last use.
std::optional<FaultRule> Faults::take_match(const std::string& method, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_rules.begin(); it != m_rules.end(); ++it) {
        const bool method_matches = it->method.empty() ? method != "OPTIONS" : it->method == method;
        if (it->path != path || !method_matches)
            continue;
        // Copied first because erase() destroys the element that `it` refers to.
        FaultRule match = *it;
        // With times 2 the first match leaves 1, and the second reaches 0 and removes the rule.
        // Without times nothing is counted.
        if (it->times && --*it->times == 0)
            m_rules.erase(it);
        return match;
    }
    return std::nullopt;
}

httplib::Server::HandlerResponse Faults::apply(const httplib::Request& req, httplib::Response& res)
{
    using R = httplib::Server::HandlerResponse;
    // Keeps the controls reachable: a rule on this path could otherwise block the request that
    // clears it.
    if (req.path == kControlPath)
        return R::Unhandled;
    const auto rule = take_match(req.method, req.path);
    if (!rule)
        return R::Unhandled;

    if (rule->delay.count() > 0) {
        std::unique_lock lock(m_mutex);
        // Waiting releases m_mutex, so other requests and the controls go on meanwhile. The
        // predicate ignores spurious wake-ups and ends the wait at once if stop() has already run.
        m_wake.wait_for(lock, rule->delay, [this] { return m_stopping; });
    }
    if (rule->drop) {
        drop_connection(req);
    } else if (!rule->status) {
        return R::Unhandled; // a pure delay: the request then goes on as usual
    }
    // Only a drop rule can arrive here without a status. It still returns Handled, so the normal
    // route does not run.
    res.status = rule->status.value_or(500);
    res.set_header(kRuleHeader, std::to_string(rule->id));
    std::string body = rule->body;
    // A body of 2 bytes with a pad_to of 10 gets 8 spaces; a longer body is never cut.
    if (body.size() < rule->pad_to)
        body.append(rule->pad_to - body.size(), ' ');
    if (!body.empty())
        res.set_content(std::move(body), rule->content_type.empty() ? "text/plain; charset=utf-8" : rule->content_type);
    return R::Handled;
}

void Faults::stop()
{
    {
        // Set under the lock so that a request about to sleep cannot miss the notification. The
        // flag is never reset, so later delays end immediately.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

} // namespace varnholt::devbackend
