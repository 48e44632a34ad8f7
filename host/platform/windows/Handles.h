#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace varnholt::platform {

// The system's handles of the platform, each freed by its owner with the
// one call that frees it, never by hand.
template<auto Free>
struct FreeHandle {
    template<typename Handle>
    void operator()(Handle handle) const noexcept
    {
        Free(handle);
    }
};

template<typename Handle, auto Free>
using HandleOwner = std::unique_ptr<std::remove_pointer_t<Handle>, FreeHandle<Free>>;

using IconOwner = HandleOwner<HICON, DestroyIcon>;
using BitmapOwner = HandleOwner<HBITMAP, DeleteObject>;
using WindowOwner = HandleOwner<HWND, DestroyWindow>;
// What the system allocated for the caller with LocalAlloc.
using LocalOwner = HandleOwner<void*, LocalFree>;

} // namespace varnholt::platform
