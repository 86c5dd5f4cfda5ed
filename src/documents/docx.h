#pragma once

#include <QByteArray>
#include <QString>

namespace vexlin::docx {
/// Largest document part we inflate; a larger one is refused rather than read.
inline constexpr qint64 max_document_part_bytes = 512LL * 1024 * 1024;
/// Body paragraphs of a .docx package held in memory, in order, each paragraph's text followed by '\n'.
QString read_text(const QByteArray& package);
/// A minimal valid .docx package with exactly one paragraph holding `text`.
QByteArray write_package(const QString& text);
}  // namespace vexlin::docx
