#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

namespace vexlin::test {

/// Zip archives built with libzip, as any producer would make them, for tests of hostile packages.
using ZipEntries = QList<std::pair<QByteArray, QByteArray>>;

/// An archive of `entries`, each deflated (or stored, with `deflate` false).
QByteArray make_zip(const ZipEntries& entries, bool deflate = true);

/// An archive whose word/document.xml inflates to `inflated` spaces, streamed so that building it
/// holds none of them in memory.
QByteArray zip_bomb(quint64 inflated);

/// An archive whose word/document.xml is `head`, then `unit` repeated `count` times, then `tail`,
/// streamed to the compressor so that the part never sits in memory.
QByteArray streamed_zip(const QByteArray& head, const QByteArray& unit, quint64 count, const QByteArray& tail);

/// Rewrites the uncompressed size that both headers declare for the first entry, as a forged file would.
QByteArray with_declared_size(QByteArray zip, quint32 size);

}  // namespace vexlin::test
