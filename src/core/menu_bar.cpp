/*
 * Builds the menu bar from the tables that separate parts supply. Rows are first gathered by
 * cascade, then each cascade is sorted by position and turned into Qt menus and actions, recursing
 * into nested rows. The order of the tables therefore does not matter, but positions must be
 * unique within a menu. Each action runs its command through the guard.
 */
#include "core/menu_bar.h"

#include "core/app_state.h"
#include "core/guard.h"

#include <QMenu>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

namespace vexlin {

namespace {

const std::array<QString, cascade_count>& cascade_labels()
{
    // Indexed by the Cascade value, like the names in cascade_name: both lists must follow the
    // enum's order.
    static const std::array<QString, cascade_count> labels = {
        QStringLiteral("Файл"),
        QStringLiteral("Вид"),
        QStringLiteral("Вид2"),
        QStringLiteral("🎄 Новый Год!"),
        QStringLiteral("Музыка"),
        QStringLiteral("Горячие клавиши"),
        QStringLiteral("Помощь"),
        QStringLiteral("Прозрачность")};
    return labels;
}

// Takes the rows by value, so it can sort them and move children and commands out.
void add_items(AppState& state, QMenu* menu, std::vector<MenuItem> items)
{
    std::sort(items.begin(), items.end(),
              [](const MenuItem& a, const MenuItem& b) { return a.position < b.position; });
    // After sorting, equal positions are neighbours: 1, 3, 3 throws at the third row, before this
    // menu gets any row.
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (items[i].position == items[i - 1].position)
            throw std::logic_error("two menu rows at position " + std::to_string(items[i].position) +
                                   " of " + menu->title().toStdString());
    }
    for (MenuItem& item : items) {
        if (!item.children.empty()) {
            QMenu* sub = menu->addMenu(item.label);
            sub->setObjectName(item.name);
            add_items(state, sub, std::move(item.children));
        } else if (item.is_separator()) {
            menu->addSeparator();
        } else {
            QAction* action = menu->addAction(item.label);
            action->setObjectName(item.name);
            // The state is captured by reference and must outlive the menu; the name is copied as
            // UTF-8 bytes, so the pointer given to the guard stays valid during the call.
            QObject::connect(action, &QAction::triggered, menu,
                             [&state, command = std::move(item.command), name = item.name.toUtf8()] {
                                 run_guarded(name.constData(), [&] { command(state); });
                             });
        }
    }
}

}  // namespace

MenuItem MenuItem::entry(int position, const QString& label, const QString& name, Command command)
{
    return MenuItem{position, label, name, std::move(command), {}};
}

MenuItem MenuItem::separator(int position)
{
    return MenuItem{position, {}, {}, {}, {}};
}

MenuItem MenuItem::cascade(int position, const QString& label, const QString& name,
                           std::vector<MenuItem> children)
{
    return MenuItem{position, label, name, {}, std::move(children)};
}

QString cascade_label(Cascade cascade)
{
    return cascade_labels()[static_cast<std::size_t>(cascade)];
}

QString cascade_name(Cascade cascade)
{
    static const std::array<const char*, cascade_count> names = {
        "menu_file", "menu_view", "menu_view2", "menu_new_year", "menu_music", "menu_hotkeys", "menu_help", "menu_opacity"};
    return QString::fromLatin1(names[static_cast<std::size_t>(cascade)]);
}

void fill_menu_bar(AppState& state, const std::vector<MenuTable>& tables)
{
    // Several tables may add to the same cascade; their rows are merged here before positions are
    // checked.
    std::map<int, std::vector<MenuItem>> rows;
    for (const MenuTable& table : tables) {
        for (const MenuSlot& slot : table)
            rows[static_cast<int>(slot.cascade)].push_back(slot.item);
    }
    for (int i = 0; i < cascade_count; ++i) {
        const auto cascade = static_cast<Cascade>(i);
        QMenu* menu = state.main_menu->addMenu(cascade_label(cascade));
        menu->setObjectName(cascade_name(cascade));
        // A cascade that no table mentions gets an empty list here and still appears in the bar,
        // as an empty menu.
        add_items(state, menu, std::move(rows[i]));
    }
}

}  // namespace vexlin
