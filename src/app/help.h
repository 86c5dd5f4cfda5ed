#pragma once

#include "core/menu_bar.h"

namespace vexlin {

/// The three boxes of the "Помощь" cascade.
void help1_menu(AppState& state);
void help2_menu(AppState& state);
void help3_menu(AppState& state);

MenuTable help_menu();

}  // namespace vexlin
