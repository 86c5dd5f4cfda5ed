#pragma once

#include "core/menu_bar.h"

#include <QFont>
#include <QString>

#include <map>
#include <vector>

namespace vexlin {

enum class FontStyle { normal, bold, italic };

/// A font of the catalogue: family, size in points, style.
struct CatalogueFont {
    QString family;
    int points = 14;
    FontStyle style = FontStyle::normal;

    friend bool operator==(const CatalogueFont&, const CatalogueFont&) = default;
};

/// A family of the catalogue and the stem its keys are made of.
struct FontStem {
    QString stem;
    QString family;
};

/// The 14 stems; each gives the keys stem, stem + "bold" and stem + "italic" at 14 points.
const std::vector<FontStem>& font_stems();

/// The catalogue: the 42 keys of the stems plus "Christmas", "Snow" and "NewYear".
const std::map<QString, CatalogueFont>& fonts();

/// The font for a key; std::out_of_range for a key that is not in the table.
const CatalogueFont& catalogue_font(const QString& key);

/// The toolkit font for a catalogue font. A family the system lacks falls back to the default
/// family at the same size and style.
QFont make_font(const CatalogueFont& entry);

/// Sets the text area's one font; colours, wrapping, margins and spacing stay as they are.
void chenge_fonts(AppState& state, const QString& key);

/// The six font sub-cascades: positions 2 to 4 of "Вид" and of "Вид2".
MenuTable font_menu();

}  // namespace vexlin
