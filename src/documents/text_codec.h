#pragma once

#include <QByteArray>
#include <QString>

namespace vexlin {

/// Strict UTF-8 to content. A leading byte-order mark stays as the first character; CR LF and a
/// lone CR become LF. Bytes that are not valid UTF-8 throw Failure naming `path` and the offset.
QString decode_text(const QByteArray& bytes, const QString& path);

/// Content to UTF-8 without a byte-order mark, LF line ends.
QByteArray encode_text(const QString& content);

/// Offset of the first byte that is not part of valid UTF-8, or -1 when all are valid.
/// Overlong forms, encoded surrogates, code points above U+10FFFF and truncated sequences are invalid.
qsizetype first_invalid_utf8(const char* data, qsizetype size);

}  // namespace vexlin
