#pragma once

#include <windows.h>

#include <objbase.h>

namespace varnholt::platform {

// The calling thread inside a single-threaded COM apartment for this object's
// life: the web-view runtime and shell handlers are COM objects and expect
// one. Joined only if the thread was not in another kind of apartment
// already; a join is always balanced.
class ComApartment {
public:
    ComApartment()
        : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))
    {
    }
    ~ComApartment()
    {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    // S_OK or S_FALSE when the thread is in the apartment; otherwise why not
    // (RPC_E_CHANGED_MODE: it already lives in a multi-threaded one).
    HRESULT result() const { return m_result; }

private:
    HRESULT m_result;
};

} // namespace varnholt::platform
