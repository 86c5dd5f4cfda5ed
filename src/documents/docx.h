#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <string>
#include <string_view>
namespace vexlin::docx {
/// Largest document part we inflate; a larger one is refused rather than read.
inline constexpr qint64 max_document_part_bytes = 512LL * 1024 * 1024;
/// Most tags ('<') a part may hold. Each becomes a parsed node and may become a line: under the
/// byte limit alone, a small package of empty paragraphs could take gigabytes and most of a minute
/// to parse. Genuine documents of thousands of pages stay far below.
inline constexpr qint64 max_part_tags = 16LL * 1024 * 1024;
/// Largest HTML part a w:altChunk may import, and the deepest it may nest its elements: Qt's HTML
/// import, which reads it, takes time that grows with both. Every part read beside the main part
/// together (imported parts and packages, the parts content controls bind to) may inflate to no more
/// than max_document_part_bytes.
inline constexpr qint64 max_html_chunk_bytes = 4LL * 1024 * 1024;
inline constexpr int max_html_depth = 256;
/// Body paragraphs of a .docx package held in memory, in order, each paragraph's text followed by '\n',
/// decoded as a text file is, so CR LF and a lone CR (character references in the part) become LF.
/// The parts that w:altChunk elements of the main part import are read in their place, and
/// data-bound content controls show the value bound.
/// Throws std::runtime_error (what(): a short English reason, no file name) on a broken zip, a missing
/// document part, a part over a limit, malformed XML, a DTD, or text that is not UTF-8.
QString read_text(const QByteArray& package);
/// The same text before it is decoded, as the part holds it: UTF-8 that is not checked yet (the
/// XML parser passes the bytes through). Throws as read_text does, except for invalid UTF-8.
std::string read_utf8(const QByteArray& package);
/// read_text's reason for text that is not UTF-8.
inline constexpr const char* invalid_text_reason = "the document part's text is not valid UTF-8";
/// A minimal valid .docx package with exactly one paragraph holding `text`: '\n' as w:br, '\t' as w:tab,
/// spaces preserved. Throws std::runtime_error if libzip fails.
QByteArray write_package(QStringView text);
/// Hands a text to `take` as pieces of valid UTF-8, none ending inside a sequence.
using Utf8Text = std::function<void(const std::function<void(std::string_view)>& take)>;
/// The same package from the text `pieces` hands over as UTF-8 (what the text buffer keeps), so a
/// save needs no UTF-16 copy of the text; `size_hint` (about the bytes of the text) reserves room
/// for the document part.
QByteArray write_package_utf8(const Utf8Text& pieces, std::size_t size_hint);
}
