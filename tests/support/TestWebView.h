#pragma once

#include "host/dispatch/Json.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace varnholt::testing {

// Runs the default main context until `done` holds or `limit` passes.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Runs the default main context for `period`.
void spin_for(std::chrono::milliseconds period);

// Runs `task` on the default main context, as the host's shell does with
// answers; callable from any thread.
void post_to_main_context(std::function<void()> task);

// The context of every TestWebView; set it up before the first one is made.
WebKitWebContext* test_web_context();

// Test pages served at varnholt://localhost/<path>.
void serve_page(const std::string& path, const std::string& html);

// A shown window with one web view of the test context. Navigations away from
// the test scheme are recorded and refused, so nothing reaches the network.
class TestWebView {
public:
    TestWebView();
    ~TestWebView();
    TestWebView(const TestWebView&) = delete;
    TestWebView& operator=(const TestWebView&) = delete;

    WebKitWebView* view() const { return m_view; }

    void load(const std::string& url);
    // Shows `html` as if it had been loaded from `base_url`. Only these
    // explicit loads are let through; every navigation the page starts is
    // recorded and refused.
    void load_html(const std::string& html, const std::string& base_url);
    void reload();
    // Runs `body` as an async function in the page and returns its result as
    // JSON (undefined reads as null; members compare in any order). Loads and
    // scripts that fail or take over ten seconds throw.
    nlohmann::json run(const std::string& body);

    const std::vector<std::string>& refused_navigations() const { return m_refused; }

private:
    void wait_for_load();
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);

    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    bool m_loaded = false;
    std::string m_expected;
    std::vector<std::string> m_refused;
};

} // namespace varnholt::testing
