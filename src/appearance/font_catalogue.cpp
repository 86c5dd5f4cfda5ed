/*
 * Builds the font choices of two menu cascades and applies the chosen one to the text area. Stems
 * combined with style suffixes give string keys, and each key leads to a family, a point size and
 * a style. The menu builder joins the same stems and suffixes, so its entries carry keys that the
 * table holds. Choosing an entry looks its key up, turns the record into a QFont and hands that to
 * the text area. The tables are function-local statics, built on first use and constant
 * afterwards.
 */
#include "appearance/font_catalogue.h"

#include "core/app_state.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <stdexcept>

namespace vexlin {

namespace {

// One style, described for both of its uses: the suffix forms keys in the font table, the other
// texts and the position form the sub-cascade in the menu.
struct StyleVariant {
    FontStyle style;
    QString suffix;  ///< joined to the stem without a space
    QString menu_label;
    QString menu_name;  ///< objectName of the sub-cascade after "view_" or "view2_"
    int position;  ///< in "Вид" and "Вид2"
};

// Both fonts() and font_menu() loop over this list, so a row added here yields new keys and new
// sub-cascades together. make_font tells apart only bold and italic; another style would come out
// as normal.
const std::vector<StyleVariant>& style_variants()
{
    static const std::vector<StyleVariant> variants = {
        {FontStyle::normal, {}, QStringLiteral("Шрифты"), QStringLiteral("fonts"), 2},
        {FontStyle::bold, QStringLiteral("bold"), QStringLiteral("Жирные Шрифты"), QStringLiteral("bold_fonts"), 3},
        {FontStyle::italic, QStringLiteral("italic"), QStringLiteral("Курсивные Шрифты"), QStringLiteral("italic_fonts"), 4},
    };
    return variants;
}

/// A menu label and the key it stands for (a stem in the family lists).
struct FontMenuRow {
    QString label;
    QString key;
};

/// The festive entries that open "Вид" → "Шрифты".
const std::vector<FontMenuRow>& festive_rows()
{
    static const std::vector<FontMenuRow> rows = {
        {QStringLiteral("🎄 Рождественский"), QStringLiteral("Christmas")},
        {QStringLiteral("❄️ Снежный курсив"), QStringLiteral("Snow")},
        {QStringLiteral("🎉 Новогодний"), QStringLiteral("NewYear")},
    };
    return rows;
}

/// The families of each cascade's three font sub-cascades, in menu order, by label and stem.
const std::vector<FontMenuRow>& family_rows(Cascade cascade)
{
    static const std::vector<FontMenuRow> view = {
        {QStringLiteral("Arial"), QStringLiteral("Arial")},
        {QStringLiteral("Comic Sans MS"), QStringLiteral("CSMS")},
        {QStringLiteral("Times New Roman"), QStringLiteral("TNR")},
        {QStringLiteral("Verdana"), QStringLiteral("Verdana")},
        {QStringLiteral("Georgia"), QStringLiteral("Georgia")},
        {QStringLiteral("Trebuchet MS"), QStringLiteral("Trebuchet MS")},
        {QStringLiteral("Palatino Linotype"), QStringLiteral("Palatino Linotype")},
        {QStringLiteral("Courier New"), QStringLiteral("Courier New")},
    };
    static const std::vector<FontMenuRow> view2 = {
        {QStringLiteral("Impact"), QStringLiteral("Impact")},
        {QStringLiteral("Lucida Console"), QStringLiteral("Lucida Console")},
        {QStringLiteral("Tahoma"), QStringLiteral("Tahoma")},
        {QStringLiteral("Lato"), QStringLiteral("Lato")},
        {QStringLiteral("MS Sans Serif4"), QStringLiteral("MS Sans Serif4")},
        {QStringLiteral("ArialBlack"), QStringLiteral("ArialBlack")},
        {QStringLiteral("Georgia"), QStringLiteral("Georgia")},
    };
    return cascade == Cascade::view ? view : view2;
}

// The key is captured by value because the action outlives this call. It is looked up only when
// the entry is chosen, so a key absent from fonts() does not show while the menu is built.
MenuItem font_entry(int position, const QString& label, const QString& key)
{
    return MenuItem::entry(position, label, QStringLiteral("chenge_fonts:") + key,
                           [key](AppState& state) { chenge_fonts(state, key); });
}

/// fontconfig answers some missing families with a symbol font (Impact → the URW dingbats):
/// that is no substitute for text, so such a family counts as missing.
bool is_symbol_family(const QString& family)
{
    return QFontDatabase::writingSystems(family).contains(QFontDatabase::Symbol);
}

}  // namespace

// Every key in family_rows must appear here as a stem, or choosing its entry throws. Stem and
// family may differ: "TNR" stands for Times New Roman, "ArialBlack" for "Arial Black".
const std::vector<FontStem>& font_stems()
{
    static const std::vector<FontStem> stems = {
        {QStringLiteral("Arial"), QStringLiteral("Arial")},
        {QStringLiteral("CSMS"), QStringLiteral("Comic Sans MS")},
        {QStringLiteral("TNR"), QStringLiteral("Times New Roman")},
        {QStringLiteral("Verdana"), QStringLiteral("Verdana")},
        {QStringLiteral("Georgia"), QStringLiteral("Georgia")},
        {QStringLiteral("Trebuchet MS"), QStringLiteral("Trebuchet MS")},
        {QStringLiteral("Palatino Linotype"), QStringLiteral("Palatino Linotype")},
        {QStringLiteral("Courier New"), QStringLiteral("Courier New")},
        {QStringLiteral("Impact"), QStringLiteral("Impact")},
        {QStringLiteral("Lucida Console"), QStringLiteral("Lucida Console")},
        {QStringLiteral("Tahoma"), QStringLiteral("Tahoma")},
        {QStringLiteral("Lato"), QStringLiteral("Lato")},
        {QStringLiteral("MS Sans Serif4"), QStringLiteral("MS Sans Serif4")},
        {QStringLiteral("ArialBlack"), QStringLiteral("Arial Black")},
    };
    return stems;
}

const std::map<QString, CatalogueFont>& fonts()
{
    static const std::map<QString, CatalogueFont> table = [] {
        std::map<QString, CatalogueFont> built;
        for (const FontStem& stem : font_stems()) {
            // The suffix follows the stem directly: "TNR" gives "TNR", "TNRbold" and "TNRitalic",
            // all at 14 points. With 14 stems and 3 styles that makes 42 keys.
            for (const StyleVariant& variant : style_variants())
                built.emplace(stem.stem + variant.suffix, CatalogueFont{stem.family, 14, variant.style});
        }
        // The festive keys stand outside the stem scheme: each has one fixed style and no suffixed
        // forms. emplace keeps an existing entry, so a stem of the same name would win over these.
        built.emplace(QStringLiteral("Christmas"), CatalogueFont{QStringLiteral("Comic Sans MS"), 14, FontStyle::bold});
        built.emplace(QStringLiteral("Snow"), CatalogueFont{QStringLiteral("Arial"), 14, FontStyle::italic});
        built.emplace(QStringLiteral("NewYear"), CatalogueFont{QStringLiteral("Times New Roman"), 16, FontStyle::bold});
        return built;
    }();
    return table;
}

// Matches the key exactly, including case and spaces: "Arialbold" is found, "Arial bold" throws
// std::out_of_range. The reference stays valid because the table is static and never changes.
const CatalogueFont& catalogue_font(const QString& key)
{
    const auto found = fonts().find(key);
    if (found == fonts().end())
        throw std::out_of_range("no font \"" + key.toStdString() + "\"");
    return found->second;
}

QFont make_font(const CatalogueFont& entry)
{
    QFont font(entry.family, entry.points, entry.style == FontStyle::bold ? QFont::Bold : QFont::Normal,
               entry.style == FontStyle::italic);
    // QFontInfo reports the family the system really matched, not the one requested, so the
    // substitute is what gets tested. On a symbol font only the family is replaced, by the one the
    // application font resolves to; size, weight and slant stay.
    if (is_symbol_family(QFontInfo(font).family()))
        font.setFamily(QFontInfo(QGuiApplication::font()).family());
    return font;
}

// The lookup comes before set_text_font is called, so an unknown key throws and leaves the current
// font in place. text_fild must already point to the text area.
void chenge_fonts(AppState& state, const QString& key)
{
    state.text_fild->set_text_font(make_font(catalogue_font(key)));
}

MenuTable font_menu()
{
    MenuTable table;
    for (Cascade cascade : {Cascade::view, Cascade::view2}) {
        const QString prefix = cascade == Cascade::view ? QStringLiteral("view_") : QStringLiteral("view2_");
        for (const StyleVariant& variant : style_variants()) {
            std::vector<MenuItem> entries;
            // Festive rows go only into the normal sub-cascade of the first cascade, ahead of the
            // families. They take positions 1 to 3, so Arial is at 4 there but at 1 under bold and
            // italic.
            if (cascade == Cascade::view && variant.style == FontStyle::normal) {
                for (const FontMenuRow& row : festive_rows())
                    entries.push_back(font_entry(static_cast<int>(entries.size()) + 1, row.label, row.key));
            }
            for (const FontMenuRow& row : family_rows(cascade))
                entries.push_back(font_entry(static_cast<int>(entries.size()) + 1, row.label, row.key + variant.suffix));
            table.push_back({cascade, MenuItem::cascade(variant.position, variant.menu_label,
                                                        prefix + variant.menu_name, std::move(entries))});
        }
    }
    return table;
}

}  // namespace vexlin
