#pragma once

// The JSON shapes of the API's records, members in camel case.

#include "devbackend/src/Store.h"

#include <nlohmann/json.hpp>

namespace varnholt::devbackend {

using Json = nlohmann::ordered_json;

Json to_json(const User& user);
Json to_json(const Org& org);
Json to_json(const Connection& connection);
Json to_json(const Job& job);
Json to_json(const SyncError& error);
Json to_json(const Summary& summary);

template<typename Record>
Json to_json_array(const std::vector<Record>& records)
{
    Json out = Json::array();
    for (const auto& r : records)
        out.push_back(to_json(r));
    return out;
}

} // namespace varnholt::devbackend
