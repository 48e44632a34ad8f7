#pragma once

#include "host/dispatch/CallLane.h"
#include "host/dispatch/CallSource.h"
#include "host/dispatch/CommandGrant.h"
#include "host/dispatch/Json.h"
#include "host/dispatch/LaunchKey.h"
#include "host/dispatch/ModuleRegistry.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace varnholt {

// One call as the platform received it from a page.
struct Call {
    std::string command;
    Json args = Json::object();
    std::string key;
    CallSource source;
};

// The single answer of a call: a result, or an error value (always a string
// in this program).
struct Answer {
    Answer() = default;
    Answer(bool answered_ok, Json answered)
        : ok(answered_ok)
        , value(std::move(answered))
    {
    }

    bool ok = false;
    Json value;
    // What the value was charged to (CommandArgs::hold_until_answered),
    // given back once the sink has had the value and it is gone.
    std::shared_ptr<const void> hold;
};

// Where a call's sink receives its answer: on the UI thread, through the
// poster, or on whichever thread has it (a worker, or the calling thread for
// an answer known at once), for a transport that can write from any thread
// and so spares every answer a wait for the UI thread.
enum class AnswerThread { ui, any };

// Carries calls from pages to the modules. Everything up to the routing runs
// on the calling thread without waiting; the command itself runs on the
// worker pool, and each answer is handed to `post_to_ui`, which the platform
// uses to bring it back to its UI thread, where the call's sink receives it
// (unless the call asked for AnswerThread::any). Answers therefore arrive in
// the order the commands finish. Calls may come from several threads at once.
class Dispatcher {
public:
    using AnswerSink = std::function<void(const Answer&)>;
    // Runs the task on the UI thread, later; called from any thread.
    using UiPoster = std::function<void(std::function<void()>)>;

    // The registry must outlive the dispatcher and hold its modules before
    // it is made: destroying the dispatcher finishes every running command
    // first. `pool` and `bounds` apply to each lane: one for each module whose
    // calls may park, and one for all the rest.
    Dispatcher(const ModuleRegistry& modules, CommandGrant grant, LaunchKey key, UiPoster post_to_ui,
        WorkerPool::Limits pool = {}, CallBounds bounds = {});

    // Returns false, and never calls `sink`, when the call lacks the launch
    // key; otherwise `sink` receives exactly one answer through the poster.
    bool dispatch(Call call, AnswerSink sink);
    // The same for a page's message text, as the platform received it from
    // `source`. A text that cannot be read at all is answered with why. A
    // remote page was never given the key: its message's key is not looked
    // at, and `sink` always receives one answer.
    bool dispatch_message(
        std::string_view text, CallSource source, AnswerSink sink, AnswerThread where = AnswerThread::ui);

    // A call the host makes itself on behalf of the page that `call.source`
    // names (a new window it asked for): no key, the same grant.
    void dispatch_for_page(Call call, AnswerSink sink);

    const LaunchKey& launch_key() const { return m_key; }

    // For when the window has gone: commands not yet started are dropped
    // (their pages can no longer see an answer, and nothing should open a
    // browser or prompt for the keyring now), every module cuts its parked
    // calls short, running ones finish, and later calls are not run.
    void close();

private:
    void answer(AnswerThread where, AnswerSink sink, Answer answer);
    // Everything after the key check.
    void route(Call call, AnswerSink sink, AnswerThread where);
    CallLane& lane_of(const CommandModule& module);

    const ModuleRegistry& m_modules;
    const CommandGrant m_grant;
    const LaunchKey m_key;
    UiPoster m_post_to_ui;
    // Last, so their threads are joined before anything they use goes away.
    // A module whose calls may park (a busy database file) has a lane of its
    // own; the others share one and keep their workers and room beside it.
    std::map<const CommandModule*, std::unique_ptr<CallLane>> m_parking_lanes;
    CallLane m_shared_lane;
};

} // namespace varnholt
