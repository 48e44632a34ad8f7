#include "DevBackend.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>

#include "Cors.h"
#include "DemoSeed.h"
#include "HttpReplies.h"
#include "Messages.h"

namespace varnholt::devbackend {

namespace {

// Enough workers that keep-alive connections of a browser and a benchmark's
// clients never starve each other.
constexpr std::size_t kWorkerThreads = 32;

}  // namespace

DevBackend::DevBackend(const Options& options) : options_(options) {
  // The HTTP library writes to sockets without MSG_NOSIGNAL: a client that
  // hangs up mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    store_ = std::make_unique<Store>(options_.database);
    if (options_.seed_demo) seed_demo(*store_, std::chrono::system_clock::now());
  } catch (const DatabaseError& e) {
    throw StartupError("cannot use database " + options_.database.string() + ": " + e.what());
  }
  auth_ = std::make_unique<Auth>(*store_);
  consent_ = std::make_unique<OAuthConsent>(*store_);
  api_ = std::make_unique<ApiContext>(ApiContext{*store_, *auth_, *consent_, {}});
  configure_server(options_.faults);
}

DevBackend::~DevBackend() { stop(); }

void DevBackend::configure_server(bool with_faults) {
  server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // Only SO_REUSEADDR: the library's default adds SO_REUSEPORT, which would
  // let a second server share a busy port instead of failing.
  server_.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Headers and body leave in separate writes; without this, Nagle's
  // algorithm and delayed acknowledgements add ~40 ms to every answer.
  server_.set_tcp_nodelay(true);
  server_.set_payload_max_length(kMaxBodyBytes);
  server_.set_keep_alive_max_count(1000);
  // An idle keep-alive connection holds its worker, and shutdown waits for
  // it; a short idle time keeps stopping prompt.
  server_.set_keep_alive_timeout(2);

  server_.set_pre_routing_handler(
      [this, with_faults](const httplib::Request& req, httplib::Response& res) {
        if (with_faults && faults_.apply(req, res) == httplib::Server::HandlerResponse::Handled)
          return httplib::Server::HandlerResponse::Handled;
        if (req.method == "OPTIONS") {
          answer_preflight(req, res);
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      });
  // Runs for every answer, errors and faults included, so the console can read them.
  server_.set_post_routing_handler(grant_console_origin);
  server_.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty() && !res.has_header(Faults::kRuleHeader))
          reply_error(res, res.status, messages::generic_status(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server_.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr failure) {
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          std::cerr << "varnholt-devbackend: " << req.method << ' ' << req.path << ": " << e.what()
                    << '\n';
        } catch (...) {
          std::cerr << "varnholt-devbackend: " << req.method << ' ' << req.path
                    << ": unknown failure\n";
        }
        reply_error(res, 500, messages::kInternalError);
      });

  add_api_routes(server_, *api_);
  consent_->add_routes(server_);
  if (with_faults) faults_.add_control_routes(server_);
}

int DevBackend::bind() {
  errno = 0;
  if (options_.port == 0) {
    port_ = server_.bind_to_any_port(kHost);
    if (port_ < 0) port_ = 0;
  } else {
    port_ = server_.bind_to_port(kHost, options_.port) ? options_.port : 0;
  }
  if (port_ == 0) {
    const std::string why = errno == EADDRINUSE ? "the port is already in use"
                            : errno != 0        ? std::strerror(errno)
                                                : "the port cannot be used";
    throw StartupError("cannot listen on " + std::string(kHost) + ":" +
                       std::to_string(options_.port) + ": " + why);
  }
  api_->self_origin = "http://" + std::string(kHost) + ":" + std::to_string(port_);
  runner_ = std::make_unique<JobRunner>(*store_, options_.job_step);
  return port_;
}

void DevBackend::serve() {
  {
    std::lock_guard lock(stop_mutex_);
    if (stop_requested_) return;
    serving_ = true;
  }
  server_.listen_after_bind();
  serving_ = false;
}

void DevBackend::stop() {
  std::lock_guard lock(stop_mutex_);
  stop_requested_ = true;
  faults_.stop();
  // The library ignores a stop that comes before its accept loop has begun,
  // so wait for that loop when serve() has already been entered.
  while (serving_ && !server_.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_.stop();
  runner_.reset();
}

}  // namespace varnholt::devbackend
