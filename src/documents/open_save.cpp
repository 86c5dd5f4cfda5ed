/*
 * Opens and saves documents, choosing the format from the file name alone: a .docx path goes
 * through the docx code, any other is treated as UTF-8 text. The two menu handlers refuse to start
 * while a file is being opened or saved, then ask for a path and pass it on with the text area.
 * Writing streams a range of the buffer, and both formats end in write_file_atomically.
 */
#include "documents/open_save.h"

#include "core/app_state.h"
#include "core/content.h"
#include "core/errors.h"
#include "documents/document_loader.h"
#include "documents/document_saver.h"
#include "documents/docx.h"
#include "core/file_io.h"
#include "core/text_area.h"

#include <exception>

namespace vexlin {

namespace {

// Loading and writing share this test, so a name means the same format both ways; "a.DOCX" counts
// as text.
bool is_docx_name(const QString& path)
{
    return path.endsWith(QStringLiteral(".docx"), Qt::CaseSensitive);
}

}  // namespace

std::vector<FileFilter> document_filters()
{
    // The filter picked in the dialog does not set the format: only the path is passed on, so a
    // .vp file is handled as plain text.
    return {
        {QStringLiteral("Документы Word (*.docx)"), QStringLiteral("*.docx")},
        {QStringLiteral("Текстовые документы (*.txt)"), QStringLiteral("*.txt")},
        {QStringLiteral("Текстовые документы Vexlin Produt (*.vp)"), QStringLiteral("*.vp")},
        {QStringLiteral("Все файлы"), QStringLiteral("*.*")},
    };
}

MenuTable documents_menu()
{
    return {
        {Cascade::file, MenuItem::entry(1, QStringLiteral("Открыть"), QStringLiteral("open_file"), open_file)},
        {Cascade::file, MenuItem::entry(2, QStringLiteral("Сохранить"), QStringLiteral("save_file"), save_file)},
    };
}

void load_document(TextArea& area, const QString& path, QWidget* window)
{
    if (is_docx_name(path))
        load_docx_file(area, path, window);
    else
        load_text_file(area, path, window);
}

void write_document(const QString& path, const text::TextBuffer& buffer, qint64 from, qint64 to,
                    const WriteWatch& watch)
{
    // Holds `buffer` by reference, so it must not be kept beyond this call.
    const auto spans = [&buffer, from, to](const std::function<void(std::string_view)>& take) {
        buffer.read_utf8(from, to, take);
    };
    if (!is_docx_name(path)) {
        // Straight from the buffer's own UTF-8 to the file: no copy of a big text in memory.
        write_file_atomically(path, [&spans](const ByteSink& sink) {
            spans([&sink](std::string_view bytes) { sink(QByteArrayView(bytes.data(), qsizetype(bytes.size()))); });
        }, watch);
        return;
    }
    // The package is built whole before the file is touched, so a failure here leaves the old file
    // alone. For 1000 units the size passed is 2000; a reversed range gives 0.
    QByteArray bytes;
    try {
        // About the bytes of the text: a unit takes one to three.
        bytes = docx::write_package_utf8(spans, std::size_t(qMax<qint64>(0, to - from)) * 2);
    } catch (const std::exception& error) {
        throw file_failure(path, QString::fromUtf8(error.what()));
    }
    // Outside the try, so a write failure is not wrapped in a second file_failure.
    write_file_atomically(path, bytes, watch);
}

namespace {

/// The user's input waits while a file is opened or saved; this keeps out anything else that runs
/// meanwhile.
void refuse_while_filling(const AppState& state)
{
    if (state.text_fild->filling())
        throw Failure(QStringLiteral("a file is still being opened"));
    if (save_running())
        throw Failure(QStringLiteral("a file is still being saved"));
}

}  // namespace

void open_file(AppState& state)
{
    // Checked before the dialog, so the user is not asked for a name in vain.
    refuse_while_filling(state);
    const auto path = state.dialogs().open_file_name(
        {QStringLiteral("Выбор файла"), document_filters(), QString(), QString()});
    if (!path)
        return;
    load_document(*state.text_fild, *path, state.root);
}

void save_file(AppState& state)
{
    refuse_while_filling(state);
    const auto path = state.dialogs().save_file_name({QString(), document_filters(), QStringLiteral(".txt"), QString()});
    // No path means the dialog gave no name: nothing is written.
    if (!path)
        return;
    save_document(*state.text_fild, *path, state.root, state.timers());
}

}  // namespace vexlin
