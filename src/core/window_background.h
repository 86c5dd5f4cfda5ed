#pragma once

#include <QColor>

namespace vexlin {

struct AppState;

/// Colours the background of the main window and of the text frame. Qt would hand that colour
/// down to the menu bar and the scroll bar too, where dark labels would vanish on a dark colour;
/// they keep the toolkit's own.
void set_window_background(AppState& state, const QColor& color);

}  // namespace vexlin
