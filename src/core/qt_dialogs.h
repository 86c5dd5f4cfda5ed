#pragma once

#include "core/services.h"

namespace vexlin {

/// The filter string of a Qt file dialog: "label (patterns)" entries joined by ";;". A label that
/// already shows its patterns is not repeated, and "*.*" means every file, as users expect.
QString qt_filter_string(const std::vector<FileFilter>& filters);

/// `path` with `extension` appended when its file name has none; what a save dialog does.
QString with_default_extension(const QString& path, const QString& extension);

/// Real boxes and dialogs that keep the window the user is working in from input while they are up;
/// the file dialogs and the questions also take the keys typed before they have the focus.
class QtDialogs : public Dialogs {
public:
    void information(const QString& title, const QString& message) override;
    bool ask_yes_no(const QString& title, const QString& message) override;
    bool ask_ok_cancel(const QString& title, const QString& message) override;
    std::optional<QString> open_file_name(const FileDialogRequest& request) override;
    std::optional<QString> save_file_name(const FileDialogRequest& request) override;
};

}  // namespace vexlin
