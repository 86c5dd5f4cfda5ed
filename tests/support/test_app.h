#pragma once

#include "fakes.h"

#include "core/app_state.h"
#include "app/application.h"

#include <QAction>
#include <QMenu>

#include <memory>

namespace vexlin::test {

/// The whole application built as at start-up, on fake services.
struct TestApp {
    FakeDialogs dialogs;
    FakeClock clock;
    ScriptedRandom random;
    FakeMixer mixer;
    ScriptedTimers timers;
    std::unique_ptr<AppState> state;

    explicit TestApp(const QDateTime& now = QDateTime(QDate(2026, 6, 15), QTime(12, 0)));
    ~TestApp();

    TextArea& text() const { return *state->text_fild; }
    /// The menu action with this objectName anywhere in the menu bar, or nullptr.
    QAction* action(const QString& name) const;
    /// Triggers the named menu action; fails the test if it does not exist.
    void trigger(const QString& name) const;
};

}  // namespace vexlin::test
