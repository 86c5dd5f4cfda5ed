#pragma once

#include "core/menu_bar.h"

namespace vexlin {

// The text area's own clipboard operations, whether or not it has the focus.
void copy(AppState& state);
void paste(AppState& state);
void cut(AppState& state);

MenuTable clipboard_menu();

}  // namespace vexlin
