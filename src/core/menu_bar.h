#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace vexlin {

struct AppState;

/// The eight cascades of the menu bar, in their order.
enum class Cascade { file, view, view2, new_year, music, hotkeys, help, opacity };
inline constexpr int cascade_count = 8;

/// A parameterless command over the shared state.
using Command = std::function<void(AppState&)>;

/// One row of a menu table: an entry, a separator, or a sub-cascade with rows of its own.
/// `position` counts from 1 inside the cascade that holds the row.
struct MenuItem {
    int position = 0;
    QString label;
    QString name;  ///< objectName of the action or sub-menu; also names the command in reports
    Command command;
    std::vector<MenuItem> children;

    static MenuItem entry(int position, const QString& label, const QString& name, Command command);
    static MenuItem separator(int position);
    static MenuItem cascade(int position, const QString& label, const QString& name,
                            std::vector<MenuItem> children);
    bool is_separator() const { return !command && children.empty(); }
};

/// A row and the top-level cascade it goes into.
struct MenuSlot {
    Cascade cascade;
    MenuItem item;
};
using MenuTable = std::vector<MenuSlot>;

QString cascade_label(Cascade cascade);
QString cascade_name(Cascade cascade);

/// Creates the eight cascades on `state.main_menu` and puts every row of every table at its
/// position. Two rows claiming one position are a programming error (std::logic_error).
void fill_menu_bar(AppState& state, const std::vector<MenuTable>& tables);

}  // namespace vexlin
