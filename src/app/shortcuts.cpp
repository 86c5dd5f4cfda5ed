#include "app/shortcuts.h"

#include "core/app_state.h"
#include "app/clipboard.h"
#include "app/closing.h"
#include "core/guard.h"
#include "documents/open_save.h"
#include "festive/new_year_page.h"
#include "festive/snowfall.h"

#include <QApplication>
#include <QKeyEvent>

#include <array>

namespace vexlin {

namespace {

struct Shortcut {
    int key;
    bool shift;
    const char* name;
    void (*command)(AppState&);
};

// In the order they are tested; the first match wins.
constexpr std::array<Shortcut, 9> table = {{
    {Qt::Key_C, false, "copy", copy},
    {Qt::Key_V, false, "paste", paste},
    {Qt::Key_X, false, "cut", cut},
    {Qt::Key_O, false, "open_file", open_file},
    {Qt::Key_S, false, "save_file", save_file},
    {Qt::Key_E, false, "notepad_exit", notepad_exit},
    {Qt::Key_N, false, "new_year_theme", new_year_theme},
    {Qt::Key_G, false, "new_year_greeting", new_year_greeting},
    {Qt::Key_S, true, "toggle_snow", toggle_snow},
}};

/// The Latin letter on the same physical key of the Russian (ЙЦУКЕН) layout. With a Latin layout
/// configured beside it the platform already reports the Latin key; with Russian alone it reports
/// the Cyrillic capital letter.
int latin_key(int key)
{
    switch (key) {
    case 0x0421: return Qt::Key_C;  // С
    case 0x041C: return Qt::Key_V;  // М
    case 0x0427: return Qt::Key_X;  // Ч
    case 0x0429: return Qt::Key_O;  // Щ
    case 0x042B: return Qt::Key_S;  // Ы
    case 0x0423: return Qt::Key_E;  // У
    case 0x0422: return Qt::Key_N;  // Т
    case 0x041F: return Qt::Key_G;  // П
    default: return key;
    }
}

const Shortcut* match(const QKeyEvent& event)
{
    if (!(event.modifiers() & Qt::ControlModifier))
        return nullptr;
    const int key = latin_key(event.key());
    const bool shift = event.modifiers() & Qt::ShiftModifier;
    for (const Shortcut& shortcut : table) {
        if (shortcut.key == key && shortcut.shift == shift)
            return &shortcut;
    }
    return nullptr;
}

/// Sees key events before the widget that has the focus, so the text area's own bindings for the
/// same keys (its copy and paste) never run besides the command.
class ShortcutFilter : public QObject {
public:
    ShortcutFilter(AppState& state, QObject* parent) : QObject(parent), state_(state) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
            return false;
        if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != state_.root)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!match(*key))
            return false;
        // Claimed before any shortcut map sees it; the key press that follows runs the command.
        if (type == QEvent::ShortcutOverride) {
            key->accept();
            return true;
        }
        key->accept();
        shortcuts(state_, key);
        return true;
    }

private:
    AppState& state_;
};

}  // namespace

bool shortcuts(AppState& state, QKeyEvent* event)
{
    const Shortcut* shortcut = match(*event);
    if (!shortcut)
        return false;
    run_guarded(shortcut->name, [&] { shortcut->command(state); });
    return true;
}

void install_shortcuts(AppState& state)
{
    // Owned by the main window, so it goes away with it.
    qApp->installEventFilter(new ShortcutFilter(state, state.root));
}

}  // namespace vexlin
