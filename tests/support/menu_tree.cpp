/*
 * Searches Qt menus through their action lists, where a cascade is an action that carries a menu
 * of its own.
 */
#include "menu_tree.h"

namespace vexlin::test {

QMenu* cascade_menu(const QMenuBar* bar, const QString& label)
{
    for (QAction* action : bar->actions()) {
        if (action->menu() && action->text() == label)
            return action->menu();
    }
    return nullptr;
}

QAction* action_at(const QMenu* menu, int position)
{
    const QList<QAction*> actions = menu->actions();
    // Position 1 is actions[0]; zero and negative positions give nullptr as well.
    if (position < 1 || position > actions.size())
        return nullptr;
    return actions[position - 1];
}

QMenu* submenu_at(const QMenu* menu, int position)
{
    QAction* action = action_at(menu, position);
    return action ? action->menu() : nullptr;
}

QList<QAction*> command_entries(const QMenu* menu)
{
    QList<QAction*> found;
    for (QAction* action : menu->actions()) {
        // A cascade adds its contents instead of itself, and an empty one adds nothing.
        if (action->menu())
            found += command_entries(action->menu());
        else if (!action->isSeparator())
            found += action;
    }
    return found;
}

QList<QAction*> command_entries(const QMenuBar* bar)
{
    QList<QAction*> found;
    for (QAction* action : bar->actions()) {
        // An action directly on the bar is skipped.
        if (action->menu())
            found += command_entries(action->menu());
    }
    return found;
}

}  // namespace vexlin::test
