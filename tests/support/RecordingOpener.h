#pragma once

#include "host/dispatch/CommandFailure.h"
#include "host/opener/UrlOpener.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace varnholt::testing {

// Stands in for the system's URL opener: records each request instead of
// starting a program. Requests may come from several workers at once.
class RecordingOpener final : public UrlOpener {
public:
    // Addresses holding this text are refused as the system refuses an
    // address without a handler.
    static constexpr const char* kRefusedMarker = "refuse-me";

    void open_url(const std::string& url) override
    {
        if (url.find(kRefusedMarker) != std::string::npos)
            throw CommandFailure("No application is registered (os error 15)");
        record(url);
    }

    // What was requested since the last call, oldest first.
    std::vector<std::string> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_requests, {});
    }

private:
    void record(std::string request)
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }

    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

} // namespace varnholt::testing
