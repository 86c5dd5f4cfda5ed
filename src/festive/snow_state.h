#pragma once

#include "festive/snow_canvas.h"

#include <QColor>
#include <QPointer>

#include <vector>

namespace vexlin {

/// One falling disc: its box is (x, y) to (x + size, y + size) in the coordinates of the area the
/// snow covers.
struct Snowflake {
    int id = 0;  ///< the disc's handle on the overlay
    double x = 0;
    double y = 0;
    int size = 2;
    double speed = 1.0;
    double drift = 0.0;
    QColor color;
};

/// The snowfall's own state; the exit command asks it whether snow is falling.
struct SnowState {
    bool snow_animation_active = false;
    QPointer<SnowCanvas> snow_canvas;
    std::vector<Snowflake> snowflakes;
};

}  // namespace vexlin
