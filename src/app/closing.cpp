#include "app/closing.h"

#include "core/app_state.h"
#include "festive/snowfall.h"

namespace vexlin {

namespace {

bool confirm_exit(AppState& state)
{
    return state.dialogs().ask_ok_cancel(QStringLiteral("Выход"), QStringLiteral("Вы точно хотите выйти?"));
}

}  // namespace

void notepad_exit(AppState& state)
{
    const bool confirmed =
        snow_state(state).snow_animation_active ? confirm_exit_while_snowing(state) : confirm_exit(state);
    // The main window deletes itself on close; the event loop ends when it is gone.
    if (confirmed && state.root)
        state.root->close();
}

MenuTable closing_menu()
{
    return {
        {Cascade::file, MenuItem::separator(3)},
        {Cascade::file, MenuItem::entry(4, QStringLiteral("Закрыть"), QStringLiteral("notepad_exit"), notepad_exit)},
    };
}

}  // namespace vexlin
