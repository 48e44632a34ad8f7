#include "JobRunner.h"

#include <iostream>

#include "Clock.h"
#include "Messages.h"

namespace varnholt::devbackend {

namespace {

JobOutcome decide(const Job& job, std::string_view connection_status) {
  std::string problem = messages::connection_problem(job.provider, connection_status);
  if (!problem.empty()) return {false, std::move(problem)};
  // A plausible, repeatable record count.
  return {true, messages::records_synced(5 + (job.id * 37) % 200)};
}

}  // namespace

JobRunner::JobRunner(Store& store, std::chrono::milliseconds step)
    : store_(store), step_(step), thread_([this] { run(); }) {}

JobRunner::~JobRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void JobRunner::step() { store_.advance_jobs(iso_utc(std::chrono::system_clock::now()), decide); }

void JobRunner::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, step_, [this] { return stopping_; })) {
    lock.unlock();
    try {
      step();
    } catch (const std::exception& e) {
      // A busy or failing database skips one step; the next one retries.
      std::cerr << "varnholt-devbackend: job runner: " << e.what() << '\n';
    }
    lock.lock();
  }
}

}  // namespace varnholt::devbackend
