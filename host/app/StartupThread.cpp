/*
 * Runs one piece of work on a thread with a chosen stack size, blocks until it ends and carries
 * its exception back to the caller.
 */
#include "host/app/StartupThread.h"

#include "host/app/StartupErrors.h"

#include <pthread.h>

#include <exception>

namespace varnholt {

namespace {

struct Job {
    // A reference is enough, since the caller waits in the join while the work runs.
    const std::function<void()>& work;
    std::exception_ptr failure;
};

void* run_job(void* data)
{
    auto* job = static_cast<Job*>(data);
    try {
        job->work();
    } catch (...) {
        // An exception that left the thread's entry function would terminate the process.
        job->failure = std::current_exception();
    }
    return nullptr;
}

} // namespace

void run_on_startup_thread(const std::function<void()>& work)
{
    // std::thread cannot set a stack size, hence pthreads.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        throw StartupThreadError(startup_errors::thread_not_created());
    const bool sized = pthread_attr_setstacksize(&attributes, kStartupStackSize) == 0;
    Job job { work, nullptr };
    pthread_t thread;
    const bool started = sized && pthread_create(&thread, &attributes, run_job, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        throw StartupThreadError(startup_errors::thread_not_created());
    // The job lives on this stack frame, and its failure may be read only once the thread has
    // ended.
    pthread_join(thread, nullptr);
    if (job.failure)
        std::rethrow_exception(job.failure);
}

} // namespace varnholt
