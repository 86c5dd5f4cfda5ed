#pragma once

#include <QString>
#include <QStringView>

namespace vexlin {

/// The content without its leading and trailing Unicode white space (spaces, tabs, line ends and
/// the other Unicode spaces); done before every save.
QString trimmed_content(const QString& content);

// Positions in a content count Unicode code points; QString counts UTF-16 units. These are the
// only conversions between the two, and none of them splits a surrogate pair.

/// Number of code points in `text`.
qsizetype code_point_length(QStringView text);
/// UTF-16 offset of code point `column` of `text` (clamped to its end).
qsizetype utf16_offset(QStringView text, qsizetype column);

}  // namespace vexlin
