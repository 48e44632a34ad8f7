#include "host/platform/windows/tests/standin/StandIn.h"
#include "host/platform/windows/ComAdopt.h"
#include "host/platform/windows/Text.h"

#include "StandInDefaults.h"

#include <windows.h>

#include <commctrl.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using Microsoft::WRL::ComPtr;
using Json = nlohmann::ordered_json;

namespace standin {

namespace {

using varnholt::platform::narrow;
using varnholt::platform::widen;

LPWSTR co_task_copy(std::wstring_view text)
{
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy) {
        text.copy(copy, text.size());
        copy[text.size()] = L'\0';
    }
    return copy;
}

std::string base64(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t chunk = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0)
            | (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
}

Json rect_json(const RECT& rect)
{
    return Json { { "left", rect.left }, { "top", rect.top }, { "right", rect.right }, { "bottom", rect.bottom } };
}

// The interface an older runtime lacks, as the test asks for it
// (VARNHOLT_STANDIN_WITHHOLD names it), or none.
const IID* withheld_interface()
{
    static const IID* const withheld = []() -> const IID* {
        char name[64] {};
        GetEnvironmentVariableA("VARNHOLT_STANDIN_WITHHOLD", name, sizeof(name));
        const std::pair<std::string_view, const IID*> known[] = {
            { "ICoreWebView2_22", &IID_ICoreWebView2_22 },
            { "ICoreWebView2Controller4", &IID_ICoreWebView2Controller4 },
            { "ICoreWebView2Settings5", &IID_ICoreWebView2Settings5 },
            { "ICoreWebView2NewWindowRequestedEventArgs3", &IID_ICoreWebView2NewWindowRequestedEventArgs3 },
        };
        for (const auto& [known_name, iid] : known)
            if (known_name == name)
                return iid;
        return nullptr;
    }();
    return withheld;
}

// IUnknown over one of the SDK's interfaces (answering for each of `Iids`,
// its versions, less one that the test has the runtime withhold), counted
// and freed at the last Release like the runtime's own objects.
template<typename Base, const IID&... Iids>
class Object : public Base {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        const IID* withheld = withheld_interface();
        if (withheld && IsEqualIID(iid, *withheld)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        if ((IsEqualIID(iid, Iids) || ...) || IsEqualIID(iid, IID_IUnknown)) {
            *object = static_cast<Base*>(this);
            this->AddRef();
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

protected:
    virtual ~Object() = default;

private:
    std::atomic<ULONG> m_references { 1 };
};

// Hands out a new reference (ComPtr::CopyTo would need the compiler to know
// each interface's id).
template<typename T, typename U>
HRESULT give(const ComPtr<T>& object, U** out)
{
    *out = object.Get();
    if (*out)
        (*out)->AddRef();
    return S_OK;
}

template<typename T, typename... Args>
ComPtr<T> make(Args&&... args)
{
    return varnholt::platform::adopt<T>(new T(std::forward<Args>(args)...));
}

// What an object of a browser that has ended answers, as a closed one does.
const HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// The thread that asked for the environment: the runtime's objects are bound
// to it, and a call from any other is refused (counted, so a test sees it).
std::atomic<DWORD> g_ui_thread { 0 };
std::atomic<int> g_off_thread_calls { 0 };

bool off_ui_thread()
{
    if (GetCurrentThreadId() == g_ui_thread)
        return false;
    ++g_off_thread_calls;
    return true;
}

// Objects of the program's that outlived the runtime's last reference to
// them: the program still held one it had no use for, so they never go.
std::atomic<int> g_kept_streams { 0 };
std::atomic<int> g_kept_handlers { 0 };

// Handlers that the program registered, by token. Once the program removes
// one, or the view closes, the runtime's reference is the only one left: the
// program gave its handler away when it registered it.
template<typename Handler>
class Handlers {
public:
    void add(Handler* handler, EventRegistrationToken* token)
    {
        token->value = ++m_next;
        m_handlers[token->value] = handler;
    }
    void remove(EventRegistrationToken token)
    {
        const auto found = m_handlers.find(token.value);
        if (found == m_handlers.end())
            return;
        m_released.push_back(std::move(found->second));
        m_handlers.erase(found);
        settle();
    }
    // What Close does: every handler goes at once.
    void release_all()
    {
        for (auto& [token, handler] : m_handlers)
            m_released.push_back(std::move(handler));
        m_handlers.clear();
        settle();
    }
    template<typename... Args>
    void raise(Args... args)
    {
        ++m_raising;
        {
            // A copy: a handler may remove itself or others.
            auto handlers = m_handlers;
            for (auto& [token, handler] : handlers)
                handler->Invoke(args...);
        }
        --m_raising;
        settle();
    }
    std::size_t size() const { return m_handlers.size(); }

private:
    // Released once no call into them is under way, when the runtime's
    // Release is their last.
    void settle()
    {
        if (m_raising > 0)
            return;
        for (auto& handler : std::exchange(m_released, {}))
            if (handler.Detach()->Release() != 0)
                ++g_kept_handlers;
    }

    std::int64_t m_next = 0;
    int m_raising = 0;
    std::map<std::int64_t, ComPtr<Handler>> m_handlers;
    std::vector<ComPtr<Handler>> m_released;
};

// -- The runtime's side --------------------------------------------------

// The settings as the runtime starts them (its documentation's defaults);
// what the program puts is recorded as well.
class Settings final
    : public Object<ICoreWebView2Settings5_Defaults, IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2,
          IID_ICoreWebView2Settings3, IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5> {
public:
    explicit Settings(Json& record)
        : m_record(record)
    {
    }
#define STANDIN_SETTING(Name)                                                                                          \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override                                                          \
    {                                                                                                                  \
        return set(#Name, value);                                                                                      \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override                                                         \
    {                                                                                                                  \
        return get(#Name, value);                                                                                      \
    }
    STANDIN_SETTING(IsScriptEnabled)
    STANDIN_SETTING(IsWebMessageEnabled)
    STANDIN_SETTING(AreDefaultScriptDialogsEnabled)
    STANDIN_SETTING(IsStatusBarEnabled)
    STANDIN_SETTING(AreDevToolsEnabled)
    STANDIN_SETTING(AreDefaultContextMenusEnabled)
    STANDIN_SETTING(AreHostObjectsAllowed)
    STANDIN_SETTING(IsZoomControlEnabled)
    STANDIN_SETTING(IsBuiltInErrorPageEnabled)
    STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled)
    STANDIN_SETTING(IsPasswordAutosaveEnabled)
    STANDIN_SETTING(IsGeneralAutofillEnabled)
    STANDIN_SETTING(IsPinchZoomEnabled)
#undef STANDIN_SETTING

    bool value(const std::string& name) const
    {
        return m_values.at(name);
    }

private:
    HRESULT set(const char* name, BOOL value)
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        m_values[name] = value != FALSE;
        m_record["settings"][name] = value != FALSE;
        return S_OK;
    }
    HRESULT get(const char* name, BOOL* value)
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *value = m_values.at(name) ? TRUE : FALSE;
        return S_OK;
    }
    Json& m_record;
    // WebView2.idl: every one on but password autosave.
    std::map<std::string, bool> m_values {
        { "IsScriptEnabled", true },
        { "IsWebMessageEnabled", true },
        { "AreDefaultScriptDialogsEnabled", true },
        { "IsStatusBarEnabled", true },
        { "AreDevToolsEnabled", true },
        { "AreDefaultContextMenusEnabled", true },
        { "AreHostObjectsAllowed", true },
        { "IsZoomControlEnabled", true },
        { "IsBuiltInErrorPageEnabled", true },
        { "AreBrowserAcceleratorKeysEnabled", true },
        { "IsPasswordAutosaveEnabled", false },
        { "IsGeneralAutofillEnabled", true },
        { "IsPinchZoomEnabled", true },
    };
};

class Response final : public Object<ICoreWebView2WebResourceResponse_Defaults, IID_ICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status, std::wstring reason, std::wstring headers)
        : content(content)
        , status(status)
        , reason(std::move(reason))
        , headers(std::move(headers))
    {
    }
    // The content was the program's to hand over: once the response has
    // gone, nothing else holds it.
    ~Response() override
    {
        if (content && content.Detach()->Release() != 0)
            ++g_kept_streams;
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *value = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** value) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *value = content.Get();
        if (*value)
            (*value)->AddRef();
        return S_OK;
    }

    ComPtr<IStream> content;
    int status;
    std::wstring reason;
    std::wstring headers;
};

class Request final : public Object<ICoreWebView2WebResourceRequest_Defaults, IID_ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri)
        : m_uri(std::move(uri))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *uri = co_task_copy(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *method = co_task_copy(L"GET");
        return S_OK;
    }

private:
    std::wstring m_uri;
};

class ResourceRequested final : public Object<ICoreWebView2WebResourceRequestedEventArgs_Defaults,
                                    IID_ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceRequested(std::wstring uri)
        : m_request(make<Request>(std::move(uri)))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        return give(m_request, request);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        this->response = response;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        return give(this->response, response);
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }

    ComPtr<ICoreWebView2WebResourceResponse> response;

private:
    ComPtr<ICoreWebView2WebResourceRequest> m_request;
};

class MessageReceived final
    : public Object<ICoreWebView2WebMessageReceivedEventArgs_Defaults, IID_ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageReceived(std::wstring source, std::wstring text)
        : m_source(std::move(source))
        , m_text(std::move(text))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *source = co_task_copy(m_source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *text = co_task_copy(m_text);
        return S_OK;
    }

private:
    std::wstring m_source;
    std::wstring m_text;
};

class ProcessFailed final : public Object<ICoreWebView2ProcessFailedEventArgs2_Defaults,
                                IID_ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs2> {
public:
    ProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason)
        : m_kind(kind)
        , m_reason(reason)
    {
    }
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *kind = m_kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *reason = m_reason;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *code = m_reason == COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE ? 1 : -1073741819;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
    COREWEBVIEW2_PROCESS_FAILED_REASON m_reason;
};

// The failures the test can cause, as the runtime reports each: its kind
// and its reason. A hung page is reported again every few seconds while it
// lasts; the test repeats the order for that.
struct Failure {
    std::string_view name;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    COREWEBVIEW2_PROCESS_FAILED_REASON reason;
};
constexpr Failure kFailures[] = {
    { "page", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED },
    { "browser", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED },
    { "unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
        COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE },
    { "frame", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
        COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED },
    { "gpu", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED },
    { "utility", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED,
        COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY },
};

class FrameInfo final : public Object<ICoreWebView2FrameInfo_Defaults, IID_ICoreWebView2FrameInfo> {
public:
    explicit FrameInfo(std::wstring source)
        : m_source(std::move(source))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *name = co_task_copy(L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *source = co_task_copy(m_source);
        return S_OK;
    }

private:
    std::wstring m_source;
};

// A request for a new window, from the frame that made it (the page's own,
// or one of another origin in it), with or without the operator's gesture.
class NewWindowRequested final
    : public Object<ICoreWebView2NewWindowRequestedEventArgs3_Defaults, IID_ICoreWebView2NewWindowRequestedEventArgs,
          IID_ICoreWebView2NewWindowRequestedEventArgs2, IID_ICoreWebView2NewWindowRequestedEventArgs3> {
public:
    NewWindowRequested(std::wstring uri, std::wstring frame, bool gesture)
        : m_uri(std::move(uri))
        , m_frame(make<FrameInfo>(std::move(frame)))
        , m_gesture(gesture)
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *uri = co_task_copy(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        handled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *value = handled ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        new_window = window;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *value = m_gesture ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** frame) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        return give(m_frame, frame);
    }

    bool handled = false;
    ComPtr<ICoreWebView2> new_window;

private:
    std::wstring m_uri;
    ComPtr<ICoreWebView2FrameInfo> m_frame;
    bool m_gesture;
};

// A key pressed while the page has the focus, as the controller reports it
// before the page or the browser sees it.
class AcceleratorKeyPressed final : public Object<ICoreWebView2AcceleratorKeyPressedEventArgs_Defaults,
                                        IID_ICoreWebView2AcceleratorKeyPressedEventArgs> {
public:
    AcceleratorKeyPressed(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT virtual_key)
        : m_kind(kind)
        , m_virtual_key(virtual_key)
    {
    }
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *kind = m_kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *key = m_virtual_key;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        // Repeat count 1; bit 29, the context code, while Alt is held.
        const bool system = m_kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
            || m_kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
        *lparam = 1 | (system ? 1 << 29 : 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        handled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *value = handled ? TRUE : FALSE;
        return S_OK;
    }

    bool handled = false;

private:
    COREWEBVIEW2_KEY_EVENT_KIND m_kind;
    UINT m_virtual_key;
};

class ContextMenuItem final : public Object<ICoreWebView2ContextMenuItem_Defaults, IID_ICoreWebView2ContextMenuItem> {
public:
    explicit ContextMenuItem(std::wstring name)
        : name(std::move(name))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *value = co_task_copy(name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* kind) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *kind = name == L"separator" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                                     : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
        return S_OK;
    }

    const std::wstring name;
};

class ContextMenuItems final
    : public Object<ICoreWebView2ContextMenuItemCollection_Defaults, IID_ICoreWebView2ContextMenuItemCollection> {
public:
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *count = static_cast<UINT32>(items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** item) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        if (index >= items.size())
            return E_INVALIDARG;
        return give(items[index], item);
    }
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        if (index >= items.size())
            return E_INVALIDARG;
        items.erase(items.begin() + index);
        return S_OK;
    }

    std::vector<ComPtr<ContextMenuItem>> items;
};

class ContextMenuRequested final : public Object<ICoreWebView2ContextMenuRequestedEventArgs_Defaults,
                                       IID_ICoreWebView2ContextMenuRequestedEventArgs> {
public:
    explicit ContextMenuRequested(const std::vector<std::string>& names)
        : menu(make<ContextMenuItems>())
    {
        for (const std::string& name : names)
            menu->items.push_back(make<ContextMenuItem>(widen(name)));
    }
    HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** items) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        return give(menu, items);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        handled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *value = handled ? TRUE : FALSE;
        return S_OK;
    }

    ComPtr<ContextMenuItems> menu;
    bool handled = false;
};

// The runtime's own page menu on an editable field with a selection.
constexpr const char* kPageMenu[] = { "back", "forward", "reload", "separator", "saveAs", "print", "createQrCode",
    "share", "separator", "emoji", "undo", "redo", "cut", "copy", "paste", "pasteAndMatchStyle", "selectAll",
    "separator", "spellCheck", "webCapture", "inspectElement" };

// The runtime's filter syntax: `*` any run of characters, `?` any one, over
// the whole address.
bool wildcard_match(std::string_view pattern, std::string_view text)
{
    if (pattern.empty())
        return text.empty();
    if (pattern[0] == '*')
        return wildcard_match(pattern.substr(1), text) || (!text.empty() && wildcard_match(pattern, text.substr(1)));
    return !text.empty() && (pattern[0] == '?' || pattern[0] == text[0])
        && wildcard_match(pattern.substr(1), text.substr(1));
}

// Who asks for a resource: the page's own frame, a frame of another origin
// inside it, or a worker.
COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source_kind(const std::string& source)
{
    if (source == "service_worker")
        return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
    if (source == "shared_worker")
        return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER;
    return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
}

class ContentLoading final
    : public Object<ICoreWebView2ContentLoadingEventArgs_Defaults, IID_ICoreWebView2ContentLoadingEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *error = FALSE;
        return S_OK;
    }
};

// Threads of this library, counted while they run in it.
std::atomic<int> g_threads { 0 };

class LibraryThread {
public:
    LibraryThread() { ++g_threads; }
    ~LibraryThread() { --g_threads; }
    LibraryThread(const LibraryThread&) = delete;
    LibraryThread& operator=(const LibraryThread&) = delete;
};

// The browser process an environment runs on, as the runtime's part in the
// program's process sees it: a thread of the runtime's own, in this library's
// code, hears from it for as long as it runs. The runtime's documentation has
// the browser instance shut down once no web view uses it (Close of the last
// one), and BrowserProcessExited raised only after all of its resources have
// been released: the runtime goes on working here after the program has let
// go of every object of it, and nothing tells the program when it is done.
// Its processes report as they end; the stand-in plays that as one report a
// millisecond while the shutdown lasts.
class BrowserProcess {
public:
    enum class Phase { Running, ShuttingDown, Ended };

    static std::shared_ptr<BrowserProcess> start()
    {
        auto browser = std::make_shared<BrowserProcess>();
        // Ends with the browser, or with the process.
        std::thread([browser] {
            const LibraryThread counted;
            browser->serve();
        }).detach();
        return browser;
    }

    void view_opened()
    {
        std::lock_guard lock(m_mutex);
        ++m_views;
    }
    // A web view closed; the last one takes the browser down.
    void view_closed()
    {
        std::lock_guard lock(m_mutex);
        if (m_views > 0 && --m_views == 0)
            shut_down();
    }
    // An environment went; without a web view the browser has nothing to do.
    void environment_released()
    {
        std::lock_guard lock(m_mutex);
        if (m_views == 0)
            shut_down();
    }
    // The browser process died: its channel breaks at once.
    void died()
    {
        std::lock_guard lock(m_mutex);
        m_phase = Phase::Ended;
        m_changed.notify_all();
    }
    Phase phase()
    {
        std::lock_guard lock(m_mutex);
        return m_phase;
    }

private:
    // As long as a browser takes to end its processes and free the profile.
    static constexpr auto kShutdown = std::chrono::seconds(3);

    void shut_down()
    {
        if (m_phase != Phase::Running)
            return;
        m_phase = Phase::ShuttingDown;
        m_over = std::chrono::steady_clock::now() + kShutdown;
        m_changed.notify_all();
    }

    void serve()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_phase != Phase::Running; });
        while (m_phase == Phase::ShuttingDown && std::chrono::steady_clock::now() < m_over)
            m_changed.wait_for(lock, std::chrono::milliseconds(1));
        // Here the runtime would raise BrowserProcessExited on the
        // environment's thread; the program listens for none.
        m_phase = Phase::Ended;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Phase m_phase = Phase::Running;
    int m_views = 0;
    std::chrono::steady_clock::time_point m_over;
};

class Runtime;

class WebView final
    : public Object<ICoreWebView2_22_Defaults, IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3,
          IID_ICoreWebView2_4, IID_ICoreWebView2_5, IID_ICoreWebView2_6, IID_ICoreWebView2_7, IID_ICoreWebView2_8,
          IID_ICoreWebView2_9, IID_ICoreWebView2_10, IID_ICoreWebView2_11, IID_ICoreWebView2_12, IID_ICoreWebView2_13,
          IID_ICoreWebView2_14, IID_ICoreWebView2_15, IID_ICoreWebView2_16, IID_ICoreWebView2_17, IID_ICoreWebView2_18,
          IID_ICoreWebView2_19, IID_ICoreWebView2_20, IID_ICoreWebView2_21, IID_ICoreWebView2_22> {
public:
    explicit WebView(Runtime& runtime)
        : m_runtime(runtime)
    {
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri,
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources) override;
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        new_window_requested.add(handler, token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        new_window_requested.remove(token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        resource_requested.add(handler, token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        resource_requested.remove(token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        message_received.add(handler, token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        message_received.remove(token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(
        ICoreWebView2ContentLoadingEventHandler* handler, EventRegistrationToken* token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        content_loading.add(handler, token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        content_loading.remove(token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(
        ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        process_failed.add(handler, token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        process_failed.remove(token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(
        ICoreWebView2ContextMenuRequestedEventHandler* handler, EventRegistrationToken* token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        context_menu_requested.add(handler, token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        context_menu_requested.remove(token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
        ICoreWebView2DocumentTitleChangedEventHandler* handler, EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE Reload() override;

    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_received;
    Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading;
    Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
    Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu_requested;
    // Its browser has ended.
    bool closed = false;

private:
    Runtime& m_runtime;
};

class Controller final : public Object<ICoreWebView2Controller4_Defaults, IID_ICoreWebView2Controller,
                             IID_ICoreWebView2Controller2, IID_ICoreWebView2Controller3, IID_ICoreWebView2Controller4> {
public:
    Controller(Runtime& runtime, HWND parent, std::shared_ptr<BrowserProcess> browser);
    // Closed by itself when its last reference goes.
    ~Controller() override
    {
        if (!m_closed)
            close();
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override;
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        *parent = m_parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override;
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        accelerator_key_pressed.add(handler, token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        accelerator_key_pressed.remove(token);
        return S_OK;
    }
    // Its browser has ended: it answers as closed, and its window goes.
    void browser_gone();

    Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key_pressed;

private:
    void close();
    void destroy_window();

    // The runtime's own child window in the parent, where the page is drawn.
    HWND m_window = nullptr;
    bool m_gone = false;

    Runtime& m_runtime;
    HWND m_parent;
    // Its view, whose handlers go when it closes.
    ComPtr<WebView> m_web_view;
    std::shared_ptr<BrowserProcess> m_browser;
    bool m_closed = false;
};

class Environment final : public Object<ICoreWebView2Environment_Defaults, IID_ICoreWebView2Environment> {
public:
    Environment(Runtime& runtime, std::shared_ptr<BrowserProcess> browser)
        : m_runtime(runtime)
        , m_browser(std::move(browser))
    {
    }
    ~Environment() override { m_browser->environment_released(); }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
        ICoreWebView2WebResourceResponse** response) override
    {
        if (off_ui_thread())
            return RPC_E_WRONG_THREAD;
        // The test may have the runtime make a few responses and then no
        // more, as a runtime short of memory does.
        static const int limit = [] {
            char text[16] {};
            return GetEnvironmentVariableA("VARNHOLT_STANDIN_RESPONSE_LIMIT", text, sizeof(text)) > 0 ? std::atoi(text)
                                                                                                      : -1;
        }();
        static int made = 0;
        if (limit >= 0 && made >= limit) {
            *response = nullptr;
            return E_OUTOFMEMORY;
        }
        ++made;
        *response = make<Response>(content, status, reason ? reason : L"", headers ? headers : L"").Detach();
        return S_OK;
    }

private:
    Runtime& m_runtime;
    std::shared_ptr<BrowserProcess> m_browser;
};

// -- The whole stand-in: runtime, page and the test's line of orders -------

class Runtime {
public:
    static Runtime& instance()
    {
        static Runtime runtime;
        return runtime;
    }

    // Runs `task` on the program's UI thread, later.
    void later(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        PostMessageW(m_window, WM_APP, 0, 0);
    }

    void start(std::string pipe)
    {
        if (m_window)
            return;
        WNDCLASSEXW window_class {};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = &Runtime::procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"VarnholtStandInRuntime";
        RegisterClassExW(&window_class);
        m_window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
            GetModuleHandleW(nullptr), nullptr);
        SetTimer(m_window, 1, 25, nullptr);
        // It reads until the process ends.
        if (!pipe.empty())
            std::thread([this, pipe] {
                const LibraryThread counted;
                read_orders(pipe);
            }).detach();
    }

    // A filter the program registered. The older call covers documents of
    // the main frame and its own origin only, as its documentation warns.
    struct Filter {
        std::string uri;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources;
        bool main_frame_only;
    };

    Json record = Json::object();
    std::vector<Filter> filters;
    // A controller made while the test holds it back, until the window goes.
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held_controller;
    bool allow_external_drop = true;
    ComPtr<WebView> web_view;
    ComPtr<Controller> controller;
    ComPtr<Settings> settings;
    // The browser process of the newest environment.
    std::shared_ptr<BrowserProcess> browser;
    std::wstring script;
    std::string launch_key;
    RECT bounds {};
    bool visible = false;
    HWND parent = nullptr;
    // Inside a handler of the program's, called by the stand-in.
    bool raising = false;

    // A new page begins: the bridge's script runs in it, so the page knows
    // the launch key from it.
    void load_page()
    {
        ++m_page;
        record["pages"] = m_page;
        // The script hands its key to documents of one origin only, as the
        // page itself would decide from its own address.
        static const std::regex key_argument(
            R"js(,\s*\(location\.origin === "([^"\\]*)" \? "([^"\\]*)" : null\)\);\s*$)js");
        std::smatch match;
        const std::string text = narrow(script);
        const std::string address
            = record.contains("navigated") ? record["navigated"].back().get<std::string>() : std::string();
        launch_key = std::regex_search(text, match, key_argument) && address.starts_with(match[1].str() + "/")
            ? match[2].str()
            : "";
        web_view->content_loading.raise(web_view.Get(), make<ContentLoading>().Get());
    }

    // Loads `uri` as the main frame's document: fetched like any request,
    // then the page begins.
    void navigate(const std::string& uri)
    {
        record["navigated"].push_back(uri);
        later([this, uri] {
            const Json response = request(widen(uri), "document");
            record["documents"].push_back(
                Json { { "uri", uri }, { "served", response["served"] }, { "status", response.value("status", 0) } });
            load_page();
        });
    }

    void answer_posted(const std::wstring& json_text)
    {
        Json message = Json::parse(narrow(json_text), nullptr, false);
        record["posted"].push_back(message);
        if (!message.is_array() || message.empty())
            return;
        const auto waiting = m_waiting.find(message[0].dump());
        if (waiting == m_waiting.end())
            return;
        reply(Json { { "rid", waiting->second.rid }, { "answered", true }, { "answer", message } });
        m_waiting.erase(waiting);
    }

    // What the program asks of the window system for the operator's keys:
    // recorded, and whether it came inside one of the runtime's calls. The
    // window menu is not opened: its modal loop would hold the test's orders.
    static LRESULT CALLBACK window_commands(
        HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR)
    {
        if (message == WM_SYSCOMMAND) {
            const UINT command = static_cast<UINT>(wparam & 0xFFF0);
            const char* name = command == SC_CLOSE ? "close" : command == SC_KEYMENU ? "keymenu" : "other";
            instance().record["window_commands"].push_back(Json { { "command", name },
                { "key", static_cast<int>(lparam) }, { "inside_runtime_call", instance().raising } });
            if (command == SC_KEYMENU)
                return 0;
        }
        return DefSubclassProc(window, message, wparam, lparam);
    }

    static LRESULT CALLBACK parent_going(
        HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id, DWORD_PTR)
    {
        if (message == WM_DESTROY) {
            RemoveWindowSubclass(window, &Runtime::parent_going, id);
            if (auto completed = std::exchange(instance().held_controller, nullptr)) {
                instance().record["aborted_in_destroy"] = true;
                completed->Invoke(E_ABORT, nullptr);
            }
        }
        return DefSubclassProc(window, message, wparam, lparam);
    }

private:
    struct Waiting {
        Json rid;
        std::chrono::steady_clock::time_point deadline;
    };

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_APP) {
            instance().run_tasks();
            return 0;
        }
        if (message == WM_TIMER) {
            instance().expire();
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    void run_tasks()
    {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();
    }

    void expire()
    {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (it->second.deadline <= now) {
                reply(Json { { "rid", it->second.rid }, { "answered", false } });
                it = m_waiting.erase(it);
            } else {
                ++it;
            }
        }
    }

    void read_orders(const std::string& pipe)
    {
        const std::wstring base = L"\\\\.\\pipe\\" + widen(pipe);
        HANDLE orders = CreateNamedPipeW((base + L"-orders").c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
            1, 1 << 16, 1 << 16, 0, nullptr);
        HANDLE replies = CreateNamedPipeW((base + L"-replies").c_str(), PIPE_ACCESS_OUTBOUND,
            PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
        if (orders == INVALID_HANDLE_VALUE || replies == INVALID_HANDLE_VALUE)
            return;
        ConnectNamedPipe(orders, nullptr);
        ConnectNamedPipe(replies, nullptr);
        m_replies = replies;
        std::string buffer;
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(orders, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
            buffer.append(chunk, got);
            for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
                Json order = Json::parse(buffer.substr(0, end), nullptr, false);
                buffer.erase(0, end + 1);
                later([this, order] { obey(order); });
            }
        }
    }

    void reply(const Json& answer)
    {
        const std::string line = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        std::lock_guard lock(m_reply_mutex);
        DWORD written = 0;
        if (m_replies)
            WriteFile(m_replies, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }

    Json state() const
    {
        Json now = record;
        now["bounds"] = rect_json(bounds);
        now["visible"] = visible;
        if (parent) {
            RECT client {};
            GetClientRect(parent, &client);
            now["client"] = rect_json(client);
            wchar_t title[256] {};
            GetWindowTextW(parent, title, 256);
            now["title"] = narrow(title);
            now["dpi"] = GetDpiForWindow(parent);
        }
        if (browser) {
            static constexpr const char* kPhases[] = { "running", "shutting down", "ended" };
            now["browser"] = kPhases[static_cast<int>(browser->phase())];
        }
        now["kept_streams"] = g_kept_streams.load();
        now["kept_handlers"] = g_kept_handlers.load();
        now["off_ui_thread_calls"] = g_off_thread_calls.load();
        now["launch_key"] = launch_key;
        now["script"] = narrow(script);
        return now;
    }

    void obey(const Json& order)
    {
        const Json rid = order.value("rid", Json());
        const std::string op = order.value("op", "");
        if (op == "state") {
            reply(Json { { "rid", rid }, { "state", state() } });
        } else if (op == "request") {
            reply(Json { { "rid", rid },
                { "response", request(widen(order.value("url", "")), order.value("source", "document")) } });
        } else if (op == "open_window") {
            // window.open, a middle click, a form's target: the program may
            // take the request; otherwise the runtime opens a window of its
            // own, with none of the program's filters, that loads the
            // address from the network.
            // From the page's own frame unless another is named, and made by
            // the operator's click or key unless said otherwise.
            const std::string uri = order.value("url", "");
            const std::string frame = order.value("frame", current_page());
            auto requested = make<NewWindowRequested>(widen(uri), widen(frame), order.value("gesture", true));
            raising = true;
            web_view->new_window_requested.raise(web_view.Get(), requested.Get());
            raising = false;
            const bool own_window = !requested->handled && !requested->new_window;
            if (own_window) {
                record["runtime_windows"] = record.value("runtime_windows", 0) + 1;
                record["network"].push_back(uri);
            }
            reply(Json { { "rid", rid }, { "handled", requested->handled }, { "runtime_window", own_window } });
        } else if (op == "key") {
            reply(Json { { "rid", rid }, { "key", press(order) } });
        } else if (op == "context_menu") {
            const auto names
                = order.value("items", std::vector<std::string>(std::begin(kPageMenu), std::end(kPageMenu)));
            auto requested = make<ContextMenuRequested>(names);
            raising = true;
            web_view->context_menu_requested.raise(web_view.Get(), requested.Get());
            raising = false;
            // With default menus on, what the program left is shown, unless it
            // took the menu over.
            Json shown = Json::array();
            for (const auto& item : requested->menu->items)
                shown.push_back(narrow(item->name));
            const bool menu = !requested->handled && the_settings().value("AreDefaultContextMenusEnabled");
            reply(Json { { "rid", rid }, { "shown", menu }, { "items", menu ? shown : Json::array() } });
        } else if (op == "go") {
            // The page follows a plain link: the view loads it.
            navigate(order.value("url", ""));
            reply(Json { { "rid", rid } });
        } else if (op == "drop") {
            // A link or file dropped onto the view: the runtime loads it in
            // place of the page unless external drops are off.
            const bool loaded = allow_external_drop;
            if (loaded)
                navigate(order.value("url", ""));
            reply(Json { { "rid", rid }, { "loaded", loaded } });
        } else if (op == "post") {
            post(rid, order);
        } else if (op == "resize") {
            RECT frame {};
            GetWindowRect(parent, &frame);
            SetWindowPos(parent, nullptr, frame.left, frame.top, order.value("width", 0), order.value("height", 0),
                SWP_NOZORDER | SWP_NOACTIVATE);
            reply(Json { { "rid", rid }, { "state", state() } });
        } else if (op == "dpi") {
            // What the system sends when the window lands on a monitor of
            // another scale: the new dpi and the frame it suggests there.
            const int dpi = order.value("dpi", 96);
            const UINT old_dpi = GetDpiForWindow(parent);
            RECT frame {};
            GetWindowRect(parent, &frame);
            RECT suggested { frame.left, frame.top,
                frame.left + MulDiv(frame.right - frame.left, dpi, static_cast<int>(old_dpi)),
                frame.top + MulDiv(frame.bottom - frame.top, dpi, static_cast<int>(old_dpi)) };
            SendMessageW(parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
            reply(Json { { "rid", rid }, { "suggested", rect_json(suggested) }, { "state", state() } });
        } else if (op == "crash") {
            const int reloads = record.value("reloads", 0);
            const std::string process = order.value("process", "page");
            const Failure* failure = nullptr;
            for (const Failure& known : kFailures)
                if (known.name == process)
                    failure = &known;
            if (!failure) {
                reply(Json { { "rid", rid }, { "error", "unknown process " + process } });
                return;
            }
            const bool whole = failure->kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
            if (whole && browser)
                browser->died();
            raising = true;
            ComPtr<WebView> failed_view = web_view;
            failed_view->process_failed.raise(
                failed_view.Get(), make<ProcessFailed>(failure->kind, failure->reason).Get());
            raising = false;
            // Its objects answer as closed from now on, whatever the program
            // still calls on them.
            if (whole) {
                failed_view->closed = true;
                if (controller)
                    controller->browser_gone();
            }
            reply(Json { { "rid", rid }, { "reloaded", record.value("reloads", 0) > reloads } });
        } else if (op == "activate") {
            // Alt+Tab away and back: the system restores the focus it
            // remembers, which is already where it was, so the window is
            // activated without a WM_SETFOCUS.
            SetFocus(parent);
            const int before = record.value("focused", 0);
            SendMessageW(parent, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
            SendMessageW(parent, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
            reply(Json { { "rid", rid }, { "focus_on_window", GetFocus() == parent }, { "focused_before", before },
                { "focused_after", record.value("focused", 0) } });
        } else if (op == "close") {
            // The program ends once the window has gone; the reply must
            // leave before that.
            SendMessageW(parent, WM_CLOSE, 0, 0);
            reply(Json { { "rid", rid }, { "state", state() } });
        } else {
            reply(Json { { "rid", rid }, { "error", "unknown order " + op } });
        }
    }

    // The settings as they are, whether the program read them or not.
    Settings& the_settings()
    {
        if (!settings)
            settings = make<Settings>(record);
        return *settings.Get();
    }

    std::string current_page() const
    {
        return record.contains("navigated") ? record["navigated"].back().get<std::string>() : "about:blank";
    }

    // The operator presses a key, with modifiers, while the page has the
    // focus: the controller reports it first; what the program leaves goes
    // to the browser's shortcuts while they are on, else to the page.
    Json press(const Json& order)
    {
        const std::string name = order.value("key", "");
        UINT key = 0;
        if (name.size() == 1)
            key = static_cast<UINT>(std::toupper(static_cast<unsigned char>(name[0])));
        else if (name.size() > 1 && name[0] == 'F' && std::isdigit(static_cast<unsigned char>(name[1])))
            key = VK_F1 + static_cast<UINT>(std::stoi(name.substr(1))) - 1;
        else if (name == "Space")
            key = VK_SPACE;
        else if (name == "Left")
            key = VK_LEFT;
        else if (name == "BrowserBack")
            key = VK_BROWSER_BACK;
        const bool ctrl = order.value("ctrl", false);
        const bool alt = order.value("alt", false);
        const bool shift = order.value("shift", false);
        // The thread's key state while the key's message is handled.
        BYTE before[256] {};
        GetKeyboardState(before);
        BYTE held[256] {};
        std::copy(std::begin(before), std::end(before), std::begin(held));
        const auto hold = [&](int modifier, bool down) { held[modifier] = down ? 0x80 : 0; };
        hold(VK_CONTROL, ctrl);
        hold(VK_LCONTROL, ctrl);
        hold(VK_MENU, alt);
        hold(VK_LMENU, alt);
        hold(VK_SHIFT, shift);
        hold(VK_LSHIFT, shift);
        SetKeyboardState(held);
        // Alt without Ctrl makes the system's key messages.
        const auto kind
            = alt && !ctrl ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
        auto pressed = make<AcceleratorKeyPressed>(kind, key);
        raising = true;
        controller->accelerator_key_pressed.raise(controller.Get(), pressed.Get());
        raising = false;
        SetKeyboardState(before);
        std::string reached = "page";
        if (pressed->handled)
            reached = "nobody";
        else if (the_settings().value("AreBrowserAcceleratorKeysEnabled") && browser_shortcut(key, ctrl, alt))
            reached = "browser";
        record["keys"].push_back(Json { { "key", name }, { "reached", reached } });
        return Json { { "handled", pressed->handled }, { "reached", reached } };
    }

    // The runtime's browser shortcuts that the tests press.
    static bool browser_shortcut(UINT key, bool ctrl, bool alt)
    {
        return key == VK_F5 || key == VK_BROWSER_BACK || (ctrl && (key == 'R' || key == 'P' || key == 'F'))
            || (alt && key == VK_LEFT);
    }

    bool filtered(const std::string& uri, const std::string& source) const
    {
        const auto kind = source_kind(source);
        for (const Filter& filter : filters) {
            if (filter.main_frame_only && source != "document")
                continue;
            if ((filter.sources & kind) && wildcard_match(filter.uri, uri))
                return true;
        }
        return false;
    }

    // What the page gets for `uri`: the program's answer where one of its
    // filters takes the request, the network's otherwise.
    Json request(const std::wstring& uri, const std::string& source)
    {
        const std::string address = narrow(uri);
        if (!filtered(address, source)) {
            record["network"].push_back(address);
            return Json { { "served", false }, { "network", true } };
        }
        auto requested = make<ResourceRequested>(uri);
        web_view->resource_requested.raise(web_view.Get(), requested.Get());
        // The runtime's contract: a filtered request that no handler
        // answered goes on to the network.
        if (!requested->response) {
            record["network"].push_back(address);
            return Json { { "served", false }, { "network", true } };
        }
        auto* response = static_cast<Response*>(requested->response.Get());
        std::vector<std::uint8_t> body;
        if (response->content) {
            STATSTG stat {};
            response->content->Stat(&stat, STATFLAG_NONAME);
            body.resize(static_cast<std::size_t>(stat.cbSize.QuadPart));
            ULONG read = 0;
            LARGE_INTEGER start {};
            response->content->Seek(start, STREAM_SEEK_SET, nullptr);
            response->content->Read(body.data(), static_cast<ULONG>(body.size()), &read);
            body.resize(read);
        }
        return Json { { "served", true }, { "status", response->status }, { "reason", narrow(response->reason) },
            { "headers", narrow(response->headers) }, { "body", base64(body) } };
    }

    void post(const Json& rid, const Json& order)
    {
        const std::string awaited = order.value("await", Json()).dump();
        m_waiting[awaited] = Waiting { rid,
            std::chrono::steady_clock::now() + std::chrono::milliseconds(order.value("wait_ms", 10000)) };
        web_view->message_received.raise(web_view.Get(),
            make<MessageReceived>(widen(order.value("source", "")), widen(order.value("text", ""))).Get());
    }

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    HWND m_window = nullptr;
    std::mutex m_reply_mutex;
    HANDLE m_replies = nullptr;
    std::map<std::string, Waiting> m_waiting;
    int m_page = 0;
};

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    if (!m_runtime.settings)
        m_runtime.settings = make<Settings>(m_runtime.record);
    return give(m_runtime.settings, settings);
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    m_runtime.record["filters"].push_back(Json { { "uri", narrow(uri) }, { "context", static_cast<int>(context) } });
    m_runtime.filters.push_back(
        Runtime::Filter { narrow(uri), context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, true });
    return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    m_runtime.record["filters"].push_back(Json { { "uri", narrow(uri) }, { "context", static_cast<int>(context) },
        { "sources", static_cast<unsigned>(sources) } });
    m_runtime.filters.push_back(Runtime::Filter { narrow(uri), context, sources, false });
    return S_OK;
}

HRESULT WebView::get_Source(LPWSTR* uri)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    const Json& navigated = m_runtime.record["navigated"];
    *uri = co_task_copy(
        navigated.is_array() && !navigated.empty() ? widen(navigated.back().get<std::string>()) : L"about:blank");
    return S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    if (closed)
        return kClosed;
    m_runtime.script = script;
    m_runtime.record["events"].push_back("script");
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> completed(handler);
    m_runtime.later([completed] { completed->Invoke(S_OK, L"script-1"); });
    return S_OK;
}

HRESULT WebView::add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken* token)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    // The frame's title must not follow the page's.
    m_runtime.record["events"].push_back("title-watched");
    token->value = 0;
    return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    if (closed)
        return kClosed;
    m_runtime.answer_posted(json);
    return S_OK;
}

HRESULT WebView::Navigate(LPCWSTR uri)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    if (closed)
        return kClosed;
    m_runtime.record["events"].push_back("navigate");
    m_runtime.navigate(narrow(uri));
    return S_OK;
}

HRESULT WebView::Reload()
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    if (closed)
        return kClosed;
    m_runtime.record["events"].push_back("reload");
    m_runtime.record["reloads"] = m_runtime.record.value("reloads", 0) + 1;
    // Never inside the program's own call.
    m_runtime.later([&runtime = m_runtime] { runtime.load_page(); });
    return S_OK;
}

Controller::Controller(Runtime& runtime, HWND parent, std::shared_ptr<BrowserProcess> browser)
    : m_runtime(runtime)
    , m_parent(parent)
    , m_web_view(runtime.web_view)
    , m_browser(std::move(browser))
{
    m_browser->view_opened();
    m_window = CreateWindowExW(
        0, L"Static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowSubclass(parent, &Runtime::window_commands, 2, 0);
    m_runtime.record["child_windows"] = m_runtime.record.value("child_windows", 0) + 1;
}

void Controller::destroy_window()
{
    if (m_window && IsWindow(m_window))
        DestroyWindow(m_window);
    m_window = nullptr;
}

void Controller::browser_gone()
{
    m_gone = true;
    destroy_window();
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** web_view)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    return give(m_runtime.web_view, web_view);
}

HRESULT Controller::put_Bounds(RECT bounds)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    if (m_gone)
        return kClosed;
    if (m_window)
        MoveWindow(m_window, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, FALSE);
    m_runtime.bounds = bounds;
    m_runtime.record["bounds_set"] = m_runtime.record.value("bounds_set", 0) + 1;
    return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    *bounds = m_runtime.bounds;
    return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    if (m_gone)
        return kClosed;
    m_runtime.visible = visible != FALSE;
    return S_OK;
}

HRESULT Controller::get_IsVisible(BOOL* visible)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    *visible = m_runtime.visible ? TRUE : FALSE;
    return S_OK;
}

HRESULT Controller::put_ZoomFactor(double factor)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    m_runtime.record["zoom_factor"] = factor;
    return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged()
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    m_runtime.record["parent_moved"] = m_runtime.record.value("parent_moved", 0) + 1;
    return S_OK;
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    if (m_gone)
        return kClosed;
    m_runtime.record["focused"] = m_runtime.record.value("focused", 0) + 1;
    return S_OK;
}

HRESULT Controller::Close()
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    m_runtime.record["events"].push_back("close");
    if (!m_closed)
        close();
    return S_OK;
}

void Controller::close()
{
    m_closed = true;
    destroy_window();
    m_web_view->resource_requested.release_all();
    m_web_view->message_received.release_all();
    m_web_view->content_loading.release_all();
    m_web_view->process_failed.release_all();
    m_web_view->new_window_requested.release_all();
    m_web_view->context_menu_requested.release_all();
    accelerator_key_pressed.release_all();
    m_browser->view_closed();
}

HRESULT Controller::put_AllowExternalDrop(BOOL allow)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    m_runtime.allow_external_drop = allow != FALSE;
    m_runtime.record["allow_external_drop"] = m_runtime.allow_external_drop;
    return S_OK;
}

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
{
    if (off_ui_thread())
        return RPC_E_WRONG_THREAD;
    m_runtime.parent = parent;
    wchar_t title[256] {};
    GetWindowTextW(parent, title, 256);
    m_runtime.record["controller_parent_title"] = narrow(title);
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> completed(handler);
    // The test may keep it pending, to close the window meanwhile.
    if (GetEnvironmentVariableW(L"VARNHOLT_STANDIN_HOLD_CONTROLLER", nullptr, 0) > 0) {
        m_runtime.held_controller = completed;
        // A controller still being made fails as its window goes, inside
        // DestroyWindow, before that returns to the program.
        SetWindowSubclass(parent, &Runtime::parent_going, 1, 0);
        return S_OK;
    }
    Runtime& runtime = m_runtime;
    m_runtime.later([&runtime, completed, parent, browser = m_browser] {
        if (!IsWindow(parent)) {
            completed->Invoke(E_ABORT, nullptr);
            return;
        }
        runtime.filters.clear();
        runtime.allow_external_drop = true;
        runtime.web_view = make<WebView>(runtime);
        runtime.controller = make<Controller>(runtime, parent, browser);
        completed->Invoke(S_OK, runtime.controller.Get());
    });
    return S_OK;
}

} // namespace

} // namespace standin

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder,
    PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    using namespace standin;
    Runtime& runtime = Runtime::instance();
    // A new environment must wait for the runtime's own call to return.
    if (runtime.raising)
        runtime.record["made_inside_handler"] = true;
    runtime.record["environments"] = runtime.record.value("environments", 0) + 1;
    if (!g_ui_thread)
        g_ui_thread = GetCurrentThreadId();
    else if (g_ui_thread != GetCurrentThreadId())
        ++g_off_thread_calls;
    runtime.record["environment"] = Json { { "browser_folder", browser_folder ? Json(narrow(browser_folder)) : Json() },
        { "user_data_folder", user_data_folder ? Json(narrow(user_data_folder)) : Json() },
        { "options", options != nullptr } };
    if (user_data_folder)
        runtime.record["environment"]["user_data_folder_exists"]
            = GetFileAttributesW(user_data_folder) != INVALID_FILE_ATTRIBUTES;
    wchar_t pipe[128] {};
    GetEnvironmentVariableW(L"VARNHOLT_STANDIN_PIPE", pipe, 128);
    runtime.start(narrow(pipe));
    // The runtime wants the caller's thread in a single-threaded apartment
    // that the program joined itself: one that a window's input method made
    // on the side may be gone by the next call. A probe that joins answers
    // S_FALSE only where the program already did.
    const HRESULT probe = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(probe))
        CoUninitialize();
    runtime.record["environment"]["apartment"] = probe == S_FALSE;
    if (probe != S_FALSE)
        return FAILED(probe) ? probe : CO_E_NOTINITIALIZED;
    // The test may have the runtime refuse, as a broken installation does.
    if (GetEnvironmentVariableW(L"VARNHOLT_STANDIN_REFUSE_ENVIRONMENT", nullptr, 0) > 0)
        return E_ACCESSDENIED;
    // Environments share a browser until it begins to end.
    if (!runtime.browser || runtime.browser->phase() != BrowserProcess::Phase::Running)
        runtime.browser = BrowserProcess::start();
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> completed(handler);
    runtime.later([&runtime, completed, browser = runtime.browser] {
        completed->Invoke(S_OK, make<Environment>(runtime, browser).Get());
    });
    return S_OK;
}

// Unloaded by the program (not by the process's end) while threads of it
// still run, this library has them fault the next time they run: a moment
// later, or never if the process ends first, which after a closed window is
// about a millisecond away. Said at once on standard error, so that a test
// sees the fault every time rather than when the thread wins the race.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID process_ending)
{
    if (reason == DLL_PROCESS_DETACH && !process_ending && standin::g_threads > 0) {
        const std::string message = "stand-in runtime: unloaded while " + std::to_string(standin::g_threads.load())
            + " of its threads still ran in it\n";
        DWORD written = 0;
        WriteFile(
            GetStdHandle(STD_ERROR_HANDLE), message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
    }
    return TRUE;
}
