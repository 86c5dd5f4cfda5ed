#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace vexlin::bench {

/// Text of exactly `bytes` bytes, the same on every call: Cyrillic and ASCII lines of 40 to 120
/// characters, now and then a 2,000-character paragraph, emoji scattered through, LF line ends.
QByteArray generated_text(qint64 bytes);

/// A generated text of `bytes` bytes in `folder`, written on first use and reused while its size
/// and content hash match.
QString text_file(const QString& folder, qint64 bytes);

/// One line of exactly `bytes` bytes (its LF the last byte), like minified JSON: an array of
/// records with numbers, ASCII and Cyrillic strings and, with `emoji`, emoji in some of them.
QByteArray one_line_text(qint64 bytes, bool emoji);

/// Lines of 20 bytes each, LF included: `bytes` rounded down to a multiple of 20.
QByteArray short_lines_text(qint64 bytes);

/// `text` in `folder` under `name`, written unless a file of that name already holds it.
QString input_file(const QString& folder, const QString& name, const QByteArray& text);

/// The first `count` lines of the generated text, without their line ends.
QList<QByteArray> generated_lines(int count);

/// Those lines, each followed by '\n': the text of a file of `count` lines.
QByteArray generated_line_text(int count);

/// The document part of a .docx whose body holds one paragraph per line (w:p, w:r, w:t; an empty
/// line is an empty paragraph), as a word processor writes a plain text.
QByteArray docx_document_part(const QList<QByteArray>& lines);

/// A .docx package around `document_part`, deflated by libzip with a fixed date on every entry.
QByteArray docx_package(const QByteArray& document_part);

struct DocxInput {
    QString path;
    qint64 part_bytes = 0;
    quint64 part_fingerprint = 0;  ///< of the document part: the zip headers carry local times
};

/// The first `paragraphs` generated lines as a .docx in `folder` ("paragraphs-N.docx"), written
/// on every call.
DocxInput docx_file(const QString& folder, int paragraphs);

/// FNV-1a of the bytes, to show that two runs used the same inputs.
quint64 fingerprint(const QByteArray& bytes);

}  // namespace vexlin::bench
