#pragma once

#include "core/menu_bar.h"

namespace vexlin {

/// Asks whether to quit and, on OK, destroys the main window, which ends the program. While snow
/// falls, the snowfall's own question (which also stops the snow) is asked instead.
void notepad_exit(AppState& state);

/// The separator and "Закрыть" of the "Файл" cascade.
MenuTable closing_menu();

}  // namespace vexlin
