/*
 * Supplies the fixed start-up texts: the page `create_application` puts into the text area, and
 * the title and body of the box `arm_december_notice` shows.
 */
#include "app/start_page.h"

namespace vexlin {

// The 14 line ends make 15 lines, the last one empty. `set_content` leaves the cursor there, so
// typing begins below the prompt.
QString new_year_message()
{
    // An empty first line, the box, an empty line and the prompt, every line ending in a line end.
    return QStringLiteral("\n")
        + QStringLiteral("╔═══════════════════════════════════════════════════╗\n")
        + QStringLiteral("║             Vexlin Pro - Новогоднее Издание!      ║\n")
        + QStringLiteral("║                                                   ║\n")
        + QStringLiteral("║  ✨ Новые функции:                                ║\n")
        + QStringLiteral("║  • 🎄 Новогодние темы                             ║\n")
        + QStringLiteral("║  • 🎅 Обратный отсчет до Нового Года              ║\n")
        + QStringLiteral("║  • 🎁 Создание праздничных открыток               ║\n")
        + QStringLiteral("║  • 🎵 Новогодняя музыка                           ║\n")
        + QStringLiteral("║                                                   ║\n")
        + QStringLiteral("║  Настройки -> 🎄 Новый Год!                       ║\n")
        + QStringLiteral("╚═══════════════════════════════════════════════════╝\n")
        + QStringLiteral("\n")
        + QStringLiteral("Начните писать здесь...\n");
}

QString december_notice_title()
{
    return QStringLiteral("🎄 Внимание!");
}

// Names the New Year menu literally, as the start page does, so renaming that menu means editing
// both texts.
QString december_notice_message()
{
    return QStringLiteral("Включены новогодние функции!\nЗагляните в меню '🎄 Новый Год!'\n");
}

}  // namespace vexlin
