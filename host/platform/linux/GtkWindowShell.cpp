#include "host/platform/linux/GtkWindowShell.h"

#include "host/platform/Directories.h"
#include "host/platform/linux/DmabufRenderer.h"

#include <gtk/gtk.h>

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
    choose_renderer_for_this_desktop();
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
