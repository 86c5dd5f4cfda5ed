/*
 * Answers the application's service calls from what a test has prepared and keeps a record of
 * them. Dialogs and random draws take results from the front of a queue and fall back on a fixed
 * rule once it is empty. Timers run on a counter that advance moves, with Qt's posted events
 * delivered between callbacks, so no real time has to pass.
 */
#include "fakes.h"

#include "core/errors.h"
#include "core/qt_dialogs.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <stdexcept>

namespace vexlin::test {

namespace {

/// What the event loop does between two timers.
void deliver_posted_events()
{
    QCoreApplication::processEvents();
    // processEvents leaves deleteLater requests pending when no event loop runs, so they are sent
    // separately; advance relies on this to see contexts die.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

void ScriptedTimers::single_shot(int ms, QObject* context, std::function<void()> callback)
{
    // Due time counts from now_ms, so a 50 ms timer armed by a callback that fires at 100 is due
    // at 150. has_context tells a timer without context from one whose context has died, as the
    // pointer is null in both.
    armed.push_back({now_ms + ms, ms, context, context != nullptr, std::move(callback)});
}

void ScriptedTimers::advance(int ms)
{
    const qint64 until = now_ms + ms;
    for (;;) {
        deliver_posted_events();
        std::erase_if(armed, [](const Armed& timer) { return timer.has_context && !timer.context; });
        // The earliest due; among timers due at once, the one armed first.
        const auto next = std::min_element(armed.begin(), armed.end(),
                                           [](const Armed& a, const Armed& b) { return a.due_ms < b.due_ms; });
        if (next == armed.end() || next->due_ms > until)
            break;
        now_ms = next->due_ms;
        // Taken out before it runs, because the callback may arm timers and a growing vector would
        // invalidate next.
        const std::function<void()> callback = std::move(next->callback);
        armed.erase(next);
        callback();
    }
    now_ms = until;
}

int ScriptedTimers::pending() const
{
    // Timers with dead contexts stay in armed until the next advance, so its size would count too
    // many.
    return static_cast<int>(std::count_if(armed.begin(), armed.end(),
                                          [](const Armed& timer) { return !timer.has_context || timer.context; }));
}

void FakeDialogs::information(const QString& title, const QString& message)
{
    answer({RecordedBox::information, title, message});
}

bool FakeDialogs::ask_yes_no(const QString& title, const QString& message)
{
    return answer({RecordedBox::yes_no, title, message});
}

bool FakeDialogs::ask_ok_cancel(const QString& title, const QString& message)
{
    return answer({RecordedBox::ok_cancel, title, message});
}

bool FakeDialogs::answer(RecordedBox box)
{
    boxes.push_back(box);
    // Runs before the queue is read, so the hook can still push the answer to this very box.
    if (on_box)
        on_box(box);
    if (box.kind == RecordedBox::information || answers.empty())
        return false;
    const bool result = answers.front();
    answers.pop_front();
    return result;
}

std::optional<QString> FakeDialogs::next_path()
{
    if (paths.empty())
        return std::nullopt;
    auto path = paths.front();
    paths.pop_front();
    return path;
}

std::optional<QString> FakeDialogs::open_file_name(const FileDialogRequest& request)
{
    file_dialogs.push_back({RecordedDialog::open, request});
    return next_path();
}

std::optional<QString> FakeDialogs::save_file_name(const FileDialogRequest& request)
{
    file_dialogs.push_back({RecordedDialog::save, request});
    auto path = next_path();
    if (path)
        path = with_default_extension(*path, request.default_extension);
    return path;
}

double ScriptedRandom::next(bool integer, double low, double high)
{
    double value;
    if (script.empty()) {
        value = integer ? std::uniform_int_distribution<int>(int(low), int(high))(engine_)
                        : std::uniform_real_distribution<double>(low, high)(engine_);
    } else {
        value = script.front();
        script.pop_front();
        if (value < low || value > high)
            throw std::logic_error("scripted draw " + std::to_string(value) + " is outside [" +
                                   std::to_string(low) + ", " + std::to_string(high) + "]");
    }
    draws.push_back({integer, low, high, value});
    return value;
}

int ScriptedRandom::uniform_int(int low, int high)
{
    return static_cast<int>(next(true, low, high));
}

double ScriptedRandom::uniform_real(double low, double high)
{
    return next(false, low, high);
}

void FakeMixer::play(const QString& path, int loops)
{
    // Thrown before recording, so played lists only plays that succeeded.
    if (!failing_path.isEmpty() && path == failing_path)
        throw file_failure(path, QStringLiteral("cannot be played"));
    played.push_back({path, loops});
}

}  // namespace vexlin::test
