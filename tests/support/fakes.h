#pragma once

#include "core/services.h"

#include <QDateTime>
#include <QPointer>

#include <deque>
#include <functional>
#include <random>
#include <vector>

namespace vexlin::test {

/// A box that a command showed.
struct RecordedBox {
    enum Kind { information, yes_no, ok_cancel };
    Kind kind;
    QString title;
    QString message;
};

/// A file dialog that a command opened.
struct RecordedDialog {
    enum Kind { open, save };
    Kind kind;
    FileDialogRequest request;
};

/// Records every box and dialog and answers from scripts; no window ever opens.
class FakeDialogs : public Dialogs {
public:
    std::vector<RecordedBox> boxes;
    std::vector<RecordedDialog> file_dialogs;
    /// Answers of yes/no and OK/cancel boxes in order; when none is left the box counts as closed.
    std::deque<bool> answers;
    /// Answers of file dialogs in order: a path as typed, or nullopt for cancel (also when none is left).
    /// A save dialog completes a typed name without extension as the real one does.
    std::deque<std::optional<QString>> paths;
    /// Called when a box opens, before it is answered: lets a test look at the state at that moment.
    std::function<void(const RecordedBox&)> on_box;

    void information(const QString& title, const QString& message) override;
    bool ask_yes_no(const QString& title, const QString& message) override;
    bool ask_ok_cancel(const QString& title, const QString& message) override;
    std::optional<QString> open_file_name(const FileDialogRequest& request) override;
    std::optional<QString> save_file_name(const FileDialogRequest& request) override;

private:
    bool answer(RecordedBox box);
    std::optional<QString> next_path();
};

/// A clock that shows whatever the test sets.
class FakeClock : public Clock {
public:
    QDateTime current = QDateTime(QDate(2026, 6, 15), QTime(12, 0));
    QDateTime now() override { return current; }
};

/// Timers on the test's own time: each armed timer is recorded, and only `advance` lets time pass
/// and fires the ones that fall due, in due order, as the event loop would.
class ScriptedTimers : public Timers {
public:
    struct Armed {
        qint64 due_ms;  ///< on the timers' own time, which starts at 0
        int ms;
        QPointer<QObject> context;
        bool has_context;
        std::function<void()> callback;
    };
    /// Armed timers that have not fired yet, in the order they were armed.
    std::vector<Armed> armed;
    /// The timers' own time: the sum of every `advance`.
    qint64 now_ms = 0;

    void single_shot(int ms, QObject* context, std::function<void()> callback) override;
    /// Lets `ms` milliseconds pass: fires every timer due by then (also those armed meanwhile), each
    /// at its due time and only while its context lives. Before each one and at the end, posted
    /// events and deferred deletions are delivered.
    void advance(int ms);
    /// Timers still waiting whose context lives: those that will fire when their time comes.
    int pending() const;
};

/// Draws come from a script when one is given (each checked against its range), otherwise from a
/// generator that always starts the same way. Every draw is recorded.
class ScriptedRandom : public Random {
public:
    struct Draw {
        bool integer;
        double low;
        double high;
        double value;
    };
    std::deque<double> script;
    std::vector<Draw> draws;

    int uniform_int(int low, int high) override;
    double uniform_real(double low, double high) override;

private:
    double next(bool integer, double low, double high);
    std::mt19937 engine_{12345};
};

/// Records what the commands asked of the mixer.
class FakeMixer : public Mixer {
public:
    struct Play {
        QString path;
        int loops;
    };
    std::vector<Play> played;
    int halts = 0;
    /// A path whose loading fails.
    QString failing_path;

    void play(const QString& path, int loops) override;
    void halt() override { ++halts; }
};

}  // namespace vexlin::test
