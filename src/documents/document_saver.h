#pragma once

#include "core/file_io.h"

#include <QString>

#include <functional>

class QWidget;

namespace vexlin {

class TextArea;
class Timers;

/// How a save runs. The defaults are the editor's; tests stop the worker at a step.
struct SaveOptions {
    /// The progress dialog appears only for a save still running after this many milliseconds.
    int dialog_after_ms = 300;
    /// Called on the worker at each step of the atomic write.
    std::function<void(WriteStep)> step;
};

/// objectName of the progress dialog shown while a big save runs.
inline constexpr const char* save_progress_name = "save_progress";

/// Writes the content of `area` without the white space at both ends to `path`, as write_document
/// does, on a worker thread, and returns when the file is in place. Meanwhile the event loop turns
/// (the window repaints), user input to every window but the progress dialog over `window` is held
/// and delivered once the save has ended, closing `window` is refused, and a save still running
/// after `dialog_after_ms` (on `timers`) shows a progress dialog whose Cancel stops it.
/// A failed or cancelled save throws Failure naming the path and leaves the old file as it was.
void save_document(TextArea& area, const QString& path, QWidget* window, Timers& timers, const SaveOptions& options = {});

/// Whether a save_document is running: nothing may change the text meanwhile.
bool save_running();

}  // namespace vexlin
