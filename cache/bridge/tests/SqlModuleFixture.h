#pragma once

#include "cache/bridge/SqlModule.h"
#include "cache/bridge/Utf8Path.h"
#include "host/dispatch/CommandFailure.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace varnholt::testing {

// The module over a configuration directory that does not exist yet.
class SqlModuleFixture : public ::testing::Test {
protected:
    static constexpr const char* kDb = "sqlite:varnholt.db";

    Json call(const std::string& command, Json args) const
    {
        CommandHandler handler = module->handler(command);
        if (!handler)
            throw std::logic_error("no handler for " + command);
        return handler(CommandArgs(command, std::move(args)));
    }

    // The failure message of a call that must fail.
    std::string failure(const std::string& command, Json args) const
    {
        try {
            Json answer = call(command, std::move(args));
            ADD_FAILURE() << command << " answered " << answer.dump();
        } catch (const CommandFailure& error) {
            return error.what();
        }
        return {};
    }

    Json execute(const std::string& query, Json values = Json::array(), const std::string& db = kDb) const
    {
        return call("execute", { { "db", db }, { "query", query }, { "values", std::move(values) } });
    }
    Json select(const std::string& query, Json values = Json::array(), const std::string& db = kDb) const
    {
        return call("select", { { "db", db }, { "query", query }, { "values", std::move(values) } });
    }
    Json load(const std::string& db = kDb) const { return call("load", { { "db", db } }); }

    TempDir temp { "varnholt-sql" };
    // A folder outside ASCII, as a user's profile folder may be: every path
    // the module builds must keep it.
    std::filesystem::path config_dir = temp.path() / u8"cönfig" / "com.varnholt.desktop";
    std::unique_ptr<CommandModule> module = make_sql_module([dir = config_dir] { return dir; }, PoolSettings {});
};

} // namespace varnholt::testing
