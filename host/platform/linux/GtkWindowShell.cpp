#include "host/platform/linux/GtkWindowShell.h"

#include "host/platform/Directories.h"
#include "host/platform/linux/DmabufRenderer.h"
#include "host/platform/linux/OwnEnvironment.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <exception>
#include <string>

namespace varnholt::platform {

namespace {

std::string display_name()
{
    const char* name = gdk_get_display_arg_name();
    if (name)
        return name;
    if (const char* wayland = g_getenv("WAYLAND_DISPLAY"))
        return wayland;
    if (const char* x11 = g_getenv("DISPLAY"))
        return x11;
    return {};
}

// Must run before the first web view. An operator's own setting of the
// variable wins, and programs started for the operator do not inherit ours.
void choose_renderer()
{
    bool x11 = false;
#ifdef GDK_WINDOWING_X11
    x11 = GDK_IS_X11_DISPLAY(gdk_display_get_default());
#endif
    if (draw_without_dmabuf_renderer(x11, gpu_render_node_usable()))
        set_for_this_process("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

} // namespace

GtkWindowShell::GtkWindowShell()
{
    // The program name becomes the window's class (WM_CLASS on X11, the app
    // id on Wayland). The desktop entry and the icons are named by the
    // application identifier, so the desktop matches the window to them.
    g_set_prgname(kApplicationId);
    // No arguments: the program takes none, and GTK gets none to parse.
    if (!gtk_init_check(nullptr, nullptr)) {
        const auto name = display_name();
        throw ShellStartError(name.empty() ? "cannot open a display: none is set" : "cannot open the display " + name);
    }
    // GDK would capitalise the name for the class part of WM_CLASS.
    gdk_set_program_class(kApplicationId);
    choose_renderer();
}

void GtkWindowShell::post_to_ui(std::function<void()> task)
{
    auto* owned = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkWindowShell::run(const MainWindowSetup& setup)
{
    // The window is made once the loop is running, from inside it; a failure
    // there stops the loop and is rethrown here, on the way out of run().
    std::exception_ptr failure;
    post_to_ui([&] {
        try {
            m_window = std::make_unique<MainWindow>(setup, [] { gtk_main_quit(); });
        } catch (...) {
            failure = std::current_exception();
            gtk_main_quit();
        }
    });
    gtk_main();
    m_window.reset();
    if (failure)
        std::rethrow_exception(failure);
}

std::unique_ptr<WindowShell> create_window_shell()
{
    return std::make_unique<GtkWindowShell>();
}

} // namespace varnholt::platform
