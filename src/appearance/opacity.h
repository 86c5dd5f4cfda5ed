#pragma once

#include "core/menu_bar.h"

class QWidget;

namespace vexlin {

/// Set the main window's opacity, absolutely: 0.9, 0.8, 0.7, 0.6, 0.5, and fully opaque.
void pro_zr(AppState& state);
void pro_zr1(AppState& state);
void pro_zr2(AppState& state);
void pro_zr3(AppState& state);
void pro_zr4(AppState& state);
void nepro_zr(AppState& state);

/// The "Прозрачность" cascade.
MenuTable opacity_menu();

/// Whether the window system sets a window's opacity itself (X11); elsewhere (Wayland) the window
/// paints its own pixels at the chosen opacity.
bool window_system_opacity();
/// Readies the main window, before it is first shown: where the window system has no opacity of
/// its own, the window gets an alpha channel (which cannot be added once it is shown).
void prepare_opacity(QWidget* window);
/// The opacity the window is shown with: 1.0 until another is chosen.
qreal window_opacity(const QWidget* window);

}  // namespace vexlin
