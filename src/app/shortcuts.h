#pragma once

class QKeyEvent;

namespace vexlin {

struct AppState;

/// Runs the command of a Control key combination pressed inside the main window: Ctrl+C, V, X,
/// O, S, E, N, G, and Ctrl+Shift+S. True when the event was one of them and has been used up.
/// The keys are the physical ones, so the Russian layout works too (Ctrl+С copies, Ctrl+Ы saves).
bool shortcuts(AppState& state, QKeyEvent* event);

/// Routes every key press inside the main window, whichever widget has the focus, to `shortcuts`.
/// Other top-level windows are left alone.
void install_shortcuts(AppState& state);

}  // namespace vexlin
