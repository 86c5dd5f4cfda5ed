#pragma once

#include "festive/snow_canvas.h"

#include <QColor>
#include <QPointer>
#include <QSize>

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

/// Which lines of the text area were in view: its scroll position, the document's revision and
/// the size of its view.
struct ViewKey {
    int scroll = -1;
    int revision = -1;
    QSize viewport;
    bool operator==(const ViewKey&) const = default;
};

/// The snowfall's own state; the exit command asks it whether snow is falling.
struct SnowState {
    bool snow_animation_active = false;
    QPointer<SnowCanvas> snow_canvas;
    std::vector<Snowflake> snowflakes;
    /// The view whose lines were last told to keep their shaping while the snow falls over them.
    ViewKey shaped_view;
};

}  // namespace vexlin
