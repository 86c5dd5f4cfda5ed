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

/// A part of a package beside the main document part, with the content type [Content_Types].xml gives it.
struct PackagePart {
    QByteArray name;
    QByteArray content_type;
    QByteArray data;
};

/// A relationship of the main document part, as word/_rels/document.xml.rels holds it.
struct PartRelationship {
    QByteArray id;
    QByteArray type;
    QByteArray target;
    QByteArray target_mode = {};
};

/// A whole .docx as Word lays one out: [Content_Types].xml (a Default for rels and xml, an Override for
/// the main part and for each of `parts`), _rels/.rels naming word/document.xml and then
/// `package_relationships`, the main part, word/_rels/document.xml.rels with `relationships` when
/// there are any, and `parts`.
QByteArray make_docx(const QByteArray& document_xml, const QList<PartRelationship>& relationships = {},
                     const QList<PackagePart>& parts = {}, const QList<PartRelationship>& package_relationships = {});

/// Rewrites the uncompressed size that both headers declare for the first entry, as a forged file would.
QByteArray with_declared_size(QByteArray zip, quint32 size);

}  // namespace vexlin::test
