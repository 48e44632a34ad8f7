#pragma once

#include "devbackend/src/Records.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varnholt::devbackend {

// One way to misbehave on one path (see README for the control format).
struct FaultRule {
    std::int64_t id = 0;
    std::string path; // exact request path
    std::string method; // empty: every method but OPTIONS, so preflights still pass
    std::optional<int> status;
    std::string body;
    std::string content_type;
    std::size_t pad_to = 0; // the body is padded with spaces up to this size
    std::chrono::milliseconds delay { 0 };
    bool drop = false;
    std::optional<std::int64_t> times; // remaining uses; none: until cleared
};

// Lets tests make the backend fail on purpose. Exists only with --faults.
class Faults {
public:
    static constexpr std::string_view kControlPath = "/__faults";
    static constexpr std::chrono::milliseconds kMaxDelay { 60000 };
    static constexpr std::int64_t kMaxPadBytes = 64 * 1024 * 1024;

    // Header on every faulted answer, naming the rule, so that nothing fills
    // in a body the rule left empty on purpose.
    static constexpr const char* kRuleHeader = "X-Fault-Rule";

    void add_control_routes(httplib::Server& server);

    // Applies the first rule that matches; Handled when it answered the request.
    httplib::Server::HandlerResponse apply(const httplib::Request& req, httplib::Response& res);

    // Releases delayed requests so that the server can stop.
    void stop();

private:
    std::optional<FaultRule> take_match(const std::string& method, const std::string& path);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::vector<FaultRule> m_rules;
    std::int64_t m_next_id = 1;
};

FaultRule parse_fault_rule(const Json& rule_json); // throws std::invalid_argument
Json to_json(const FaultRule& rule);

} // namespace varnholt::devbackend
