#pragma once

#include "festive/snow_state.h"

#include <QString>

#include <array>

namespace vexlin {

struct AppState;

/// The snowfall's state in the application's record; the exit command asks it whether snow falls.
SnowState& snow_state(AppState& state);

/// Starts the snowfall when it is stopped, stops it when it runs (Ctrl+Shift+S).
void toggle_snow(AppState& state);
/// Starts the snowfall: a new overlay over the text frame and a new set of flakes, then the first
/// frame at once. Called while the snow falls, it stops it instead.
void snow_animation(AppState& state);
/// One frame: every flake moves one step; the next frame is armed 50 ms later while the snow falls.
void animate_snow(AppState& state);
/// Stops the snowfall, hides the overlay (deleted later) and drops its flakes, and tells the user.
void stop_snow_animation(AppState& state);
/// The exit question asked while the snow falls; on yes the snowfall is stopped (with its box)
/// and the answer is true.
bool confirm_exit_while_snowing(AppState& state);

/// How many flakes a snowfall over an area `width` pixels wide has.
int snowflake_count(int width);
/// The four flake colours, each chosen with equal chance.
const std::array<QString, 4>& snowflake_colors();

}  // namespace vexlin
