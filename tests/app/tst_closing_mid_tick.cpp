// Windows closed while a timer chain is pending: the chain must end with its window and never call
// into a destroyed widget or state. Under the sanitizers (scripts/sanitize.sh) a callback that did
// would also show as a use after free.
#include "app/application.h"
#include "fakes.h"

#include <QMainWindow>
#include <QPointer>
#include <QTest>

using namespace vexlin;
using namespace vexlin::test;

namespace {

enum Teardown { left_open, closed_through_the_frame, deleted, window_and_state_destroyed };

}  // namespace

class TestClosingMidTick : public QObject {
    Q_OBJECT

private slots:
    void december_notice_data();
    void december_notice();
};

void TestClosingMidTick::december_notice_data()
{
    QTest::addColumn<int>("teardown");
    QTest::addColumn<int>("at_ms");
    QTest::addColumn<int>("boxes");
    // The control row shows that the notice does come when nothing is closed.
    QTest::newRow("left open") << int(left_open) << 500 << 1;
    QTest::newRow("closed through the frame at 500 ms") << int(closed_through_the_frame) << 500 << 0;
    QTest::newRow("closed through the frame at 900 ms") << int(closed_through_the_frame) << 900 << 0;
    QTest::newRow("window deleted at 500 ms") << int(deleted) << 500 << 0;
    QTest::newRow("window and application state destroyed at 900 ms") << int(window_and_state_destroyed) << 900 << 0;
}

void TestClosingMidTick::december_notice()
{
    QFETCH(int, teardown);
    QFETCH(int, at_ms);
    QFETCH(int, boxes);

    // The fakes outlive the application, so a callback that ran anyway would still be seen.
    FakeDialogs dialogs;
    FakeClock clock;
    clock.current = QDateTime(QDate(2026, 12, 10), QTime(12, 0));
    ScriptedRandom random;
    FakeMixer mixer;
    std::unique_ptr<AppState> state = create_application({dialogs, clock, random, mixer});
    QPointer<QMainWindow> root = state->root;
    root->show();

    QTest::qWait(at_ms);
    QVERIFY2(dialogs.boxes.empty(), "the notice came before the window could be closed");
    switch (teardown) {
    case closed_through_the_frame:
        root->close();
        break;
    case deleted:
        delete root.data();
        break;
    case window_and_state_destroyed:
        delete root.data();
        state.reset();
        break;
    default:
        break;
    }
    QTest::qWait(1500);

    QCOMPARE(int(dialogs.boxes.size()), boxes);
    QCOMPARE(root.isNull(), teardown != left_open);
    delete root.data();
}

QTEST_MAIN(TestClosingMidTick)
#include "tst_closing_mid_tick.moc"
