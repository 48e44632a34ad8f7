#pragma once

#include "host/dispatch/Dispatcher.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt {

// The one way in for the calls of one web view's pages, whatever transport
// carried them: it decides whether a call counts as local (the page shown and
// the page it came from are both of the content origin; the page has no say)
// and writes its answer for the transport unless another page has come since.
// Calls may come from any thread; a copy shares the original's pages.
class PageCalls {
public:
    // Takes the answer's text: `[1, result]` or `[0, error]`, after the call's
    // id when the transport numbered it.
    using Reply = std::function<void(const std::string& answer)>;
    // What the platform knows of a call's page: the address the web view
    // shows now (it changes as soon as a navigation starts), and the one the
    // call's own page was committed with.
    struct Page {
        std::string_view shown;
        std::string_view committed;
    };

    // `dispatcher` must outlive this.
    PageCalls(Dispatcher& dispatcher, std::string window_label);

    // Another page is in the web view: earlier pages' answers are dropped.
    void page_changed();
    // Carries one call's text; `reply` receives its answer at most once, on
    // the thread that `where` names.
    void call(std::string_view text, Page page, std::optional<unsigned long long> id, Reply reply,
        AnswerThread where = AnswerThread::ui) const;
    // Opens `url` in the system's handler for the page (or the frame of it)
    // that asked for a new window on it, under that page's grant, as its own
    // call to the opener would; the outcome is not reported.
    void open_in_browser(std::string_view url, Page page) const;

private:
    CallSource source_of(Page page) const;

    struct State {
        State(Dispatcher& d, std::string label)
            : dispatcher(d)
            , window_label(std::move(label))
        {
        }
        Dispatcher& dispatcher;
        const std::string window_label;
        std::atomic<unsigned long long> page = 0;
    };
    std::shared_ptr<State> m_state;
};

} // namespace varnholt
