#pragma once

#include "cache/bridge/Connection.h"
#include "host/dispatch/Json.h"

#include <string>

namespace varnholt {

// Runs `query` once with `values` bound and answers [rows changed, last
// insert id]; rows it returns are discarded. Throws SqlFailure.
Json run_execute(Connection& connection, const std::string& query, const Json& values);
// Runs `query` once with `values` bound and answers its rows as objects.
// Throws SqlFailure.
Json run_select(Connection& connection, const std::string& query, const Json& values);

} // namespace varnholt
