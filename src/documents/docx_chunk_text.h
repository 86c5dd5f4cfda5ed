#pragma once
#include "documents/docx_chunks.h"
#include <QString>
#include <cstddef>
#include <string_view>
// The only part of the reader that needs QtGui: imported HTML is read by QTextDocument.
namespace vexlin::docx {
/// How deep the elements of an HTML text nest, as Qt's HTML import nests them or deeper; stops
/// counting past `limit`.
std::size_t html_depth(std::string_view html, std::size_t limit);
/// The plain text of an imported HTML or plain-text part, its lines ending with LF.
QString chunk_text(const Chunk& chunk);
}  // namespace vexlin::docx
