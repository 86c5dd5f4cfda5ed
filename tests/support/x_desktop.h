#pragma once

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace vexlin::test {

/// Asks `condition` every `interval_ms` until it holds; false when `timeout_ms` passed first.
bool wait_until(const std::function<bool()>& condition, int timeout_ms, int interval_ms = 50);

/// How many pixels differ between two pictures of the same size (all of them when the sizes differ).
qsizetype changed_pixels(const QImage& a, const QImage& b);

/// A private X server (Xvfb on the first free display) with a window manager, driven the way a
/// person would with xdotool. Everything it starts it stops again, by process id.
class XDesktop {
public:
    XDesktop();
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    /// Empty when the server could not be started; otherwise ":N".
    QString display() const { return display_; }
    /// Whether the window manager has taken charge of the screen.
    bool has_window_manager() const { return has_window_manager_; }
    QProcessEnvironment environment() const;

    /// Runs xdotool with `arguments` and returns its standard output, trimmed.
    QString xdotool(const QStringList& arguments, int timeout_ms = 10000) const;
    /// The first window whose whole name is `name`, waiting up to `timeout_ms`; 0 when none came.
    qulonglong wait_for_window(const QString& name, int timeout_ms = 10000) const;
    /// The window that has the focus now, or 0.
    qulonglong active_window() const;
    QString window_name(qulonglong window) const;
    /// Waits until the focused window is another than `window`; returns it, or 0 on timeout.
    qulonglong wait_for_other_active(qulonglong window, int timeout_ms = 10000) const;
    /// Waits until `window` has the focus; false on timeout.
    bool wait_for_active(qulonglong window, int timeout_ms = 10000) const;
    /// Waits until `window` is no longer on screen (unmapped or destroyed); false on timeout.
    bool wait_for_gone(qulonglong window, int timeout_ms = 10000) const;
    /// Presses a key combination in xdotool's notation ("ctrl+s", "Return", "Escape"). Returns once
    /// the X server has the key; the program handles it later, in order with any other input.
    void key(const QString& keys) const;
    /// Types text into the focused window; returns as `key` does.
    void type(const QString& text) const;
    /// Gives `window` the focus and returns once the window manager reports it active.
    void activate(qulonglong window) const;
    /// Saves a screenshot of the whole screen as PNG.
    bool screenshot(const QString& path) const;
    /// What `window` shows now, without the window manager's frame; a null image when it failed.
    QImage grab(qulonglong window) const;

private:
    QProcess server_;
    QProcess window_manager_;
    QString display_;
    bool has_window_manager_ = false;
};

/// The real editor binary started on an XDesktop.
class EditorProcess {
public:
    /// The editor's clock starts at `faketime` ("2026-12-10 12:00:00"): by default a day in June, so
    /// that no December notice takes the focus from the scenario whatever the real date is.
    /// `environment` adds or replaces variables ("NAME=value") in the editor's environment.
    EditorProcess(const XDesktop& desktop, const QString& working_directory,
                  const QString& faketime = QStringLiteral("2026-06-15 12:00:00"),
                  const QStringList& environment = {});
    ~EditorProcess();

    /// The main window, once it is mapped; 0 if it never came.
    qulonglong window() const { return window_; }
    /// Whether the program has not ended, as of now: QProcess notices an end only when asked.
    bool running();
    qint64 pid() const { return process_.processId(); }
    /// Waits for the program to end; its exit code, or -1 when it did not end in time or crashed.
    int wait_for_exit(int timeout_ms = 10000);
    QString standard_error();

private:
    QProcess process_;
    qulonglong window_ = 0;
};

}  // namespace vexlin::test
