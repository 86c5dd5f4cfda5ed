/*
 * Forwards the clipboard commands to the widget in `text_fild`, so that widget must exist when one
 * runs. The menu rows here and the shortcut table use the same three functions.
 */
#include "app/clipboard.h"

#include "core/app_state.h"

namespace vexlin {

void copy(AppState& state)
{
    state.text_fild->copy();
}

void paste(AppState& state)
{
    state.text_fild->paste();
}

void cut(AppState& state)
{
    state.text_fild->cut();
}

MenuTable clipboard_menu()
{
    return {
        {Cascade::hotkeys, MenuItem::entry(1, QStringLiteral("ctrl+c"), QStringLiteral("copy"), copy)},
        {Cascade::hotkeys, MenuItem::entry(2, QStringLiteral("ctrl+v"), QStringLiteral("paste"), paste)},
        {Cascade::hotkeys, MenuItem::entry(3, QStringLiteral("ctrl+x"), QStringLiteral("cut"), cut)},
    };
}

}  // namespace vexlin
