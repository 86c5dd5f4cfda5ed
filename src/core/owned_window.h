#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

namespace vexlin {

struct AppState;

/// A new top-level window owned by the main window: it closes with it, and deletes itself when
/// the user closes it, so nothing of it outlives either.
QWidget* create_owned_window(AppState& state, const QString& object_name, const QString& title, QSize size);

}  // namespace vexlin
