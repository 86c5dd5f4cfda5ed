#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QObject;

namespace vexlin {

/// One entry of a file dialog's type list: a label and space-separated patterns.
struct FileFilter {
    QString label;
    QString patterns;
};

/// What a file dialog is asked to show. Empty fields are simply not given to the dialog.
struct FileDialogRequest {
    QString title;
    std::vector<FileFilter> filters;
    QString default_extension;  ///< with its dot, e.g. ".txt"; added to a typed name that has none
    QString initial_name;
};

/// Modal boxes and file dialogs. Production shows real ones; tests script the answers.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void information(const QString& title, const QString& message) = 0;
    /// True for yes; no or a closed box is false.
    virtual bool ask_yes_no(const QString& title, const QString& message) = 0;
    /// True for OK; cancel or a closed box is false.
    virtual bool ask_ok_cancel(const QString& title, const QString& message) = 0;
    /// The chosen path, or nothing when the user cancels.
    virtual std::optional<QString> open_file_name(const FileDialogRequest& request) = 0;
    virtual std::optional<QString> save_file_name(const FileDialogRequest& request) = 0;
};

/// The local date and time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() = 0;
};

/// One-shot timers of the event loop. Production arms real ones; tests fire them on their own time.
class Timers {
public:
    virtual ~Timers() = default;
    /// Runs `callback` once, `ms` milliseconds from now, unless `context` is destroyed first.
    virtual void single_shot(int ms, QObject* context, std::function<void()> callback) = 0;
};

/// Uniform draws, seeded by the platform.
class Random {
public:
    virtual ~Random() = default;
    /// An integer in [low, high], both ends included.
    virtual int uniform_int(int low, int high) = 0;
    /// A real in [low, high].
    virtual double uniform_real(double low, double high) = 0;
};

/// A uniform choice from a non-empty list.
template <class List>
const auto& choose(Random& random, const List& list)
{
    return list[static_cast<std::size_t>(random.uniform_int(0, static_cast<int>(std::size(list)) - 1))];
}

/// The one music stream of the audio mixer.
class Mixer {
public:
    virtual ~Mixer() = default;
    /// Loads `path` in the place of the current piece and plays it with the given loop count
    /// (-1: without end). Throws std::runtime_error when the file cannot be loaded or played.
    virtual void play(const QString& path, int loops) = 0;
    /// Halts the music; with nothing playing nothing happens.
    virtual void halt() = 0;
};

/// The platform services a command may reach.
struct Services {
    Dialogs& dialogs;
    Clock& clock;
    Random& random;
    Mixer& mixer;
    Timers& timers;
};

}  // namespace vexlin
