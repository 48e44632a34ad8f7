#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "Auth.h"
#include "Faults.h"
#include "JobRunner.h"
#include "OAuthConsent.h"
#include "Options.h"
#include "Routes.h"
#include "Store.h"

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

  explicit DevBackend(const Options& options);  // opens and seeds the database
  ~DevBackend();
  DevBackend(const DevBackend&) = delete;
  DevBackend& operator=(const DevBackend&) = delete;

  // Takes the port (a free one for port 0) and returns it.
  int bind();
  void serve();
  void stop();

  int port() const { return port_; }

 private:
  void configure_server(bool with_faults);

  Options options_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Auth> auth_;
  std::unique_ptr<OAuthConsent> consent_;
  std::unique_ptr<ApiContext> api_;
  Faults faults_;
  httplib::Server server_;
  std::unique_ptr<JobRunner> runner_;
  int port_ = 0;
  std::mutex stop_mutex_;
  bool stop_requested_ = false;
  std::atomic<bool> serving_ = false;
};

}  // namespace varnholt::devbackend
