#include "core/emoji_font.h"

#include <QFontInfo>
#include <QStringList>

namespace vexlin {

QFont with_colour_emoji(const QFont& font)
{
    // Qt ignores the emoji variation selector and would draw emoji from the text font in black and
    // white. An alias such as "Comic Sans MS" must be resolved first (the list breaks the alias
    // lookup), and the emoji font must come last, or digits and spaces would be drawn as emoji.
    QFont resolved = font;
    resolved.setFamilies({QFontInfo(font).family(), QStringLiteral("Noto Color Emoji")});
    return resolved;
}

}  // namespace vexlin
