#pragma once

#include "app/services.h"
#include "app/text_area.h"
#include "festive/snow_state.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QScrollBar>

namespace vexlin {



/// The one record every command works on: the window and widget handles, the platform services
/// and the snowfall's state. The text itself lives only in `text_fild`.
struct AppState {
    explicit AppState(Services services) : services(services) {}

    QPointer<QMainWindow> root;
    QPointer<QMenuBar> main_menu;
    QPointer<QWidget> f_text;
    QPointer<TextArea> text_fild;
    QPointer<QScrollBar> scroll;

    Services services;
    SnowState snow;

    Dialogs& dialogs() const { return services.dialogs; }
    Clock& clock() const { return services.clock; }
    Random& random() const { return services.random; }
    Mixer& mixer() const { return services.mixer; }
    Timers& timers() const { return services.timers; }
};

}  // namespace vexlin
