#pragma once

#include "devbackend/src/Auth.h"
#include "devbackend/src/Faults.h"
#include "devbackend/src/JobRunner.h"
#include "devbackend/src/OAuthConsent.h"
#include "devbackend/src/Options.h"
#include "devbackend/src/Routes.h"
#include "devbackend/src/Store.h"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace varnholt::devbackend {

// A failure to start, with the message for the operator.
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole backend: storage, job runner and HTTP server on loopback.
// Construct, bind(), then serve() on a thread of your choice; stop() from any
// other thread makes serve() return.
class DevBackend {
public:
    static constexpr std::size_t kMaxBodyBytes = 64 * 1024;
    static constexpr const char* kHost = "127.0.0.1";

    explicit DevBackend(const Options& options); // opens and seeds the database
    ~DevBackend();
    DevBackend(const DevBackend&) = delete;
    DevBackend& operator=(const DevBackend&) = delete;

    // Takes the port (a free one for port 0) and returns it.
    int bind();
    void serve();
    void stop();

    int port() const { return m_port; }

private:
    void configure_server(bool with_faults);

    Options m_options;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<Auth> m_auth;
    std::unique_ptr<OAuthConsent> m_consent;
    std::unique_ptr<ApiContext> m_api;
    Faults m_faults;
    httplib::Server m_server;
    std::unique_ptr<JobRunner> m_runner;
    int m_port = 0;
    std::mutex m_stop_mutex;
    bool m_stop_requested = false;
    std::atomic<bool> m_serving = false;
};

} // namespace varnholt::devbackend
