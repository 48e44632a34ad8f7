#pragma once

#include <stdexcept>
#include <string>

namespace varnholt {

// A command's failure. Its message is the bare string the page receives, so
// build it with the functions of BridgeErrors.h or the module's own error text.
class CommandFailure : public std::runtime_error {
public:
    explicit CommandFailure(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

} // namespace varnholt
