/*
 * Wires the fakes into one application instance and drives it by action name.
 */
#include "test_app.h"

#include <QTest>

#include <stdexcept>

namespace vexlin::test {

TestApp::TestApp(const QDateTime& now)
{
    clock.current = now;
    state = create_application({dialogs, clock, random, mixer, timers});
}

TestApp::~TestApp()
{
    // Runs before the members are destroyed, so state and the fakes still exist while root goes.
    delete state->root.data();
}

QAction* TestApp::action(const QString& name) const
{
    return state->main_menu->findChild<QAction*>(name);
}

void TestApp::trigger(const QString& name) const
{
    QAction* found = action(name);
    if (!found)
        throw std::logic_error("no menu action " + name.toStdString());
    found->trigger();
}

}  // namespace vexlin::test
