#pragma once

#include "core/services.h"
#include "core/text_area.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QScrollBar>

#include <map>
#include <memory>
#include <typeindex>

namespace vexlin {

/// The one record every command works on: the window and widget handles and the platform
/// services. The text itself lives only in `text_fild`.
struct AppState {
    explicit AppState(Services services) : services(services) {}

    QPointer<QMainWindow> root;
    QPointer<QMenuBar> main_menu;
    QPointer<QWidget> f_text;
    QPointer<TextArea> text_fild;
    QPointer<QScrollBar> scroll;

    Services services;

    /// The state a part keeps for the whole run (the snowfall's, say), made on first use. The
    /// record holds it without knowing it; the part exports the function that reaches it.
    template <typename T>
    T& part_state()
    {
        std::shared_ptr<void>& slot = part_states_[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

    Dialogs& dialogs() const { return services.dialogs; }
    Clock& clock() const { return services.clock; }
    Random& random() const { return services.random; }
    Mixer& mixer() const { return services.mixer; }
    Timers& timers() const { return services.timers; }

private:
    std::map<std::type_index, std::shared_ptr<void>> part_states_;
};

}  // namespace vexlin
