#pragma once

#include <wrl/client.h>

namespace varnholt::platform {

// Takes over the one reference a newly made object comes with. mingw-w64's
// ComPtr::Attach adds a reference of its own, so an object handed to it is
// never freed.
template<typename Interface>
Microsoft::WRL::ComPtr<Interface> adopt(Interface* fresh)
{
    Microsoft::WRL::ComPtr<Interface> owner;
    *owner.GetAddressOf() = fresh;
    return owner;
}

} // namespace varnholt::platform
