#pragma once

#include <QAction>
#include <QList>
#include <QMenu>
#include <QMenuBar>

namespace vexlin::test {

/// The top-level cascade of the menu bar with this label, or nullptr.
QMenu* cascade_menu(const QMenuBar* bar, const QString& label);

/// The row at a position of a menu, counted from 1 with separators and sub-cascades included,
/// or nullptr past the end.
QAction* action_at(const QMenu* menu, int position);

/// The sub-cascade at a position of a menu, or nullptr when that row is no sub-cascade.
QMenu* submenu_at(const QMenu* menu, int position);

/// Every entry that runs a command under `menu` (not separators, not sub-cascades), depth first
/// in menu order.
QList<QAction*> command_entries(const QMenu* menu);
QList<QAction*> command_entries(const QMenuBar* bar);

}  // namespace vexlin::test
