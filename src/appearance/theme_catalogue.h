#pragma once

#include "core/menu_bar.h"

#include <QString>

#include <vector>

namespace vexlin {

/// One colour scheme of `view_colors` and the entry of a "Тема" sub-cascade that applies it.
/// Colours are kept as written: "#RRGGBB" or a CSS/X11 name.
struct Theme {
    QString key;
    QString label;
    QString text_bg;
    QString text_fg;
    QString cursor;
    QString select_bg;
    bool festive = false;  ///< also colours the main window and the text frame
    Cascade cascade = Cascade::view;  ///< "Вид" or "Вид2"
    int position = 0;  ///< in that cascade's "Тема" sub-cascade, from 1
};

/// The 21 themes in menu order: "Вид" → "Тема" then "Вид2" → "Тема".
const std::vector<Theme>& view_colors();

/// The theme with this key; std::out_of_range for a key that is not in the table.
const Theme& view_color(const QString& key);

/// Applies a theme to the text area: background, text colour, cursor colour, selection background,
/// in that order; a festive theme also colours the main window and the text frame.
void chenge_theme(AppState& state, const QString& key);

/// The "Тема" sub-cascades, position 1 of "Вид" and of "Вид2".
MenuTable theme_menu();

}  // namespace vexlin
