#pragma once
// The windows that exist once: one of each kind at a time, found or made through here. The
// session owns the registry and lends it to the windows that open others, as it lends the diary.

#include "windowframe.h"

#include <QPointer>
#include <QWidget>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace platform {

class WindowRegistry {
public:
    WindowRegistry() = default;
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    // The window of that kind, if one is open (or closed and not yet deleted).
    template <typename Window>
    Window* find() const
    {
        const auto found = windows_.find(std::type_index(typeid(Window)));
        return found == windows_.end() ? nullptr : static_cast<Window*>(found->second.data());
    }

    // Makes `window` the one of its kind. The one before, if any, is forgotten, not closed.
    template <typename Window>
    Window* put(Window* window)
    {
        windows_[std::type_index(typeid(Window))] = window;
        return window;
    }

    // Shows the one window of its kind: makes it with `make`, centred on the screen, when none is
    // open; otherwise brings the open one forward as it is.
    template <typename Window, typename Make>
    Window* show_single(Make make)
    {
        Window* window = find<Window>();
        if (!window) {
            window = put<Window>(make());
            centre_on_screen(window);
        }
        window->show();
        window->raise();
        window->activateWindow();
        return window;
    }

    // Deletes every window it holds: for an owner going away whose windows take it by reference.
    void delete_all()
    {
        for (auto& [kind, window] : windows_)
            delete window.data(); // a window's children (the help viewer) go with it
        windows_.clear();
    }

private:
    // Guarded pointers: a window that closes and deletes itself drops out on its own.
    std::unordered_map<std::type_index, QPointer<QWidget>> windows_;
};

} // namespace platform
