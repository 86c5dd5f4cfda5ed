#pragma once

#include <QFont>

namespace vexlin {

/// `font` with "Noto Color Emoji" behind its real family, so emoji are drawn in colour.
QFont with_colour_emoji(const QFont& font);

}  // namespace vexlin
