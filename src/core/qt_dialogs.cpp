/*
 * Asks the user through modal Qt boxes and file dialogs, each of which blocks its caller until it
 * is closed. Both questions share one helper that compares the pressed button with the accepting
 * one. Both file dialogs build their type list with the same function and turn a cancel into an
 * empty optional. Nothing is kept between calls.
 */
#include "core/qt_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace vexlin {

namespace {

QWidget* dialog_parent()
{
    // Null while no window of the program is active; the dialog then opens without a parent.
    return QApplication::activeWindow();
}

bool ask(const QString& title, const QString& message, QMessageBox::StandardButtons buttons,
         QMessageBox::StandardButton accept, QMessageBox::StandardButton escape)
{
    QMessageBox box(QMessageBox::Question, title, message, buttons, dialog_parent());
    // Escape or closing the box returns this button, which differs from `accept` and so gives
    // false.
    box.setEscapeButton(escape);
    box.setDefaultButton(accept);
    return box.exec() == accept;
}

}  // namespace

QString qt_filter_string(const std::vector<FileFilter>& filters)
{
    QStringList parts;
    for (const FileFilter& filter : filters) {
        QString patterns = filter.patterns;
        // As a glob, `*.*` needs a dot in the name and would hide a file such as README.
        patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        // Built from the untouched patterns, as the label spells them: `All (*.*)` is cut to `All`
        // and comes out as `All (*)`.
        const QString shown = QStringLiteral("(%1)").arg(filter.patterns);
        QString label = filter.label;
        if (label.endsWith(shown))
            label.chop(shown.size());
        parts << QStringLiteral("%1 (%2)").arg(label.trimmed(), patterns);
    }
    return parts.join(QStringLiteral(";;"));
}

QString with_default_extension(const QString& path, const QString& extension)
{
    // Any suffix counts, not just the wanted one: with `.txt`, `notes` becomes `notes.txt` but
    // `notes.md` stays.
    if (extension.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + extension;
}

void QtDialogs::information(const QString& title, const QString& message)
{
    QMessageBox::information(dialog_parent(), title, message);
}

bool QtDialogs::ask_yes_no(const QString& title, const QString& message)
{
    return ask(title, message, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::No);
}

bool QtDialogs::ask_ok_cancel(const QString& title, const QString& message)
{
    return ask(title, message, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Cancel);
}

std::optional<QString> QtDialogs::open_file_name(const FileDialogRequest& request)
{
    const QString path = QFileDialog::getOpenFileName(dialog_parent(), request.title, QString(),
                                                      qt_filter_string(request.filters));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> QtDialogs::save_file_name(const FileDialogRequest& request)
{
    QFileDialog dialog(dialog_parent(), request.title, QString(), qt_filter_string(request.filters));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Drops the leading dot: `.txt` is handed over as `txt`.
    if (!request.default_extension.isEmpty())
        dialog.setDefaultSuffix(request.default_extension.mid(1));
    if (!request.initial_name.isEmpty())
        dialog.selectFile(request.initial_name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // Native dialogs do not all honour the default suffix.
    return with_default_extension(dialog.selectedFiles().constFirst(), request.default_extension);
}

}  // namespace vexlin
