#pragma once

#include "app/menu_bar.h"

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

}  // namespace vexlin
