/*
 * Reads a command's arguments out of its JSON payload and builds the error when one does not fit.
 * The accessors share one lookup, which first settles the shape of the whole payload, and then
 * check the type of the member it found. A mismatch leaves as a CommandFailure built from the
 * command, the key, a description of the value found and the type wanted.
 */
#include "host/dispatch/CommandArgs.h"

#include "host/dispatch/BridgeErrors.h"
#include "host/dispatch/CommandFailure.h"

#include <cmath>
#include <sstream>

namespace varnholt {

CommandArgs::CommandArgs(std::string command, Json payload)
    : m_command(std::move(command))
    , m_payload(std::move(payload))
{
}

CommandArgs::CommandArgs(std::string command, Json payload, std::shared_ptr<const ModuleScope> scope)
    : m_command(std::move(command))
    , m_payload(std::move(payload))
    , m_scope(std::move(scope))
{
}

const Json* CommandArgs::member(std::string_view key) const
{
    if (m_payload.is_array() || m_payload.is_binary())
        throw CommandFailure(bridge_errors::bytes_payload(m_command, key));
    // A null or scalar payload has no members, so a required key is reported as missing and an
    // optional one reads as absent.
    if (!m_payload.is_object())
        return nullptr;
    auto it = m_payload.find(std::string(key));
    return it == m_payload.end() ? nullptr : &*it;
}

void CommandArgs::fail_type(std::string_view key, const Json& found, std::string_view wanted) const
{
    throw CommandFailure(
        bridge_errors::invalid_args(m_command, key, bridge_errors::invalid_type(describe_unexpected(found), wanted)));
}

const std::string& CommandArgs::required_string(std::string_view key) const
{
    const Json* value = member(key);
    if (!value)
        throw CommandFailure(bridge_errors::missing_required_key(m_command, key));
    // A null that is present counts as the wrong type here, not as missing; only optional_string
    // treats the two alike.
    if (!value->is_string())
        fail_type(key, *value, "a string");
    return value->get_ref<const std::string&>();
}

std::optional<std::string> CommandArgs::optional_string(std::string_view key) const
{
    const Json* value = member(key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        fail_type(key, *value, "a string");
    return value->get<std::string>();
}

const Json& CommandArgs::required_array(std::string_view key) const
{
    const Json* value = member(key);
    if (!value)
        throw CommandFailure(bridge_errors::missing_required_key(m_command, key));
    if (!value->is_array())
        fail_type(key, *value, "a sequence");
    return *value;
}

std::string describe_unexpected(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: {
        double number = value.get<double>();
        // A non-finite number dumps as `null`; the isfinite check below keeps that from turning
        // into `null.0`.
        std::string text = value.dump();
        // The decoder always shows a decimal point for a floating-point value.
        if (std::isfinite(number) && text.find_first_of(".eE") == std::string::npos)
            text += ".0";
        return "floating point `" + text + "`";
    }
    case Json::value_t::string:
        // dump() supplies the quotes and escapes, so the text x is described as string "x".
        return "string " + value.dump();
    case Json::value_t::array:
    case Json::value_t::binary:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::discarded:
        break;
    }
    return "unknown value";
}

} // namespace varnholt
