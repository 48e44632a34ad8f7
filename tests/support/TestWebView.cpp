/*
 * Drives a WebKitGTK view from a test that runs on the main thread. Pages stored with serve_page()
 * are answered from memory by the handler of the varnholt scheme, which is registered once on the
 * shared context. Loads and scripts are asynchronous: each starts its work, then turns the main
 * loop in spin_until() until a callback sets a flag. A load also names the one address that
 * on_decide_policy() will let through, and other navigations end up in the refused list.
 */
#include "tests/support/TestWebView.h"

#include <memory>
#include <stdexcept>

namespace varnholt::testing {

namespace {

std::map<std::string, std::string>& pages()
{
    static std::map<std::string, std::string> served;
    return served;
}

void serve(WebKitURISchemeRequest* request, gpointer)
{
    auto it = pages().find(webkit_uri_scheme_request_get_path(request));
    if (it == pages().end()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such test page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream owns its own copy of the page and frees it with g_free, so a later serve_page()
    // for the same path can't change bytes that WebKit is still reading.
    GInputStream* stream
        = g_memory_input_stream_new_from_data(g_strdup(it->second.c_str()), gssize(it->second.size()), g_free);
    webkit_uri_scheme_request_finish(request, stream, gint64(it->second.size()), "text/html");
    g_object_unref(stream);
}

} // namespace

WebKitWebContext* test_web_context()
{
    static WebKitWebContext* context = [] {
        WebKitWebContext* made = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(made, "varnholt", serve, nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(
            webkit_web_context_get_security_manager(made), "varnholt");
        return made;
    }();
    return context;
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The loop sleeps until a source is ready, so an answer posted to it runs
    // at once (sleeping a fixed time between idle polls added up to that
    // time to every round trip); the tick re-checks conditions that other
    // threads change without waking the loop.
    const guint tick = g_timeout_add(
        2, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = true;
    // The condition is asked before the clock, so one that already holds succeeds even with a
    // limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            met = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return met;
}

void spin_for(std::chrono::milliseconds period)
{
    auto deadline = std::chrono::steady_clock::now() + period;
    // The extra second keeps the limit of spin_until() behind the condition: for 20 ms the
    // condition holds after 20 ms, while the limit is 1020 ms.
    spin_until([&] { return std::chrono::steady_clock::now() > deadline; }, period + std::chrono::seconds(1));
}

void post_to_main_context(std::function<void()> task)
{
    // When the calling thread owns the default context, GLib runs the task before this returns;
    // from another thread, while the loop runs, it is queued. The heap copy keeps the task alive
    // until then, and the destroy callback deletes it after the run.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void serve_page(const std::string& path, const std::string& html)
{
    pages()[path] = html;
}

TestWebView::TestWebView()
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(m_window), 800, 600);
    m_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(test_web_context()));
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    gtk_widget_show_all(m_window);
}

TestWebView::~TestWebView()
{
    // The handlers hold a plain pointer to this object, so they go first: the view may emit
    // signals while the window is destroyed, or live on if something else holds a reference. The
    // short spin afterwards lets pending teardown work run before the next test step.
    g_signal_handlers_disconnect_by_data(m_view, this);
    gtk_widget_destroy(m_window);
    spin_for(std::chrono::milliseconds(20));
}

gboolean TestWebView::on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    // The remaining types, navigation and new window, both carry a navigation decision, which the
    // cast below relies on.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* self = static_cast<TestWebView*>(data);
    WebKitNavigationAction* action
        = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The permission is used up by its first match. After load() of a page, a link in it to that
    // same address is recorded and refused. Returning FALSE leaves the decision to WebKit's
    // default handling.
    if (self->m_expected == uri) {
        self->m_expected.clear();
        return FALSE;
    }
    self->m_refused.emplace_back(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void TestWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_FINISHED)
        static_cast<TestWebView*>(data)->m_loaded = true;
}

void TestWebView::wait_for_load()
{
    if (!spin_until([this] { return m_loaded; }))
        throw std::runtime_error("page did not load");
}

void TestWebView::load(const std::string& url)
{
    // Both members are set before the load starts: a flag left true by the previous page would end
    // the wait at once, and an address not announced would be refused.
    m_loaded = false;
    m_expected = url;
    webkit_web_view_load_uri(m_view, url.c_str());
    wait_for_load();
}

void TestWebView::load_html(const std::string& html, const std::string& base_url)
{
    m_loaded = false;
    m_expected = base_url;
    webkit_web_view_load_html(m_view, html.c_str(), base_url.c_str());
    wait_for_load();
}

void TestWebView::reload()
{
    m_loaded = false;
    // The current address is announced again because the previous load has used up its permission.
    m_expected = webkit_web_view_get_uri(m_view);
    webkit_web_view_reload(m_view);
    wait_for_load();
}

nlohmann::json TestWebView::run(const std::string& body)
{
    struct Outcome {
        bool done = false;
        nlohmann::json value;
        std::string error;
    };
    // Shared with the callback, which may outlive a timed-out wait.
    auto outcome = std::make_shared<Outcome>();
    webkit_web_view_call_async_javascript_function(
        m_view, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The callback owns this heap-allocated shared_ptr and frees it on leaving, whether
            // the script succeeded or failed. If run() has already thrown on a timeout, this is
            // the last reference and the outcome goes with it.
            std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(data));
            GError* error = nullptr;
            JSCValue* value
                = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                (*out)->error = error ? error->message : "no result";
                g_clear_error(&error);
            } else {
                // A body without a return statement yields undefined, which becomes JSON null;
                // "return {a: 1}" yields an object whose member a is 1.
                char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                (*out)->value = json ? nlohmann::json::parse(json) : nlohmann::json();
                g_free(json);
                g_object_unref(value);
            }
            (*out)->done = true;
        },
        new std::shared_ptr<Outcome>(outcome));
    // The lambda above runs from the main loop on this same thread, so the outcome needs no lock.
    if (!spin_until([&] { return outcome->done; }))
        throw std::runtime_error("script did not finish: " + body);
    if (!outcome->error.empty())
        throw std::runtime_error("script failed: " + outcome->error + "\n" + body);
    return outcome->value;
}

} // namespace varnholt::testing
