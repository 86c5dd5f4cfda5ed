#pragma once

#include "core/file_io.h"
#include "core/menu_bar.h"
#include "core/services.h"

#include <vector>

class QWidget;

namespace vexlin {

struct AppState;
class TextArea;
namespace text {
class TextBuffer;
}

/// The type list of both document dialogs.
std::vector<FileFilter> document_filters();

/// "Открыть" and "Сохранить" of the "Файл" cascade.
MenuTable documents_menu();

/// Asks for a file and loads it into the text area in place of the content.
void open_file(AppState& state);
/// Asks for a file name and writes the trimmed content to it on a worker (see save_document); the
/// text area stays as it was.
void save_file(AppState& state);

/// Loads the document at `path` into `area` in place of its content (see document_loader.h):
/// names ending in ".docx" (case-sensitive) as word-processing documents, one line per paragraph;
/// any other name as strict UTF-8 text. What open_file does once it has the name.
void load_document(TextArea& area, const QString& path, QWidget* window);
/// Writes [from, to) of `buffer` to `path` atomically, as a one-paragraph .docx or as UTF-8 text by
/// the name; either way from the buffer's own UTF-8, without a copy of the text in UTF-16.
void write_document(const QString& path, const text::TextBuffer& buffer, qint64 from, qint64 to,
                    const WriteWatch& watch = {});

}  // namespace vexlin
