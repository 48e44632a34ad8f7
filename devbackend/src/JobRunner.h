#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Store.h"

namespace varnholt::devbackend {

// Moves sync jobs along in the background, one step per `step`: a queued job
// starts at the next step and finishes at the one after. A job succeeds when
// its platform is connected and fails (opening an error) otherwise, so what
// an operator sees follows from the connections they have set up.
class JobRunner {
 public:
  JobRunner(Store& store, std::chrono::milliseconds step);
  ~JobRunner();  // stops and joins
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

 private:
  void run();
  void step();

  Store& store_;
  const std::chrono::milliseconds step_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last, so it starts after everything it uses
};

}  // namespace varnholt::devbackend
