#pragma once

#include "host/platform/windows/ComAdopt.h"

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

namespace varnholt::platform {

template<typename Interface, typename Method = decltype(&Interface::Invoke)>
class ComHandler;

// COM objects are freed by their own Release, never through an interface
// pointer, so the interfaces have no virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// One of the web view's handler interfaces (a single `Invoke`), served by a
// function. The web view holds handlers by reference count, so they are made
// on the heap and free themselves at the last Release.
template<typename Interface, typename... Args>
class ComHandler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;

    ComHandler(const IID& iid, Function function)
        : m_iid(iid)
        , m_function(std::move(function))
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, m_iid) || IsEqualIID(iid, IID_IUnknown)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_function(args...); }

private:
    ~ComHandler() = default;

    const IID& m_iid;
    Function m_function;
    std::atomic<ULONG> m_references { 1 };
};
#pragma GCC diagnostic pop

// A new handler; the web view takes its own reference when given it.
template<typename Interface, typename Function>
Microsoft::WRL::ComPtr<Interface> make_handler(const IID& iid, Function&& function)
{
    return adopt<Interface>(new ComHandler<Interface>(iid, std::forward<Function>(function)));
}

} // namespace varnholt::platform
