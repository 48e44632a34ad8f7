#pragma once

#include "host/dispatch/CommandArgs.h"
#include "host/dispatch/Json.h"
#include "host/dispatch/ModuleScope.h"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace varnholt {

// A command's body. It runs on the host's worker pool, decodes its arguments
// through CommandArgs, and either returns its JSON result (null for nothing)
// or throws CommandFailure with the message the page receives.
using CommandHandler = std::function<Json(const CommandArgs&)>;

// A host module, registered under its name (`opener`, `sql`, `vault`).
class CommandModule {
public:
    virtual ~CommandModule() = default;

    virtual std::string_view name() const = 0;
    // The commands this module serves (the text after "|"); the program's grant
    // is built from them.
    virtual std::vector<std::string_view> commands() const = 0;
    // The handler of `command` (the text after "|"), or an empty function when
    // this module does not serve it. Called on the UI thread; must not block.
    virtual CommandHandler handler(std::string_view command) const = 0;
    // What the program's grant lets its commands reach (CommandArgs::scope()).
    virtual std::shared_ptr<const ModuleScope> grant_scope() const { return nullptr; }
    // Whether a call may wait for long outside the host (a busy database, a
    // keyring prompt): such a module gets workers and a bound of its own.
    virtual bool calls_may_park() const { return false; }
    // Cuts parked calls short and refuses later ones, so that closing the
    // program waits on none of them. Called from any thread.
    virtual void interrupt() { }
};

} // namespace varnholt
