#include "host/dispatch/PageCalls.h"

#include "host/content/ContentOrigin.h"

namespace varnholt {

namespace {

std::string answer_text(const Answer& answer, std::optional<unsigned long long> id)
{
    // Written around the value's own text: a copy of a large answer would
    // double what the host holds for it.
    std::string text = "[";
    if (id) {
        text += std::to_string(*id);
        text += ',';
    }
    text += answer.ok ? "1," : "0,";
    text += answer.value.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += ']';
    return text;
}

} // namespace

PageCalls::PageCalls(Dispatcher& dispatcher, std::string window_label)
    : m_state(std::make_shared<State>(dispatcher, std::move(window_label)))
{
}

void PageCalls::page_changed()
{
    ++m_state->page;
}

CallSource PageCalls::source_of(Page page) const
{
    CallSource source;
    // Both must be ours, so a message that races a navigation is never taken
    // for a local page's.
    source.local = is_content_origin(page.shown) && is_content_origin(page.committed);
    source.page_url = std::string(page.shown);
    source.window_label = m_state->window_label;
    source.webview_label = m_state->window_label;
    return source;
}

void PageCalls::call(
    std::string_view text, Page page, std::optional<unsigned long long> id, Reply reply, AnswerThread where) const
{
    CallSource source = source_of(page);
    std::weak_ptr<State> weak = m_state;
    auto sink = [weak, page = m_state->page.load(), id, reply = std::move(reply)](const Answer& answer) {
        // A call whose page has gone (closed or replaced) has run to its end;
        // nobody waits for its answer any more.
        const auto alive = weak.lock();
        if (alive && alive->page == page)
            reply(answer_text(answer, id));
    };
    m_state->dispatcher.dispatch_message(text, std::move(source), std::move(sink), where);
}

void PageCalls::open_in_browser(std::string_view url, Page page) const
{
    Call call;
    call.command = "plugin:opener|open_url";
    call.args = Json { { "url", std::string(url) } };
    call.source = source_of(page);
    m_state->dispatcher.dispatch_for_page(std::move(call), [](const Answer&) {});
}

} // namespace varnholt
