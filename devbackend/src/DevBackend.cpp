#include "devbackend/src/DevBackend.h"

#include "devbackend/src/Cors.h"
#include "devbackend/src/DemoSeed.h"
#include "devbackend/src/HttpReplies.h"
#include "devbackend/src/Messages.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>

namespace varnholt::devbackend {

namespace {

// Enough workers that keep-alive connections of a browser and a benchmark's
// clients never starve each other.
constexpr std::size_t kWorkerThreads = 32;

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// A page elsewhere can point its own name at 127.0.0.1 (DNS rebinding) and
// then read this backend as its own origin; the Host header still carries
// that name, so only the loopback address and `localhost` are answered.
bool names_this_server(std::string_view host, int port)
{
    // Appended, not concatenated: GCC 12 at -O3 reports a false -Wrestrict
    // for a one-character literal prefixed to a std::string.
    std::string suffix(1, ':');
    suffix += std::to_string(port);
    if (!host.ends_with(suffix))
        return false;
    host.remove_suffix(suffix.size());
    return host == "127.0.0.1" || equals_ignoring_case(host, "localhost");
}

// Form and text bodies need no preflight, so a page elsewhere could send
// them; JSON bodies from another origin always ask first.
bool is_json_body(const httplib::Request& req)
{
    // The header comes back by value: keep it alive while the view reads it.
    const std::string header = req.get_header_value("Content-Type");
    std::string_view type = header;
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ')
        type.remove_suffix(1);
    return equals_ignoring_case(type, "application/json");
}

} // namespace

DevBackend::DevBackend(const Options& options)
    : m_options(options)
{
    // The HTTP library writes to sockets without MSG_NOSIGNAL: a client that
    // hangs up mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        m_store = std::make_unique<Store>(m_options.database);
        if (m_options.seed_demo)
            seed_demo(*m_store, std::chrono::system_clock::now(), m_options.demo_size);
    } catch (const DatabaseError& e) {
        throw StartupError("cannot use database " + m_options.database.string() + ": " + e.what());
    }
    m_auth = std::make_unique<Auth>(*m_store);
    m_consent = std::make_unique<OAuthConsent>(*m_store);
    m_api = std::make_unique<ApiContext>(
        ApiContext { *m_store, *m_auth, *m_consent, {}, std::max(20, m_options.demo_size + 3) });
    configure_server(m_options.faults);
}

DevBackend::~DevBackend()
{
    stop();
}

void DevBackend::configure_server(bool with_faults)
{
    m_server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // Only SO_REUSEADDR: the library's default adds SO_REUSEPORT, which would
    // let a second server share a busy port instead of failing.
    m_server.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Headers and body leave in separate writes; without this, Nagle's
    // algorithm and delayed acknowledgements add ~40 ms to every answer.
    m_server.set_tcp_nodelay(true);
    m_server.set_payload_max_length(kMaxBodyBytes);
    m_server.set_keep_alive_max_count(1000);
    // An idle keep-alive connection holds its worker, and shutdown waits for
    // it; a short idle time keeps stopping prompt.
    m_server.set_keep_alive_timeout(2);

    m_server.set_pre_routing_handler([this, with_faults](const httplib::Request& req, httplib::Response& res) {
        if (!names_this_server(req.get_header_value("Host"), m_port)) {
            reply_error(res, 421, messages::kUnknownHost);
            return httplib::Server::HandlerResponse::Handled;
        }
        // The consent page's own form is the one body of another type.
        if (req.method == "POST" && req.path != "/oauth/consent" && !is_json_body(req)) {
            reply_error(res, 415, messages::kJsonBodiesOnly);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (with_faults && m_faults.apply(req, res) == httplib::Server::HandlerResponse::Handled)
            return httplib::Server::HandlerResponse::Handled;
        if (req.method == "OPTIONS") {
            answer_preflight(req, res);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Runs for every answer, errors and faults included, so the console can read them.
    m_server.set_post_routing_handler(grant_console_origin);
    m_server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty() && !res.has_header(Faults::kRuleHeader))
                reply_error(res, res.status, messages::generic_status(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    m_server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            std::cerr << "varnholt-devbackend: " << req.method << ' ' << req.path << ": " << e.what() << '\n';
        } catch (...) {
            std::cerr << "varnholt-devbackend: " << req.method << ' ' << req.path << ": unknown failure\n";
        }
        reply_error(res, 500, messages::kInternalError);
    });

    add_api_routes(m_server, *m_api);
    m_consent->add_routes(m_server);
    if (with_faults)
        m_faults.add_control_routes(m_server);
}

int DevBackend::bind()
{
    errno = 0;
    if (m_options.port == 0) {
        m_port = m_server.bind_to_any_port(kHost);
        if (m_port < 0)
            m_port = 0;
    } else {
        m_port = m_server.bind_to_port(kHost, m_options.port) ? m_options.port : 0;
    }
    if (m_port == 0) {
        const std::string why = errno == EADDRINUSE ? "the port is already in use"
            : errno != 0                            ? std::strerror(errno)
                                                    : "the port cannot be used";
        throw StartupError(
            "cannot listen on " + std::string(kHost) + ":" + std::to_string(m_options.port) + ": " + why);
    }
    m_api->self_origin = "http://" + std::string(kHost) + ":" + std::to_string(m_port);
    m_runner = std::make_unique<JobRunner>(*m_store, m_options.job_step);
    return m_port;
}

void DevBackend::serve()
{
    {
        std::lock_guard lock(m_stop_mutex);
        if (m_stop_requested)
            return;
        m_serving = true;
    }
    m_server.listen_after_bind();
    m_serving = false;
}

void DevBackend::stop()
{
    std::lock_guard lock(m_stop_mutex);
    m_stop_requested = true;
    m_faults.stop();
    // The library ignores a stop that comes before its accept loop has begun,
    // so wait for that loop when serve() has already been entered.
    while (m_serving && !m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_server.stop();
    m_runner.reset();
}

} // namespace varnholt::devbackend
