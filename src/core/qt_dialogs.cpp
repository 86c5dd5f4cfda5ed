#include "core/qt_dialogs.h"

#include "text/input_hold.h"

#include <QApplication>
#include <QEventLoop>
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

/// Runs `dialog` until it is closed and returns its result. A modal window blocks the others at
/// once, but the window manager gives it the focus only a moment later: keys typed meanwhile still
/// go to the window behind, and Qt drops keys for a blocked window before any event filter sees
/// them. So the dialog is shown without modality and the hold makes it act as modal, with the keys
/// typed ahead handed to it once it has the focus.
int run_dialog(QDialog& dialog)
{
    text::InputHold hold;
    hold.send_keys_to(&dialog);
    dialog.setWindowModality(Qt::NonModal);
    dialog.setResult(QDialog::Rejected);
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    dialog.activateWindow();
    if (dialog.isVisible())
        loop.exec(QEventLoop::DialogExec);
    return dialog.result();
}

bool ask(const QString& title, const QString& message, QMessageBox::StandardButtons buttons,
         QMessageBox::StandardButton accept, QMessageBox::StandardButton escape)
{
    QMessageBox box(QMessageBox::Question, title, message, buttons, dialog_parent());
    box.setEscapeButton(escape);
    box.setDefaultButton(accept);
    return run_dialog(box) == accept;
}

std::optional<QString> first_selected(QFileDialog& dialog)
{
    if (run_dialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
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
    // Modal as it comes: some notices come up on their own, and keys typed just before one were
    // meant for the text, not for it.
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
    QFileDialog dialog(dialog_parent(), request.title, QString(), qt_filter_string(request.filters));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return first_selected(dialog);
}

std::optional<QString> QtDialogs::save_file_name(const FileDialogRequest& request)
{
    QFileDialog dialog(dialog_parent(), request.title, QString(), qt_filter_string(request.filters));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.default_extension.isEmpty())
        dialog.setDefaultSuffix(request.default_extension.mid(1));
    if (!request.initial_name.isEmpty())
        dialog.selectFile(request.initial_name);
    const std::optional<QString> path = first_selected(dialog);
    if (!path)
        return std::nullopt;
    // Native dialogs do not all honour the default suffix.
    return with_default_extension(*path, request.default_extension);
}

}  // namespace vexlin
