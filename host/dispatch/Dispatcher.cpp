/*
 * Takes calls from pages, checks them and runs them on worker lanes, giving back one answer for
 * each call it accepts. A call passes the key check where one applies, then the grant, then the
 * lookup of its module and handler, and last the lane's admission by argument size; the first step
 * that fails answers at once from the calling thread. An admitted call runs its handler as a lane
 * task, and results and failures alike leave through the same answer step. Closing interrupts the
 * modules before it shuts the lanes down.
 */
#include "host/dispatch/Dispatcher.h"

#include "host/dispatch/BridgeErrors.h"
#include "host/dispatch/CommandFailure.h"
#include "host/dispatch/JsonFootprint.h"
#include "host/dispatch/PageMessage.h"

#include <stdexcept>

namespace varnholt {

namespace {

constexpr std::string_view kModulePrefix = "plugin:";

struct ModuleCommand {
    std::string_view module;
    std::string_view command;
};

// "plugin:{module}|{command}"; a prefixed name without "|" is neither form and
// can only fail the grant.
std::optional<ModuleCommand> split_module_command(std::string_view name)
{
    if (!name.starts_with(kModulePrefix))
        return std::nullopt;
    std::string_view rest = name.substr(kModulePrefix.size());
    // The first bar splits the name: "plugin:sql|load" gives "sql" and "load", and any later bar
    // stays in the command.
    size_t bar = rest.find('|');
    if (bar == std::string_view::npos)
        return std::nullopt;
    return ModuleCommand { rest.substr(0, bar), rest.substr(bar + 1) };
}

} // namespace

Dispatcher::Dispatcher(const ModuleRegistry& modules, CommandGrant grant, LaunchKey key, UiPoster post_to_ui,
    WorkerPool::Limits pool, CallBounds bounds)
    : m_modules(modules)
    , m_grant(std::move(grant))
    , m_key(std::move(key))
    , m_post_to_ui(std::move(post_to_ui))
    , m_shared_lane(pool, bounds)
{
    for (const auto& module : m_modules.modules())
        if (module->calls_may_park())
            m_parking_lanes.emplace(module.get(), std::make_unique<CallLane>(pool, bounds));
    // Each lane may fill its own byte bound, so the worst case is their sum: two parking modules
    // make three lanes, hence three times `bounds.bytes`.
    if ((m_parking_lanes.size() + 1) * bounds.bytes > kMaxArgumentBytesInFlight)
        throw std::logic_error("the dispatcher's lanes could hold more arguments than the host's memory bound counts");
}

void Dispatcher::close()
{
    // Modules come first, so that a parked call is already cut short when its lane is shut down.
    for (const auto& module : m_modules.modules())
        module->interrupt();
    for (auto& [module, lane] : m_parking_lanes)
        lane->shutdown();
    m_shared_lane.shutdown();
}

CallLane& Dispatcher::lane_of(const CommandModule& module)
{
    const auto own = m_parking_lanes.find(&module);
    return own == m_parking_lanes.end() ? m_shared_lane : *own->second;
}

void Dispatcher::answer(AnswerThread where, AnswerSink sink, Answer result)
{
    if (where == AnswerThread::any) {
        sink(result);
        // Members are destroyed in reverse order, which would give `hold` back while the value it
        // accounts for still existed; clearing the value first prevents that.
        result.value = nullptr;
        return;
    }
    m_post_to_ui([sink = std::move(sink), result = std::move(result)]() mutable {
        sink(result);
        // The value goes before what it was charged to.
        result.value = nullptr;
    });
}

bool Dispatcher::dispatch_message(std::string_view text, CallSource source, AnswerSink sink, AnswerThread where)
{
    PageMessage message = read_page_message(text);
    // Text that cannot be read yields no key to check, so it is answered before the key test,
    // whatever its source.
    if (!message.parts) {
        answer(where, std::move(sink), { false, std::move(*message.error) });
        return true;
    }
    PageMessage::Parts& parts = *message.parts;
    // The key test precedes the missing-command answer, so a local page without the key gets no
    // answer at all.
    if (source.local && !m_key.matches(parts.key))
        return false;
    if (parts.command_missing)
        answer(where, std::move(sink), { false, bridge_errors::message_without_command() });
    else
        route({ std::move(parts.command), std::move(parts.args), std::move(parts.key), std::move(source) },
            std::move(sink), where);
    return true;
}

bool Dispatcher::dispatch(Call call, AnswerSink sink)
{
    // Unlike dispatch_message, this asks for the key even when the source is remote.
    if (!m_key.matches(call.key))
        return false;
    route(std::move(call), std::move(sink), AnswerThread::ui);
    return true;
}

void Dispatcher::dispatch_for_page(Call call, AnswerSink sink)
{
    route(std::move(call), std::move(sink), AnswerThread::ui);
}

void Dispatcher::route(Call call, AnswerSink sink, AnswerThread where)
{
    const std::string& name = call.command;
    bool prefixed = name.starts_with(kModulePrefix);
    // The program grants no application commands, so only a remote page's
    // unprefixed call needs the grant to refuse it.
    if ((prefixed || !call.source.local) && !m_grant.admits(name, call.source)) {
        answer(where, std::move(sink), { false, bridge_errors::not_allowed_by_acl(name) });
        return;
    }

    auto target = split_module_command(name);
    if (!target) {
        // The application's own command handler serves nothing.
        answer(where, std::move(sink), { false, bridge_errors::not_found(name) });
        return;
    }
    // The name can pass the grant and still find no module, or a module that does not serve the
    // command; both end in the same empty handler. Past the check below, `module` is therefore not
    // null.
    const CommandModule* module = m_modules.find(target->module);
    CommandHandler handler = module ? module->handler(target->command) : CommandHandler {};
    if (!handler) {
        answer(where, std::move(sink), { false, bridge_errors::not_found(target->command) });
        return;
    }

    auto scope = m_grant.scope(target->module);
    CallLane& lane = lane_of(*module);
    // The arguments as they are held now, parsed, until the call has run.
    auto ticket = lane.admit(sizeof(Json) + json_footprint::held(call.args));
    // No ticket means the lane has no room for this call. It is refused at once instead of
    // waiting, since the calling thread may be the UI thread.
    if (!ticket) {
        answer(
            where, std::move(sink), { false, bridge_errors::too_many_calls(lane.bounds().calls, lane.bounds().bytes) });
        return;
    }
    // The task owns all it needs, because `call` ends with this function. `target` only views into
    // call.command, so the command name is copied, while the arguments, scope and sink are moved.
    lane.submit(std::move(ticket),
        [this, handler = std::move(handler), command = std::string(target->command), args = std::move(call.args),
            scope = std::move(scope), sink = std::move(sink), where](CallLane::Ticket& room) mutable {
            Answer result;
            CommandArgs call_args(command, std::move(args), std::move(scope));
            try {
                result = { true, handler(call_args) };
            } catch (const CommandFailure& failure) {
                result = { false, failure.what() };
            } catch (const std::exception& unexpected) {
                // Still one answer per call, so the page's promise never hangs.
                result = { false, unexpected.what() };
            } catch (...) {
                // Nor does a throw of anything else end the process.
                result = { false, bridge_errors::unknown_failure(command) };
            }
            // Before the answer, so a page that calls again on receiving it finds
            // the room this call took.
            room.release();
            // Taken over from the arguments, which die when this task returns; a posted answer may
            // reach its sink only after that.
            result.hold = call_args.release_hold();
            answer(where, std::move(sink), std::move(result));
        });
}

} // namespace varnholt
