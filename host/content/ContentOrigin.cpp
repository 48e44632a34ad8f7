#include "host/content/ContentOrigin.h"

namespace varnholt {

bool is_content_origin(std::string_view address)
{
    // Web views give addresses in their normal form (lower-case scheme and
    // host, no default port), so the origin must end where the address's
    // path, query or fragment begins: another port, a user part or a longer
    // host all differ right there.
    if (!address.starts_with(kContentOrigin))
        return false;
    const std::string_view rest = address.substr(kContentOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

} // namespace varnholt
