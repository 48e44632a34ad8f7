#include "cache/bridge/SqlLimits.h"
#include "cache/bridge/tests/SqlModuleFixture.h"

#include <malloc.h>

namespace varnholt::testing {
namespace {

using AnswerMemoryTest = SqlModuleFixture;

// 10,000 rows of 84 empty strings: under 7 MB as sent, over 100 MB as held.
std::string wide_empty_select()
{
    std::string query = "select ";
    for (int column = 0; column < 84; ++column)
        query += std::string(column ? ", " : "") + "'' c" + std::to_string(column);
    return query + " from n";
}

// An answer is charged as it is held, and stays charged until it has gone
// (its arguments, which carry the charge, go after the answer is sent).
TEST_F(AnswerMemoryTest, AnAnswerIsChargedAsHeldUntilItHasGone)
{
    load();
    execute("create table n (i)");
    execute(
        "insert into n with recursive c(i) as (select 1 union all select i + 1 from c limit 10000) select i from c");
    const Json select_args { { "db", kDb }, { "query", wide_empty_select() }, { "values", Json::array() } };
    const CommandHandler select = module->handler("select");

    const auto refusal = [&] {
        try {
            return "answered " + std::to_string(call("select", select_args).size()) + " rows";
        } catch (const CommandFailure& error) {
            return std::string(error.what());
        }
    };

    const std::size_t before = mallinfo2().uordblks;
    auto first_args = std::make_unique<CommandArgs>("select", select_args);
    Json first = select(*first_args);
    const std::size_t held = mallinfo2().uordblks - before;
    ASSERT_EQ(first.size(), 10000u);
    EXPECT_LT(first.dump().size(), 7'500'000u);
    // Three such answers pass the bound as they are held, though not as sent.
    EXPECT_GT(3 * held, sql_limits::kMaxAnswerBytesInFlight);
    CommandArgs second_args("select", select_args);
    Json second = select(second_args);
    EXPECT_EQ(refusal(), "busy: the answers being built pass 268435456 bytes; try again");

    first = nullptr;
    first_args.reset();
    EXPECT_EQ(refusal(), "answered 10000 rows");
}

} // namespace
} // namespace varnholt::testing
