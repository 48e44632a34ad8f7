#pragma once

#include "host/platform/WindowShell.h"
#include "host/platform/linux/MainWindow.h"

#include <memory>

namespace varnholt::platform {

// GTK 3 event loop with a WebKitGTK main window.
class GtkWindowShell final : public WindowShell {
public:
    // Connects to the display; throws ShellStartError when there is none.
    GtkWindowShell();

    void post_to_ui(std::function<void()> task) override;
    void run(const MainWindowSetup& setup) override;

    // The open main window, or nullptr before the loop is ready and after
    // the window is closed.
    MainWindow* main_window() const { return m_window.get(); }

private:
    std::unique_ptr<MainWindow> m_window;
};

} // namespace varnholt::platform
