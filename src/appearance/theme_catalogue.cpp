/*
 * Holds the colour themes as one fixed table and turns it into menu rows and into colours on the
 * text area. The table is the single source: the menu builder walks it to make one entry per
 * theme, and each entry carries only the theme's key. Choosing an entry looks that key up again
 * and sets the colours on the widgets reached through the shared state, so the text area must
 * exist by then.
 */
#include "appearance/theme_catalogue.h"

#include "core/app_state.h"
#include "core/window_background.h"


#include <stdexcept>

namespace vexlin {

namespace {

QString sub_cascade_name(Cascade cascade)
{
    // Every value other than view gets the second name; theme_menu passes only view and view2.
    return cascade == Cascade::view ? QStringLiteral("view_theme") : QStringLiteral("view2_theme");
}

}  // namespace

// Built on the first call and kept for the whole run, so references into it stay valid. Positions
// restart at 1 in each cascade and must not repeat within one, as the menu bar refuses two rows at
// the same position.
const std::vector<Theme>& view_colors()
{
    using enum Cascade;
    // clang-format off
    static const std::vector<Theme> themes = {
        {"new_year",    "🎄 Новогодняя ночь",             "#0C2340", "#FFFFFF", "#C8102E", "#1E4D2B", true,  view,  1},
        {"snow",        "❄️ Снежная сказка",              "#E6F7FF", "#0C2340", "#FF6B6B", "#C8E6C9", true,  view,  2},
        {"christmas",   "🎅 Рождество",                   "#1E4D2B", "#FFFFFF", "#C8102E", "#FFD700", true,  view,  3},
        {"yellow",      "Жёлтая=)",                       "yellow",  "black",   "#A5A5A5", "#cd7f32", false, view,  4},
        {"dark",        "Тёмная(Для программистов:/)",    "black",   "lime",    "brown",   "#8D917A", false, view,  5},
        {"blue ecran",  "Windows=)",                      "#4682B4", "#FFFFFF", "#FFFFFF", "#4682B4", false, view,  6},
        {"wagnai",      "ту ту ту ту ту туутутуту!",      "#FF0000", "#FFFFFF", "#0000FF", "#008000", false, view,  7},
        {"ramdom",      "Не заходить!",                   "#C71585", "#008000", "#FFFF00", "#FFFFE0", false, view,  8},
        {"light",       "Светлая(Стандарт)",              "white",   "black",   "#A5A5A5", "#FAEEDD", false, view,  9},
        {"peaches",     "peaches(Угадай)",                "#E59F71", "#8BA6A9", "#2f4858", "#0d1321", false, view, 10},
        {"consol",      "Консоль(Чёрная как не..)",       "#000000", "#FFFFFF", "#FFFFFF", "#000000", false, view, 11},
        {"lyshaz tema", "\"Лучшая тема\"",                "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFF00", false, view, 12},
        {"Rich",        "Для богатых",                    "#D4AF37", "#b9f2ff", "#FF0000", "#B5B6BA", false, view, 13},

        {"red",         "Для меломанов",                  "#582707", "#972D07", "#FF4B3E", "#FFB20F", false, view2, 1},
        {"elka",        "Ёлка",                           "#19381F", "#0D0630", "#99C24D", "#946846", false, view2, 2},
        {"ad",          "Школа(ненавижу)",                "#293F14", "#B6EEA6", "#BF0603", "#8D0801", false, view2, 3},
        {"1",           "Сигма крипер вместе с сигма свинкой", "#293F14", "#988F2A", "#FE5F00", "#8D0801", false, view2, 4},
        {"12",          "Для меломанов(вторая версия)",   "#E88D67", "#BB999C", "#9999C3", "#7B8CDE", false, view2, 5},
        {"2",           "Linux(Busybox)",                 "#0E0004", "#F8333C", "#F8333C", "#0E0004", false, view2, 6},
        {"python",      "Python",                         "#0E0004", "#697A21", "#697A21", "#0E0004", false, view2, 7},
        {"3",           "Коллаба (секрет)",               "#232528", "#88D9E6", "#DACC3E", "#232528", false, view2, 8},
    };
    // clang-format on
    return themes;
}

const Theme& view_color(const QString& key)
{
    // Exact, case-sensitive match: "Rich" is found, "rich" is not.
    for (const Theme& theme : view_colors()) {
        if (theme.key == key)
            return theme;
    }
    throw std::out_of_range("no colour theme \"" + key.toStdString() + "\"");
}

void chenge_theme(AppState& state, const QString& key)
{
    // Looked up before anything is changed, so an unknown key throws with the old colours still in
    // place.
    const Theme& theme = view_color(key);
    TextArea& text = *state.text_fild;
    text.set_background(QColor(theme.text_bg));
    text.set_text_color(QColor(theme.text_fg));
    text.set_cursor_color(QColor(theme.cursor));
    text.set_selection_background(QColor(theme.select_bg));
    // Other themes leave the window background as it is.
    if (theme.festive) {
        set_window_background(state, QColor(theme.text_bg));
    }
}

MenuTable theme_menu()
{
    MenuTable table;
    for (Cascade cascade : {Cascade::view, Cascade::view2}) {
        std::vector<MenuItem> entries;
        for (const Theme& theme : view_colors()) {
            // Each pass keeps only its own cascade's themes: "python" is skipped in the view pass
            // and becomes row 7 in the view2 pass.
            if (theme.cascade != cascade)
                continue;
            // The command owns a copy of the key. The name, such as "chenge_theme:dark", becomes
            // the action's object name and the label of its failure reports.
            entries.push_back(MenuItem::entry(
                theme.position, theme.label, QStringLiteral("chenge_theme:") + theme.key,
                [key = theme.key](AppState& state) { chenge_theme(state, key); }));
        }
        table.push_back({cascade, MenuItem::cascade(1, QStringLiteral("Тема"), sub_cascade_name(cascade),
                                                    std::move(entries))});
    }
    return table;
}

}  // namespace vexlin
