#pragma once

#include "host/dispatch/Json.h"
#include "host/dispatch/ModuleScope.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt {

// The argument object of one call, decoded the way the page's commands expect:
// each accessor reads one named member and throws CommandFailure with the
// bridge's argument error when it is missing or of the wrong type. Commands
// call the accessors in the order their arguments are declared, so the first
// bad argument is the one reported.
class CommandArgs {
public:
    // `command` is the command's own name (`load`, `open_url`), as the
    // argument errors show it. A JSON array payload stands for the raw bytes
    // payload a page sends when it passes a buffer or array in place of an object.
    CommandArgs(std::string command, Json payload);
    // With the grant's scope of the command's module (absent when it has none).
    CommandArgs(std::string command, Json payload, std::shared_ptr<const ModuleScope> scope);

    const std::string& command() const { return m_command; }
    const Json& payload() const { return m_payload; }
    // The module's scope from the grant, or nullptr: a module that needs one
    // refuses every call without it.
    const ModuleScope* scope() const { return m_scope.get(); }

    // The required members are answered in place: they live as long as
    // this object, and a command reads large ones (a statement's values)
    // without copying them.
    const std::string& required_string(std::string_view key) const;
    // Absent or null gives nullopt.
    std::optional<std::string> optional_string(std::string_view key) const;
    // A required JSON array (for example `values`), unchanged.
    const Json& required_array(std::string_view key) const;

    // Keeps `hold` (a share of a memory budget that the command's result is
    // charged to) until the result has been answered and is gone.
    void hold_until_answered(std::shared_ptr<const void> hold) const { m_hold = std::move(hold); }
    std::shared_ptr<const void> release_hold() { return std::move(m_hold); }

private:
    // The member, or nullptr when absent; throws for a bytes payload.
    const Json* member(std::string_view key) const;
    [[noreturn]] void fail_type(std::string_view key, const Json& found, std::string_view wanted) const;

    std::string m_command;
    Json m_payload;
    std::shared_ptr<const ModuleScope> m_scope;
    mutable std::shared_ptr<const void> m_hold;
};

// How the JSON decoder names a value it did not expect: "integer `3`",
// "string \"x\"", "null", "sequence", "map", and so on.
std::string describe_unexpected(const Json& value);

} // namespace varnholt
