#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace vexlin {

class TextArea;

/// How a text file is loaded. The defaults are the editor's; tests shrink the pieces to make small
/// files arrive in many of them.
struct LoadOptions {
    /// Text files up to this size are read, decoded and shown in one go.
    qint64 at_once_limit = 256 << 10;
    /// Bytes read and decoded at a time off the interface thread; the first piece is smaller so
    /// that the beginning of the text shows quickly.
    qint64 first_piece_bytes = 64 << 10;
    qint64 piece_bytes = 1 << 20;
    /// Decoded pieces waiting for the interface thread at most: bounds the memory in flight. At
    /// least twice the workers, so that none waits for another.
    int pieces_in_flight = 4;
    /// Threads that check the pieces and build their leaves side by side; 0: one per core, at most 4
    /// (more gained nothing and made the interface thread wait longer, see docs/performance.md).
    int workers = 0;
    /// The longest one event-loop turn spends appending text, in milliseconds.
    int turn_ms = 10;
    /// How often the text filled so far is shown while a big file loads, in milliseconds.
    int show_every_ms = 500;
    /// The progress dialog appears only for a load still running after this many milliseconds;
    /// user input to every other window is held back from the start.
    int dialog_after_ms = 300;
    /// Memory the shown text may take, in bytes: a file that would need more is refused before its
    /// first piece is shown, rather than filling the memory until the system stops the editor.
    /// Zero: four fifths of the memory the system has available when the load starts.
    qint64 memory_budget = 0;
    /// Called on the interface thread after each piece has been appended.
    std::function<void()> after_piece;
};

/// The memory the system can give without swapping, in bytes (MemAvailable of /proc/meminfo);
/// -1 where it cannot be told.
qint64 available_memory();

/// objectName of the progress dialog shown while a big file loads.
inline constexpr const char* load_progress_name = "open_progress";

/// Puts the UTF-8 text file at `path` into `area` in place of its content, with the cursor at the
/// end and the view at the beginning. A big file is read and decoded on a worker thread and
/// appended in slices short enough to keep the event loop turning; meanwhile user input to every
/// window but the progress dialog over `window` is held (text::InputHold) and delivered once the
/// load has ended, so no command can see or change a half-loaded text. The call returns when the
/// load has ended.
/// An unreadable file, bytes that are not UTF-8 or a cancelled load throw Failure and leave the
/// area empty. If `window` closes meanwhile, the load stops and the area is left empty without a
/// report; if the area is destroyed, the call returns without touching it.
void load_text_file(TextArea& area, const QString& path, QWidget* window, const LoadOptions& options = {});

/// The same for the paragraphs of a .docx package (as docx::read_text gives them), always through
/// the worker: the package is read and its text taken out there too, so the window never waits.
/// What is wrong with the package throws Failure naming the path and docx::read_text's reason.
void load_docx_file(TextArea& area, const QString& path, QWidget* window, const LoadOptions& options = {});

}  // namespace vexlin
