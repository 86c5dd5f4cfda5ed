#pragma once

#include "core/menu_bar.h"

#include <QString>

#include <array>

namespace vexlin {

/// The New Year page: the content that `new_year_theme` puts in place of the text.
QString new_year_text();
/// The five greetings, in their order.
const std::array<QString, 5>& new_year_greetings();
/// The ten decorations, in their order; the snowflake is two code points, inserted together.
const std::array<QString, 10>& decorations();
/// The frame rows of `auto_decorate`: 40 trees, 40 Santas.
QString tree_row();
QString santa_row();

/// Festive cursor, selection and window colours, and the New Year page in place of the text.
void new_year_theme(AppState& state);
/// Appends a random greeting at the end of the text, shows it there and in a box.
void new_year_greeting(AppState& state);
/// Puts one random decoration at a random place of a text that is not blank, and shows that place.
void random_decoration(AppState& state);
/// Frames a text of at least ten characters with a row of trees above and a row of Santas below.
void auto_decorate(AppState& state);

/// Positions 1, 3, 6 and 7 of the "🎄 Новый Год!" cascade.
MenuTable new_year_page_menu();

}  // namespace vexlin
