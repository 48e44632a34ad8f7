#include "cache/bridge/StatementCache.h"

#include <gtest/gtest.h>

namespace varnholt {
namespace {

TEST(StatementCache, EvictsTheLeastRecentlyUsed)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    SqlitePtr db(raw);
    auto prepare = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db.get(), sql, -1, &statement, nullptr);
        return StatementPtr(statement);
    };

    StatementCache cache(2);
    cache.insert("select 1", prepare("select 1"));
    cache.insert("select 2", prepare("select 2"));
    EXPECT_NE(cache.find("select 1"), nullptr); // now the most recent
    cache.insert("select 3", prepare("select 3"));

    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.find("select 2"), nullptr);
    EXPECT_NE(cache.find("select 1"), nullptr);
    EXPECT_NE(cache.find("select 3"), nullptr);
    EXPECT_EQ(cache.find("select 3 "), nullptr); // exact text only
}

} // namespace
} // namespace varnholt
