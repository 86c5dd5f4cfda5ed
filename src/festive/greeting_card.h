#pragma once

#include "core/menu_bar.h"
#include "core/services.h"

#include <QString>

#include <vector>

class QPlainTextEdit;

namespace vexlin {

struct AppState;

/// The text a new card starts with: eight lines, no line end after the last.
QString card_template();

/// The save dialog's type list.
std::vector<FileFilter> card_filters();

/// The content of a card text area as the user sees it, with LF line ends.
QString card_content(const QPlainTextEdit& card_text);

/// Opens a new card window with its own text and save button.
void create_new_year_card(AppState& state);

/// Saves the trimmed text of one card window as UTF-8 text under a name the user chooses.
void save_card(AppState& state, const QPlainTextEdit& card_text);

/// "💌 Создать открытку" of the New Year cascade.
MenuTable greeting_card_menu();

}  // namespace vexlin
