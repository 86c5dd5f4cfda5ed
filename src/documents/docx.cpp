#include "documents/docx.h"

#include <stdexcept>

// Placeholder until the reader and writer land.
namespace vexlin::docx {
QString read_text(const QByteArray&) { throw std::runtime_error("word-processing documents are not supported yet"); }
QByteArray write_package(const QString&) { throw std::runtime_error("word-processing documents are not supported yet"); }
}  // namespace vexlin::docx
