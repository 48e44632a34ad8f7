#pragma once

#include "host/dispatch/CallSource.h"
#include "host/dispatch/GlobPattern.h"

#include <optional>
#include <vector>

namespace varnholt {

// One grant of one command: to local pages, or to remote pages whose address
// matches `remote_url`; held by windows or web views whose labels match.
struct GrantEntry {
    enum class Origin { Local, Remote };

    Origin origin = Origin::Local;
    std::optional<GlobPattern> remote_url;
    std::vector<GlobPattern> window_labels;
    std::vector<GlobPattern> webview_labels;

    static GrantEntry local(std::vector<GlobPattern> windows);

    bool admits(const CallSource& source) const;
};

} // namespace varnholt
