#pragma once

#include "core/menu_bar.h"
#include "core/services.h"

#include <vector>

namespace vexlin {

struct AppState;

/// The type list of both document dialogs.
std::vector<FileFilter> document_filters();

/// "Открыть" and "Сохранить" of the "Файл" cascade.
MenuTable documents_menu();

/// Asks for a file and loads it into the text area in place of the content.
void open_file(AppState& state);
/// Asks for a file name and writes the trimmed content to it; the text area stays as it was.
void save_file(AppState& state);

/// A document's content: names ending in ".docx" (case-sensitive) are read as word-processing
/// documents, one line per paragraph; any other name as strict UTF-8 text.
QString read_document(const QString& path);
/// Writes `text` to `path` atomically, as a one-paragraph .docx or as UTF-8 text by the name.
void write_document(const QString& path, QStringView text);

}  // namespace vexlin
