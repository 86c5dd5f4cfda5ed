#pragma once

#include "core/app_state.h"
#include "core/menu_bar.h"

#include <memory>
#include <vector>

namespace vexlin {

/// The window title.
QString window_title();

/// Every subsystem's menu rows.
std::vector<MenuTable> menu_tables();

/// Start-up after the mixer is open: the main window, menu bar, text frame, text area with the
/// start page, scroll bar and shortcuts, then the December notice. The window is not shown yet.
std::unique_ptr<AppState> create_application(Services services);

/// Arms the December notice when the clock's month is 12; in other months arms nothing.
void arm_december_notice(AppState& state);

}  // namespace vexlin
