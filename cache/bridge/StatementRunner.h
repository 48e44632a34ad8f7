#pragma once

#include "cache/bridge/AnswerBudget.h"
#include "cache/bridge/Connection.h"
#include "cache/bridge/SqlLimits.h"
#include "host/dispatch/Json.h"

#include <cstddef>
#include <string>

namespace varnholt {

// Runs `query` once with `values` bound and answers [rows changed, last
// insert id]; rows it returns are discarded. Throws SqlFailure.
Json run_execute(Connection& connection, const std::string& query, const Json& values);
// Bounds on one `select` answer, which the host holds whole before sending.
inline constexpr std::size_t kMaxSelectRows = 10'000;
inline constexpr std::size_t kMaxSelectBytes = sql_limits::kMaxSelectBytes;

// Runs `query` once with `values` bound and answers its rows as objects,
// measured as the JSON that is sent. Throws SqlFailure, also when the rows
// pass the bounds above or the answer finds no room in `share`, which the
// caller keeps until the answer has gone.
Json run_select(Connection& connection, const std::string& query, const Json& values, AnswerBudget::Share& share);

} // namespace varnholt
