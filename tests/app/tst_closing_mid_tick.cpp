// Windows closed while a timer chain is running: each chain must end with its window and never call
// into a destroyed widget or state. The timers run on the test's own time (ScriptedTimers). Under the sanitizers (scripts/sanitize.sh) a callback that did
// would also show as a use after free.
#include "app/application.h"
#include "fakes.h"
#include "festive/countdown.h"
#include "festive/snowfall.h"

#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include <memory>

using namespace vexlin;
using namespace vexlin::test;

namespace {

enum Teardown {
    left_open,
    own_window_closed,
    own_window_deleted,
    main_window_closed,
    main_window_deleted,
    main_window_and_state_destroyed,
    main_window_deleted_inside_a_box,
};

class CountingClock : public Clock {
public:
    QDateTime current;
    int reads = 0;
    QDateTime now() override
    {
        ++reads;
        return current;
    }
};

/// The application on fakes that outlive it, so a callback that ran after the teardown would still
/// be seen in them.
struct Fixture {
    FakeDialogs dialogs;
    CountingClock clock;
    ScriptedRandom random;
    FakeMixer mixer;
    ScriptedTimers timers;
    std::unique_ptr<AppState> state;
    QPointer<QMainWindow> root;

    explicit Fixture(const QDateTime& now)
    {
        clock.current = now;
        state = create_application({dialogs, clock, random, mixer, timers});
        root = state->root;
        root->resize(600, 500);
        root->show();
    }
    ~Fixture() { delete root.data(); }

    /// Ends the main window (and the state) as the row says; `own` is the chain's own window.
    void tear_down(int teardown, QWidget* own)
    {
        switch (teardown) {
        case own_window_closed:
            if (own)
                own->close();
            break;
        case own_window_deleted:
            delete own;
            break;
        case main_window_closed:
            root->close();
            break;
        case main_window_deleted:
            delete root.data();
            break;
        case main_window_and_state_destroyed:
            delete root.data();
            state.reset();
            break;
        default:
            break;
        }
    }
};

}  // namespace

class TestClosingMidTick : public QObject {
    Q_OBJECT

private slots:
    void december_notice_data();
    void december_notice();
    void countdown_data();
    void countdown();
    void snowfall_data();
    void snowfall();
};

void TestClosingMidTick::december_notice_data()
{
    QTest::addColumn<int>("teardown");
    QTest::addColumn<int>("at_ms");
    QTest::addColumn<int>("boxes");
    // The control row shows that the notice does come when nothing is closed.
    QTest::newRow("left open") << int(left_open) << 500 << 1;
    QTest::newRow("closed through the frame at 500 ms") << int(main_window_closed) << 500 << 0;
    QTest::newRow("closed through the frame at 900 ms") << int(main_window_closed) << 900 << 0;
    QTest::newRow("deleted at 500 ms") << int(main_window_deleted) << 500 << 0;
    QTest::newRow("window and state destroyed at 900 ms") << int(main_window_and_state_destroyed) << 900 << 0;
    QTest::newRow("window deleted while the notice is open") << int(main_window_deleted_inside_a_box) << 0 << 1;
}

void TestClosingMidTick::december_notice()
{
    QFETCH(int, teardown);
    QFETCH(int, at_ms);
    QFETCH(int, boxes);

    Fixture app(QDateTime(QDate(2026, 12, 10), QTime(12, 0)));
    if (teardown == main_window_deleted_inside_a_box)
        app.dialogs.on_box = [&](const RecordedBox&) { delete app.root.data(); };
    app.timers.advance(at_ms);
    QVERIFY2(app.dialogs.boxes.empty(), "the notice came before the window could be closed");
    app.tear_down(teardown, nullptr);
    app.timers.advance(1500);

    QCOMPARE(int(app.dialogs.boxes.size()), boxes);
    QCOMPARE(app.root.isNull(), teardown != left_open);
    QCOMPARE(app.timers.pending(), 0);
}

void TestClosingMidTick::countdown_data()
{
    QTest::addColumn<int>("teardown");
    QTest::newRow("left open") << int(left_open);
    QTest::newRow("countdown window closed") << int(own_window_closed);
    QTest::newRow("countdown window deleted") << int(own_window_deleted);
    QTest::newRow("main window closed") << int(main_window_closed);
    QTest::newRow("main window deleted") << int(main_window_deleted);
    QTest::newRow("main window and state destroyed") << int(main_window_and_state_destroyed);
}

void TestClosingMidTick::countdown()
{
    QFETCH(int, teardown);
    Fixture app(QDateTime(QDate(2026, 6, 15), QTime(12, 0)));
    new_year_countdown(*app.state);
    new_year_countdown(*app.state);
    const QList<QWidget*> windows = app.root->findChildren<QWidget*>(QStringLiteral("countdown_window"));
    QCOMPARE(windows.size(), 2);
    QPointer<QWidget> closed = windows[0];
    QPointer<QWidget> other = windows[1];

    app.timers.advance(1500);
    QVERIFY(app.clock.reads >= 3);
    app.tear_down(teardown, closed);
    app.timers.advance(0);
    const int reads_after = app.clock.reads;
    app.timers.advance(2200);

    const int more = app.clock.reads - reads_after;
    switch (teardown) {
    case left_open:
        QVERIFY2(more >= 3, qPrintable(QString::number(more)));
        QCOMPARE(app.timers.pending(), 2);
        break;
    case own_window_closed:
    case own_window_deleted:
        // The other window ticks on alone: about one read a second.
        QVERIFY(!closed);
        QVERIFY(other);
        QVERIFY2(more >= 1 && more <= 3, qPrintable(QString::number(more)));
        QCOMPARE(app.timers.pending(), 1);
        break;
    default:
        QVERIFY(!closed);
        QVERIFY(!other);
        QCOMPARE(more, 0);
        QCOMPARE(app.timers.pending(), 0);
    }
}

void TestClosingMidTick::snowfall_data()
{
    QTest::addColumn<int>("teardown");
    QTest::newRow("left running") << int(left_open);
    QTest::newRow("overlay deleted") << int(own_window_deleted);
    QTest::newRow("main window closed") << int(main_window_closed);
    QTest::newRow("main window deleted") << int(main_window_deleted);
    QTest::newRow("main window and state destroyed") << int(main_window_and_state_destroyed);
    QTest::newRow("main window deleted inside a failed frame's box") << int(main_window_deleted_inside_a_box);
}

void TestClosingMidTick::snowfall()
{
    QFETCH(int, teardown);
    Fixture app(QDateTime(QDate(2026, 6, 15), QTime(12, 0)));
    QVERIFY(QTest::qWaitForWindowExposed(app.root));
    toggle_snow(*app.state);
    QPointer<QWidget> overlay = snow_state(*app.state).snow_canvas.data();
    QVERIFY(overlay);
    QVERIFY(!snow_state(*app.state).snowflakes.empty());
    const double start_y = snow_state(*app.state).snowflakes.front().y;

    app.timers.advance(230);
    QVERIFY(snow_state(*app.state).snowflakes.front().y > start_y);
    if (teardown == main_window_deleted_inside_a_box) {
        // The next frame restarts the first flake with a draw outside its range: the frame fails,
        // stops the snow and shows its box, and the window goes while the box is open.
        snow_state(*app.state).snowflakes.front().y = overlay->height() + 1;
        app.random.script = {5};
        app.dialogs.on_box = [&](const RecordedBox&) { delete app.root.data(); };
        app.timers.advance(50);
        QVERIFY(!app.root);
        QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    }
    app.tear_down(teardown, overlay);
    app.timers.advance(300);

    if (teardown == left_open) {
        QVERIFY(overlay);
        QCOMPARE(app.timers.pending(), 1);
        return;
    }
    QVERIFY(!overlay);
    QCOMPARE(app.timers.pending(), 0);
    if (app.state && app.root)
        QVERIFY(app.root->isVisible());
}

QTEST_MAIN(TestClosingMidTick)
#include "tst_closing_mid_tick.moc"
