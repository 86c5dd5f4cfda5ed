/*
 * Collects the menu rows of eleven subsystems into one list for the menu bar. Each call builds the
 * tables anew, and a new subsystem's rows reach the menu only when its function is added here.
 */
#include "app/application.h"

#include "app/clipboard.h"
#include "app/closing.h"
#include "app/help.h"
#include "appearance/font_catalogue.h"
#include "appearance/opacity.h"
#include "appearance/theme_catalogue.h"
#include "documents/open_save.h"
#include "festive/countdown.h"
#include "festive/greeting_card.h"
#include "music/music_player.h"
#include "festive/new_year_page.h"

namespace vexlin {

std::vector<MenuTable> menu_tables()
{
    return {
        documents_menu(),
        clipboard_menu(),
        help_menu(),
        theme_menu(),
        font_menu(),
        opacity_menu(),
        countdown_menu(),
        greeting_card_menu(),
        music_menu(),
        closing_menu(),
        new_year_page_menu(),
    };
}

}  // namespace vexlin
