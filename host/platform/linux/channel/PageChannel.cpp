/*
 * Opens the host's side of a page's channel. One end of a socket pair goes to a frame line, the
 * other travels to the web process in a user message, and the call handler is wrapped so that each
 * call is counted. The extension that receives the message has to be set on the web context
 * beforehand.
 */
#include "host/platform/linux/channel/PageChannel.h"

#include "host/platform/linux/GlibPtr.h"
#include "host/platform/linux/channel/ChannelProtocol.h"

#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace varnholt::platform {

namespace {

// Atomic because each line runs its handler on a thread of its own.
std::atomic<std::uint64_t> g_calls_carried { 0 };

} // namespace

void PageChannel::load_extension(WebKitWebContext* context)
{
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return;
    // Two steps up from the program: /opt/app/bin/program looks below /opt/app. A missing
    // directory leaves the context as it was.
    const auto dir = program.parent_path().parent_path() / VARNHOLT_WEB_EXTENSIONS_SUBDIR;
    if (!std::filesystem::is_directory(dir, error))
        return;
    webkit_web_context_set_web_extensions_directory(context, dir.c_str());
}

std::uint64_t PageChannel::calls_carried()
{
    return g_calls_carried.load();
}

std::unique_ptr<FrameLine> PageChannel::open(WebKitWebView* web_view, FrameLine::FrameHandler on_call)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return nullptr;
    // From here each end has its owner: the list the page's, the line ours.
    Descriptor ours(ends[0]);
    // The list takes over the descriptor without duplicating it, so it must not be closed here as
    // well.
    auto fds = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&ends[1], 1));
    auto counted = [on_call = std::move(on_call)](std::string text, FrameLine::Reply reply) {
        g_calls_carried.fetch_add(1);
        on_call(std::move(text), std::move(reply));
    };
    auto line = FrameLine::start(
        std::move(ours), page_channel::kMaxCallBytes, page_channel::kMaxUnreadAnswerBytes, std::move(counted));
    // Nothing has been sent yet, and `fds` lets go of the page's end on return.
    if (!line)
        return line;
    // Sent to the page now committed: the engine delivers it to the web
    // process that holds that page.
    webkit_web_view_send_message_to_page(web_view,
        webkit_user_message_new_with_fd_list(page_channel::kHandOverMessage, nullptr, fds.get()), nullptr, nullptr,
        nullptr);
    return line;
}

} // namespace varnholt::platform
