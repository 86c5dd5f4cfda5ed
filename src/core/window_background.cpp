/*
 * Pins the application's default Window brush on the menu and scroll widgets, then colours the
 * root and text frame. The pinning comes first, so the new colour finds brushes of their own
 * there.
 */
#include "core/window_background.h"

#include "core/app_state.h"

#include <QApplication>
#include <QPalette>

namespace vexlin {

namespace {

void fill_background(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void keep_default_background(QWidget* widget)
{
    // A null widget is skipped, and one whose Active brush is already set keeps it.
    if (!widget || widget->palette().isBrushSet(QPalette::Active, QPalette::Window))
        return;
    const QPalette defaults = QApplication::palette(widget);
    QPalette palette = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::Window, defaults.brush(group, QPalette::Window));
    widget->setPalette(palette);
}

}  // namespace

void set_window_background(AppState& state, const QColor& color)
{
    keep_default_background(state.main_menu);
    keep_default_background(state.scroll);
    // Both widgets must exist here.
    fill_background(state.root, color);
    fill_background(state.f_text, color);
}

}  // namespace vexlin
