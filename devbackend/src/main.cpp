// varnholt-devbackend: the local development backend. See devbackend/README.md.

#include "devbackend/src/DevBackend.h"

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <thread>

using namespace varnholt::devbackend;

int main(int argc, char** argv)
{
    Options options;
    try {
        options = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "varnholt-devbackend: " << e.what() << '\n' << usage_text();
        return 2;
    }
    if (options.help) {
        std::cout << usage_text();
        return 0;
    }

    // Block the stop signals before any thread exists, so that every thread
    // inherits the mask and only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        DevBackend backend(options);
        const int port = backend.bind();
        std::cout << "varnholt-devbackend listening on http://" << DevBackend::kHost << ':' << port << std::endl;

        const pthread_t main_thread = pthread_self();
        std::thread server([&] {
            backend.serve();
            pthread_kill(main_thread, SIGTERM); // wake the wait below if serving ends by itself
        });
        int received = 0;
        sigwait(&stop_signals, &received);
        backend.stop();
        server.join();
    } catch (const std::exception& e) {
        std::cerr << "varnholt-devbackend: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
