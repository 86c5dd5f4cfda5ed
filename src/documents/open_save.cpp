#include "documents/open_save.h"

#include "core/app_state.h"
#include "core/content.h"
#include "core/errors.h"
#include "documents/document_loader.h"
#include "documents/docx.h"
#include "core/file_io.h"
#include "core/text_codec.h"

#include <exception>

namespace vexlin {

namespace {

bool is_docx_name(const QString& path)
{
    return path.endsWith(QStringLiteral(".docx"), Qt::CaseSensitive);
}

}  // namespace

std::vector<FileFilter> document_filters()
{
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

QString read_document(const QString& path)
{
    const QByteArray bytes = read_regular_file(path);
    if (!is_docx_name(path))
        return decode_text(bytes, path);
    try {
        return docx::read_text(bytes);
    } catch (const std::exception& error) {
        throw file_failure(path, QString::fromUtf8(error.what()));
    }
}

void write_document(const QString& path, QStringView text)
{
    if (!is_docx_name(path)) {
        // Encoded a piece at a time as it is written: no second copy of a big text in memory.
        write_file_atomically(path, [text](const ByteSink& sink) {
            Utf8Encoder encoder(sink);
            encoder.encode(text);
            encoder.finish();
        });
        return;
    }
    QByteArray bytes;
    try {
        bytes = docx::write_package(text);
    } catch (const std::exception& error) {
        throw file_failure(path, QString::fromUtf8(error.what()));
    }
    write_file_atomically(path, bytes);
}

namespace {

/// The progress dialog of a load keeps the user out; this keeps out anything else that runs meanwhile.
void refuse_while_filling(const AppState& state)
{
    if (state.text_fild->filling())
        throw Failure(QStringLiteral("a file is still being opened"));
}

}  // namespace

void open_file(AppState& state)
{
    refuse_while_filling(state);
    const auto path = state.dialogs().open_file_name(
        {QStringLiteral("Выбор файла"), document_filters(), QString(), QString()});
    if (!path)
        return;
    if (is_docx_name(*path))
        load_docx_file(*state.text_fild, *path, state.root);
    else
        load_text_file(*state.text_fild, *path, state.root);
}

void save_file(AppState& state)
{
    refuse_while_filling(state);
    const auto path = state.dialogs().save_file_name({QString(), document_filters(), QStringLiteral(".txt"), QString()});
    if (!path)
        return;
    const TextArea& area = *state.text_fild;
    if (is_docx_name(*path)) {
        const QString content = area.content();
        write_document(*path, QStringView(content).trimmed());
        return;
    }
    // Straight from the buffer's own UTF-8 to the file: no copy of a big text in memory.
    const std::pair<qsizetype, qsizetype> trimmed = area.trimmed_bounds();
    write_file_atomically(*path, [&area, trimmed](const ByteSink& sink) {
        area.buffer().read_utf8(trimmed.first, trimmed.second, [&sink](std::string_view bytes) {
            sink(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        });
    });
}

}  // namespace vexlin
