#include "cache/bridge/SqlModule.h"

#include "cache/bridge/SqlDatabases.h"
#include "cache/bridge/SqlErrors.h"
#include "cache/bridge/SqlLimits.h"
#include "host/dispatch/CommandFailure.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace varnholt {
namespace {

// The one place where the module's own failures become the bridge's.
CommandHandler at_boundary(CommandHandler handler)
{
    if (!handler)
        return handler;
    return [handler = std::move(handler)](const CommandArgs& args) -> Json {
        try {
            return handler(args);
        } catch (const SqlFailure& failure) {
            throw CommandFailure(failure.what());
        }
    };
}

class SqlModule final : public CommandModule {
public:
    SqlModule(std::function<std::filesystem::path()> config_dir, PoolSettings settings,
        std::chrono::milliseconds reap_interval)
        : m_databases(std::make_shared<SqlDatabases>(std::move(config_dir), settings))
        , m_janitor([databases = m_databases, reap_interval, idle_timeout = settings.idle_timeout, this] {
            std::unique_lock lock(m_janitor_mutex);
            while (!m_stopping) {
                // Asleep until the first idle connection comes due. With none
                // idle, a connection given back later comes due no sooner than
                // the idle time from now. (One that reaches its lifetime while
                // idle may close up to that much late; it is never used again.)
                const auto due = databases->reap_idle();
                const auto wake = due.value_or(Connection::Clock::now() + std::max(reap_interval, idle_timeout));
                m_janitor_wakeup.wait_until(lock, wake, [this] { return m_stopping; });
            }
        })
    {
    }

    ~SqlModule() override
    {
        {
            std::lock_guard lock(m_janitor_mutex);
            m_stopping = true;
        }
        m_janitor_wakeup.notify_one();
        m_janitor.join();
        // Commands still in flight keep the databases alive and finish first.
        m_databases->close(std::nullopt);
    }

    std::string_view name() const override { return "sql"; }
    std::vector<std::string_view> commands() const override { return { "load", "execute", "select", "close" }; }

    CommandHandler handler(std::string_view command) const override { return at_boundary(module_handler(command)); }

    // A statement may wait for a busy file or run up to its time bound.
    bool calls_may_park() const override { return true; }
    void interrupt() override { m_databases->interrupt(); }

private:
    CommandHandler module_handler(std::string_view command) const
    {
        // Handlers share the databases, so one still running at exit is safe.
        const std::shared_ptr<SqlDatabases> databases = m_databases;
        if (command == "load")
            return [databases](const CommandArgs& args) -> Json { return databases->load(args.required_string("db")); };
        if (command == "execute")
            return [databases](const CommandArgs& args) -> Json {
                const std::string& db = args.required_string("db");
                const std::string& query = args.required_string("query");
                return databases->execute(db, query, args.required_array("values"));
            };
        if (command == "select")
            return [databases](const CommandArgs& args) -> Json {
                const std::string& db = args.required_string("db");
                const std::string& query = args.required_string("query");
                // Held until the answer has been sent, not only built.
                auto share = std::make_shared<AnswerBudget::Share>(databases->answers());
                Json rows = databases->select(db, query, args.required_array("values"), *share);
                args.hold_until_answered(std::move(share));
                return rows;
            };
        if (command == "close")
            return [databases](const CommandArgs& args) -> Json {
                databases->close(args.optional_string("db"));
                return true;
            };
        return {};
    }

    std::shared_ptr<SqlDatabases> m_databases;
    // A plain flag and condition variable, not a stop token: the stop token's
    // wait under mingw's libstdc++ could miss its wake-up and hang the join.
    std::mutex m_janitor_mutex;
    std::condition_variable m_janitor_wakeup;
    bool m_stopping = false;
    // Last member: it starts after, and stops before, everything it uses.
    std::thread m_janitor;
};

} // namespace

std::unique_ptr<CommandModule> make_sql_module(
    std::function<std::filesystem::path()> config_dir, PoolSettings settings, std::chrono::milliseconds reap_interval)
{
    // The process-wide heap bound comes with the module, so every program
    // that serves `sql` (the fuzz target included) runs under it.
    sql_limits::apply_process_limits();
    return std::make_unique<SqlModule>(std::move(config_dir), settings, reap_interval);
}

} // namespace varnholt
